// The saturating CT against the ideal transformer it must reduce to and
// against the flux that its burden demands of a fully offset fault current.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/fault/ct_saturation.h"
#include "host/fault/fault_waveform.h"

namespace varnel_host {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Without saturation the secondary is the primary over the ratio, exactly;
// with a core far from saturation it is so to within the tiny magnetising
// current, through the offset of a generated fault.
TEST(CtSaturation, UnsaturatedCtGivesPrimaryOverRatio) {
  fault_system system;
  system.load_angle = 10;
  fault_case fault;
  fault.location = 0.1;
  const fault_waveforms w =
      generate_waveforms(system, fault, {20, 100, 20}, {50.0, 20000.0, 0.0, 0.001});
  ct_model ct;
  ct.ratio = 800;
  ct.burden_r = 2;
  ct.burden_x = 0.5;
  for (int k = 0; k < 3; ++k) {
    std::vector<double> primary = w.i[k];
    for (double &x : primary) x *= 4000;  // 1 pu = 4 kA
    double peak = 0;
    for (double x : primary) peak = std::max(peak, std::fabs(x) / ct.ratio);
    ct.saturation = false;
    const std::vector<double> ideal = ct_secondary(ct, k, primary, 20000, 50);
    for (std::size_t n = 0; n < primary.size(); ++n) ASSERT_EQ(ideal[n], primary[n] / ct.ratio);
    ct.saturation = true;
    ct.saturation_voltage = 5000;
    const std::vector<double> core = ct_secondary(ct, k, primary, 20000, 50);
    for (std::size_t n = 0; n < primary.size(); ++n)
      ASSERT_NEAR(core[n], ideal[n], 1e-6 * peak) << "phase " << k + 1 << " sample " << n;
  }
}

// A fully offset fault current i = sqrt(2) I (exp(-t / T1) - cos(w t)) after
// 20 ms without current, into a resistive burden R: while the core holds,
// its flux is what the burden demands, lambda(t) = remanence + R sqrt(2) I
// (T1 (1 - exp(-t / T1)) - sin(w t) / w). The secondary leaves the ideal
// current once that flux reaches the knee of the excitation curve (between
// 85 % and 100 % of the flux at Vs, where the magnetising current reaches 5 %
// of the fault's peak), and with this small CT it collapses within the first
// cycle; remanence of the offset's polarity brings that earlier, the other
// polarity puts it into the second cycle.
TEST(CtSaturation, SmallCtWithFullOffsetCollapsesWithinTheFirstCycle) {
  const double rate = 50000, w = 2 * kPi * 50, t1 = 20 / w, amps = 20;  // secondary A RMS
  ct_model ct;
  ct.ratio = 1000;
  ct.burden_r = 1;
  ct.saturation_voltage = 100;
  const double lambda_s = std::sqrt(2.0) * ct.saturation_voltage / w;
  std::vector<double> primary, ideal;
  for (int n = 0; n < 3000; ++n) {
    const double t = n / rate - 0.02;
    const double i = t < 0 ? 0.0 : std::sqrt(2.0) * amps * (std::exp(-t / t1) - std::cos(w * t));
    ideal.push_back(i);
    primary.push_back(i * ct.ratio);
  }
  const auto demanded = [&](double t) {
    return ct.burden_r * std::sqrt(2.0) * amps *
           (t1 * (1 - std::exp(-t / t1)) - std::sin(w * t) / w);
  };
  // The first time after the inception that the demanded flux reaches f.
  const auto reaches = [&](double f, double remanence) {
    for (int n = 0; n < 2000; ++n)
      if (remanence * lambda_s + demanded(n / rate) >= f * lambda_s) return n / rate;
    return 1.0;
  };
  const double peak = 2 * std::sqrt(2.0) * amps;
  for (const auto &[remanence, first_cycle] : {std::pair{0.0, true}, {0.6, true}, {-0.3, false}}) {
    SCOPED_TRACE(remanence);
    ct.remanence.fill(remanence);
    const std::vector<double> secondary = ct_secondary(ct, 0, primary, rate, 50);
    double departs = 1, collapsed = 1;
    for (std::size_t n = 1000; n < secondary.size(); ++n) {
      const double t = static_cast<double>(n) / rate - 0.02;
      if (departs == 1 && ideal[n] - secondary[n] > 0.05 * peak) departs = t;
      if (collapsed == 1 && ideal[n] > 0.2 * peak && secondary[n] < 0.5 * ideal[n]) collapsed = t;
    }
    EXPECT_GE(departs, reaches(0.85, remanence));
    EXPECT_LE(departs, reaches(1.0, remanence));
    EXPECT_EQ(collapsed < 0.02, first_cycle) << collapsed;
    EXPECT_LT(collapsed - departs, 0.004);
    // Before the knee the secondary is the ideal current.
    for (std::size_t n = 1000; static_cast<double>(n) / rate - 0.02 < reaches(0.7, remanence); ++n)
      ASSERT_NEAR(secondary[n], ideal[n], 1e-3 * peak) << n;
  }
  ct.remanence.fill(0.0);
  const double plain = reaches(1.0, 0), early = reaches(1.0, 0.6), late = reaches(1.0, -0.3);
  EXPECT_LT(early, plain);
  EXPECT_GT(late, plain);
}

TEST(CtSaturation, RejectsImpossibleCts) {
  const std::vector<double> primary(100, 1.0);
  for (int bad = 0; bad < 5; ++bad) {
    ct_model ct;
    if (bad == 0) ct.ratio = 0;
    if (bad == 1) ct.burden_r = -1;
    if (bad == 2) ct.saturation_voltage = NAN;
    if (bad == 3) ct.exponent = 0;
    if (bad == 4) ct.remanence[1] = 1.5;
    EXPECT_THROW(ct_secondary(ct, 0, primary, 1000, 50), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace varnel_host
