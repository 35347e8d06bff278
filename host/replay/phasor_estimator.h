// Phasors from sampled waveforms, as a relay's measuring front end forms
// them: a full-cycle DFT (Fourier filter) over the last N samples, N a whole
// number of samples per cycle of the nominal frequency, evaluated every
// step_samples samples; optionally after a mimic filter that takes out a
// decaying DC offset.
//
// A phasor is the RMS value with its phase against a cosine that starts at
// sample 0: x(t) = sqrt(2) |X| cos(w t + arg X) gives X in every window
// that holds only this sinusoid, whichever sample the window ends on, so a
// steady signal gives a steady phasor from step to step.
//
// Mimic filter: y[n] = x[n] - r x[n-1] with r = exp(-T / tau), T the sample
// period. It cancels an offset A exp(-t / tau) exactly, and its gain and
// phase at the nominal frequency are divided out of the phasor, so a steady
// sinusoid reads the same with and without it. An offset of another time
// constant tau' leaves a residual offset of (1 - r / r') times itself
// (r' = exp(-T / tau')) amplified by the filter's gain; the DFT of an offset
// over a cycle is at most sqrt(2) times its largest value in the window, and
// much less while it decays slowly. The filter amplifies what lies above the
// nominal frequency (harmonics, noise) by up to (1 + r) / |1 - r e^-jwT|.
#ifndef VARNEL_HOST_REPLAY_PHASOR_ESTIMATOR_H
#define VARNEL_HOST_REPLAY_PHASOR_ESTIMATOR_H

#include <complex>
#include <cstddef>
#include <optional>
#include <vector>

namespace varnel_host {

struct dft_settings {
  int samples_per_cycle = 0;        // N, the window, >= 2
  int step_samples = 1;             // samples from one step to the next, >= 1
  double sample_seconds = 0;        // T, with the mimic filter only
  std::optional<double> mimic_tau;  // seconds, > 0; none: no mimic filter
};

// Index of the sample that ends the first window: the first sample whose
// window is all real samples (N - 1, or N with the mimic filter, which needs
// the sample before).
std::size_t first_window_end(const dft_settings &settings);

// Steps that a record of `samples` samples gives (0 when it is shorter than
// one window).
std::size_t step_count(std::size_t samples, const dft_settings &settings);

// The phasor of every step: step k ends its window at sample
// first_window_end + k * step_samples. A NaN sample makes NaN the phasors of
// the windows that hold it. Throws std::invalid_argument for bad settings.
std::vector<std::complex<double>> estimate_phasors(const std::vector<double> &samples,
                                                   const dft_settings &settings);

// The same times `factor`, rounded to float, written as real and imaginary
// part to out[k * stride] and out[k * stride + 1] for step k.
void estimate_phasors(const std::vector<double> &samples, const dft_settings &settings,
                      std::complex<double> factor, float *out, std::size_t stride);

}  // namespace varnel_host

#endif
