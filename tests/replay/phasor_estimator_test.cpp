// The full-cycle DFT and the mimic filter on waveforms whose phasors are
// known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "host/numbers.h"
#include "host/replay/phasor_estimator.h"

namespace {

using varnel_host::dft_settings;
using varnel_host::estimate_phasors;
using varnel_host::first_window_end;

using varnel_host::pi;

// sqrt(2) |X| cos(2 pi n / N + arg X) from sample `start` on, 0 before.
std::vector<double> sinusoid(std::complex<double> phasor, int n, std::size_t samples,
                             std::size_t start = 0) {
  std::vector<double> x(samples, 0.0);
  for (std::size_t m = start; m < samples; ++m) {
    x[m] = std::sqrt(2.0) * std::abs(phasor) *
           std::cos(2.0 * pi * static_cast<double>(m) / n + std::arg(phasor));
  }
  return x;
}

struct dft_case {
  int samples_per_cycle, step_samples;
  std::complex<double> phasor;
};

TEST(FullCycleDft, SinusoidGivesItsPhasorInEveryFullWindow) {
  const dft_case cases[] = {
      {16, 1, std::polar(1.0, 0.0)},            // 800 Hz at 50 Hz, a step per sample
      {20, 1, std::polar(0.3, -2.1)},           // 1 kHz at 50 Hz
      {80, 5, std::polar(57.7, 2.0 * pi / 3)},  // 4.8 kHz at 60 Hz, steps of 1.04 ms
      {200, 10, std::polar(12.5, -pi / 2)},     // 10 kHz at 50 Hz
      {17, 3, std::polar(2.0, 1.0)},            // odd window, step not dividing it
  };
  for (const dft_case &c : cases) {
    SCOPED_TRACE(testing::Message() << "N " << c.samples_per_cycle << ", step " << c.step_samples);
    const std::size_t samples = 5 * c.samples_per_cycle + 3;
    const dft_settings s{c.samples_per_cycle, c.step_samples, 0.0, {}};
    const std::vector<std::complex<double>> p =
        estimate_phasors(sinusoid(c.phasor, c.samples_per_cycle, samples), s);
    ASSERT_EQ(p.size(), (samples - c.samples_per_cycle) / c.step_samples + 1);
    for (const std::complex<double> &x : p) {
      EXPECT_LT(std::abs(x - c.phasor), 1e-13 * std::abs(c.phasor)) << x;
    }
  }
}

// A sinusoid that starts inside the record reads right from the first window
// that lies wholly after its start, and not one step earlier.
TEST(FullCycleDft, SinusoidStartingLateIsExactOneCycleAfterItsStart) {
  const int n = 20;
  const std::complex<double> phasor = std::polar(1.5, 0.7);
  const std::size_t start = 37;
  const std::vector<std::complex<double>> p =
      estimate_phasors(sinusoid(phasor, n, 120, start), {n, 1, 0.0, {}});
  // Step k ends its window at sample n - 1 + k: the first whole window ends at
  // start + n - 1, step `start`.
  EXPECT_LT(std::abs(p[start] - phasor), 1e-13);
  EXPECT_GT(std::abs(p[start - 1] - phasor), 0.01);
  EXPECT_LT(std::abs(p[start - 1]), std::abs(phasor));
}

TEST(FullCycleDft, MissingSampleSpoilsOnlyTheWindowsHoldingIt) {
  const int n = 16;
  std::vector<double> x = sinusoid(1.0, n, 64);
  x[40] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::complex<double>> p = estimate_phasors(x, {n, 1, 0.0, {}});
  for (std::size_t k = 0; k < p.size(); ++k) {
    const std::size_t end = n - 1 + k;
    const bool holds = end >= 40 && end < 40 + n;
    EXPECT_EQ(std::isnan(p[k].real()), holds) << "step " << k;
  }
}

struct offset_case {
  const char *name;
  double offset_tau;  // time constant of the offset in the signal, s
  bool mimic;
};

// A fault current: a sinusoid and a decaying offset of its full peak, as a
// fault at the voltage zero of a purely inductive loop gives.
TEST(MimicFilter, RemovesDecayingOffsetWithinItsStatedError) {
  const int n = 20;
  const double t = 1.0 / (50.0 * n);  // 1 kHz at 50 Hz
  const double tau = 0.04;            // the filter's setting
  const std::complex<double> phasor = std::polar(4.0, -1.2);
  const offset_case cases[] = {
      {"no filter", tau, false},
      {"matched time constant", tau, true},
      {"offset 25 % slower", 1.25 * tau, true},
      {"offset 40 % faster", 0.6 * tau, true},
  };
  const std::vector<double> wave = sinusoid(phasor, n, 8 * n);
  for (const offset_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = wave;
    const double a = -std::sqrt(2.0) * std::abs(phasor) * std::cos(std::arg(phasor));
    for (std::size_t m = 0; m < x.size(); ++m) {
      x[m] += a * std::exp(-static_cast<double>(m) * t / c.offset_tau);
    }
    dft_settings s{n, 1, t, {}};
    if (c.mimic) s.mimic_tau = tau;
    const std::vector<std::complex<double>> p = estimate_phasors(x, s);
    const std::size_t first = first_window_end(s);
    const double r = std::exp(-t / tau), r_offset = std::exp(-t / c.offset_tau);
    const std::complex<double> response = 1.0 - r * std::polar(1.0, -2.0 * pi / n);
    for (std::size_t k = 0; k < p.size(); ++k) {
      const double error = std::abs(p[k] - phasor);
      // The largest offset in the window is at its first sample.
      const double largest =
          std::fabs(a) * std::pow(r_offset, static_cast<double>(first + k + 1 - n));
      if (!c.mimic) {
        // Without the filter the first cycles are far off.
        if (k == 0) {
          EXPECT_GT(error, 0.03 * std::abs(phasor));
        }
        continue;
      }
      const double bound =
          std::sqrt(2.0) / std::abs(response) * std::fabs(1.0 - r / r_offset) * largest;
      EXPECT_LE(error, bound + 1e-12 * std::abs(phasor)) << "step " << k;
      if (c.offset_tau == tau) {
        EXPECT_LT(error, 1e-12 * std::abs(phasor)) << "step " << k;
      }
    }
  }
}

// The filter's response at the nominal frequency is divided out: a steady
// sinusoid reads the same with and without it.
TEST(MimicFilter, LeavesSteadySinusoidUnchanged) {
  for (const int n : {16, 20, 80}) {
    const std::complex<double> phasor = std::polar(1.0, 2.5);
    const std::vector<double> x = sinusoid(phasor, n, 4 * n);
    const std::vector<std::complex<double>> p = estimate_phasors(x, {n, 1, 1.0 / (50.0 * n), 0.1});
    for (const std::complex<double> &v : p) EXPECT_LT(std::abs(v - phasor), 1e-12) << n;
  }
}

TEST(FullCycleDft, RefusesSettingsItCannotUse) {
  const std::vector<double> x(100, 0.0);
  EXPECT_THROW(estimate_phasors(x, {1, 1, 0.0, {}}), std::invalid_argument);
  EXPECT_THROW(estimate_phasors(x, {20, 0, 0.0, {}}), std::invalid_argument);
  EXPECT_THROW(estimate_phasors(x, {20, 1, 0.001, -0.04}), std::invalid_argument);
  EXPECT_THROW(estimate_phasors(x, {20, 1, 0.0, 0.04}), std::invalid_argument);
  EXPECT_TRUE(estimate_phasors(std::vector<double>(19, 0.0), {20, 1, 0.0, {}}).empty());
}

}  // namespace
