#include "host/replay/phasor_estimator.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <cmath>
#include <stdexcept>

namespace varnel_host {

namespace {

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
  if (settings.samples_per_cycle < 2 || settings.step_samples < 1) return 0;
  const std::size_t first = first_window_end(settings);
  if (samples <= first) return 0;
  return (samples - 1 - first) / static_cast<std::size_t>(settings.step_samples) + 1;
}

namespace {

// The estimate of every step, handed to sink(k, re, im). With the mimic
// filter the window holds y[m] = x[m] - r x[m-1], formed as it is read.
template <bool mimic, class Sink>
void estimate(const std::vector<double> &samples, const dft_settings &settings,
              std::complex<double> factor, Sink sink) {
  const std::size_t n = static_cast<std::size_t>(settings.samples_per_cycle);
  const std::size_t steps = step_count(samples.size(), settings);
  const double *x = samples.data();
  // Gain of the estimate: sqrt(2) / N for RMS, divided by the mimic filter's
  // response at the nominal frequency, times the caller's factor.
  std::complex<double> gain = factor * (std::sqrt(2.0) / static_cast<double>(n));
  double r = 0.0;
  if (mimic) {
    r = maths::exp(-settings.sample_seconds / *settings.mimic_tau);
    gain /= 1.0 - r * maths::polar(1.0, -2.0 * pi / static_cast<double>(n));
  }
  const auto y = [&](std::size_t m) { return mimic ? x[m] - r * x[m - 1] : x[m]; };

  // exp(-j 2 pi m / N) depends on m mod N only; two periods of the table let
  // a window starting at any phase read it without wrapping.
  std::vector<double> c(2 * n), s(2 * n);
  for (std::size_t k = 0; k < 2 * n; ++k) {
    const double angle = 2.0 * pi * static_cast<double>(k % n) / static_cast<double>(n);
    c[k] = maths::cos(angle);
    s[k] = -maths::sin(angle);
  }
  // Slide the window sample by sample: what enters is added, what leaves
  // taken off, two products per sample whatever N and the step. A full sum
  // over the window every cycle keeps the rounding of the running sum from
  // growing, and while the sum is not finite (a NaN entered) every step sums
  // its window afresh, so that the NaN leaves with the sample that brought it.
  const auto window_sum = [&](std::size_t start, double &re, double &im) {
    const double *wc = c.data() + start % n;
    const double *ws = s.data() + start % n;
    re = 0.0;
    im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = y(start + i);
      re += v * wc[i];
      im += v * ws[i];
    }
  };
  const std::size_t step = static_cast<std::size_t>(settings.step_samples);
  std::size_t end = first_window_end(settings);
  std::size_t slid = 0;  // samples slid since the last full sum
  double re = 0.0, im = 0.0;
  for (std::size_t k = 0; k < steps; ++k, end += step) {
    if (k == 0 || slid + step > n || !std::isfinite(re) || !std::isfinite(im)) {
      window_sum(end + 1 - n, re, im);
      slid = 0;
    } else {
      std::size_t phase = (end + 1 - step) % n;
      for (std::size_t m = end + 1 - step; m <= end; ++m) {
        const double change = y(m) - y(m - n);
        re += change * c[phase];
        im += change * s[phase];
        phase = phase + 1 == n ? 0 : phase + 1;
      }
      slid += step;
    }
    // Written out: std::complex's product goes through the C runtime's
    // infinity-aware multiplication, a call per step.
    sink(k, gain.real() * re - gain.imag() * im, gain.real() * im + gain.imag() * re);
  }
}

template <class Sink>
void estimate_any(const std::vector<double> &samples, const dft_settings &settings,
                  std::complex<double> factor, Sink sink) {
  check(settings);
  if (settings.mimic_tau) {
    estimate<true>(samples, settings, factor, sink);
  } else {
    estimate<false>(samples, settings, factor, sink);
  }
}

}  // namespace

std::vector<std::complex<double>> estimate_phasors(const std::vector<double> &samples,
                                                   const dft_settings &settings) {
  check(settings);
  std::vector<std::complex<double>> phasors(step_count(samples.size(), settings));
  estimate_any(samples, settings, 1.0, [&](std::size_t k, double re, double im) {
    phasors[k] = {re, im};
  });
  return phasors;
}

void estimate_phasors(const std::vector<double> &samples, const dft_settings &settings,
                      std::complex<double> factor, float *out, std::size_t stride) {
  estimate_any(samples, settings, factor, [&](std::size_t k, double re, double im) {
    out[k * stride] = static_cast<float>(re);
    out[k * stride + 1] = static_cast<float>(im);
  });
}

}  // namespace varnel_host
