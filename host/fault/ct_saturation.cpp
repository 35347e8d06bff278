#include "host/fault/ct_saturation.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace varnel_host {
namespace {

// The magnetising current and its slope at flux linkage lambda.
struct excitation {
  double lambda_s;  // flux at Vs, V s
  double i_s;       // its magnetising current, A peak
  double s;
  double current(double lambda) const {
    return std::copysign(i_s * maths::pow(std::fabs(lambda) / lambda_s, s), lambda);
  }
  double slope(double lambda) const {
    return i_s * s * maths::pow(std::fabs(lambda) / lambda_s, s - 1) / lambda_s;
  }
};

}  // namespace

void check_ct(const ct_model &ct) {
  if (!positive_finite(ct.ratio) || !positive_finite(ct.saturation_voltage) ||
      !positive_finite(ct.exponent))
    throw std::invalid_argument("ct: ratio, saturation voltage and exponent must be positive");
  if (!(std::isfinite(ct.burden_r) && ct.burden_r >= 0) ||
      !(std::isfinite(ct.burden_x) && ct.burden_x >= 0))
    throw std::invalid_argument("ct: the burden must not be negative");
  for (double r : ct.remanence)
    if (!(r >= -1 && r <= 1)) throw std::invalid_argument("ct: remanence must lie in -1 to 1");
}

std::vector<double> ct_secondary(const ct_model &ct, int phase, const std::vector<double> &primary,
                                 double rate, double frequency_hz) {
  check_ct(ct);
  std::vector<double> out(primary.size());
  if (!ct.saturation) {
    for (std::size_t n = 0; n < primary.size(); ++n) out[n] = primary[n] / ct.ratio;
    return out;
  }
  if (primary.empty()) return out;
  const double w = 2 * pi * frequency_hz;
  const excitation e{std::sqrt(2.0) * ct.saturation_voltage / w, 10 * std::sqrt(2.0), ct.exponent};
  const double r = ct.burden_r, l = ct.burden_x / w, h = 1 / rate;

  // The unsaturated flux of the first period, whose mean the remanence
  // replaces: lambda = R integral(i) + L (i - i(0)).
  const std::size_t period =
      std::min(primary.size(), static_cast<std::size_t>(std::lround(rate / frequency_hz)));
  double integral = 0, mean = 0;
  for (std::size_t n = 0; n < period; ++n) {
    if (n > 0) integral += h / 2 * (primary[n - 1] + primary[n]) / ct.ratio;
    mean += r * integral + l * (primary[n] - primary[0]) / ct.ratio;
  }
  mean /= static_cast<double>(std::max<std::size_t>(period, 1));
  double lambda = ct.remanence[static_cast<std::size_t>(phase)] * e.lambda_s - mean;
  double i_s = primary[0] / ct.ratio - e.current(lambda);
  out[0] = i_s;

  // Trapezoidal step: lambda1 - lambda0 = h/2 R (i_s0 + i_s1) + L (i_s1 -
  // i_s0) with i_s1 = i_p1 - i_e(lambda1), that is
  // g(lambda1) = lambda1 - linear + k i_e(lambda1) = 0, k = h/2 R + L:
  // increasing, with its root between 0 and `linear`.
  const double k = h / 2 * r + l;
  for (std::size_t n = 1; n < primary.size(); ++n) {
    const double ip = primary[n] / ct.ratio;
    const double linear = lambda + h / 2 * r * (i_s + ip) + l * (ip - i_s);
    double lo = std::min(0.0, linear), hi = std::max(0.0, linear);
    double x = std::clamp(lambda, lo, hi);
    for (int it = 0; it < 100; ++it) {
      const double g = x - linear + k * e.current(x);
      if (g > 0)
        hi = x;
      else
        lo = x;
      const double next = x - g / (1 + k * e.slope(x));
      const double settled = next > lo && next < hi ? next : (lo + hi) / 2;
      if (std::fabs(settled - x) <= 1e-15 * std::max(std::fabs(x), e.lambda_s)) {
        x = settled;
        break;
      }
      x = settled;
    }
    lambda = x;
    i_s = ip - e.current(lambda);
    out[n] = i_s;
  }
  return out;
}

}  // namespace varnel_host
