#include "host/replay/phasor_estimator.h"

#include <cmath>
#include <stdexcept>

namespace varnel_host {

namespace {

constexpr double pi = 3.14159265358979323846;

void check(const dft_settings &s) {
  if (s.samples_per_cycle < 2) throw std::invalid_argument("a cycle needs at least 2 samples");
  if (s.step_samples < 1) throw std::invalid_argument("a step is at least one sample");
  if (s.mimic_tau) {
    if (!(*s.mimic_tau > 0.0) || !std::isfinite(*s.mimic_tau)) {
      throw std::invalid_argument("the mimic filter's time constant must be positive");
    }
    if (!(s.sample_seconds > 0.0)) {
      throw std::invalid_argument("the mimic filter needs the sample period");
    }
  }
}

}  // namespace

std::size_t first_window_end(const dft_settings &settings) {
  return static_cast<std::size_t>(settings.samples_per_cycle) - 1 + (settings.mimic_tau ? 1 : 0);
}

std::size_t step_count(std::size_t samples, const dft_settings &settings) {
  const std::size_t first = first_window_end(settings);
  if (samples <= first) return 0;
  return (samples - 1 - first) / static_cast<std::size_t>(settings.step_samples) + 1;
}

std::vector<std::complex<double>> estimate_phasors(const std::vector<double> &samples,
                                                   const dft_settings &settings) {
  check(settings);
  const std::size_t n = static_cast<std::size_t>(settings.samples_per_cycle);
  const std::size_t steps = step_count(samples.size(), settings);
  std::vector<std::complex<double>> phasors(steps);
  if (steps == 0) return phasors;

  const double *x = samples.data();
  std::vector<double> filtered;
  // Gain of the estimate: sqrt(2) / N for RMS, divided by the mimic filter's
  // response at the nominal frequency.
  std::complex<double> gain(std::sqrt(2.0) / static_cast<double>(n), 0.0);
  if (settings.mimic_tau) {
    const double r = std::exp(-settings.sample_seconds / *settings.mimic_tau);
    filtered.resize(samples.size());
    filtered[0] = 0.0;  // never in a window
    for (std::size_t m = 1; m < samples.size(); ++m) filtered[m] = x[m] - r * x[m - 1];
    x = filtered.data();
    gain /= 1.0 - r * std::polar(1.0, -2.0 * pi / static_cast<double>(n));
  }

  // exp(-j 2 pi m / N) depends on m mod N only; two periods of the table let
  // a window starting at any phase read it without wrapping.
  std::vector<double> c(2 * n), s(2 * n);
  for (std::size_t k = 0; k < 2 * n; ++k) {
    const double angle = 2.0 * pi * static_cast<double>(k % n) / static_cast<double>(n);
    c[k] = std::cos(angle);
    s[k] = -std::sin(angle);
  }
  std::size_t end = first_window_end(settings);
  for (std::size_t k = 0; k < steps; ++k, end += static_cast<std::size_t>(settings.step_samples)) {
    const std::size_t start = end + 1 - n;
    const double *w = x + start;
    const double *wc = c.data() + start % n;
    const double *ws = s.data() + start % n;
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      re += w[i] * wc[i];
      im += w[i] * ws[i];
    }
    phasors[k] = gain * std::complex<double>(re, im);
  }
  return phasors;
}

}  // namespace varnel_host
