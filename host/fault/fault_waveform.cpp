#include "host/fault/fault_waveform.h"
#include "host/numbers.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace varnel_host {
namespace {

// Beyond this a record would take gigabytes; no profile needs it.
constexpr double kMaxSamples = 1e8;

bool positive_finite(double x) {
  return std::isfinite(x) && x > 0;
}

// First sample index n with n / rate >= t; a time that lies on a sample up
// to rounding takes that sample.
std::size_t first_sample_at(double t, double rate) {
  return static_cast<std::size_t>(std::ceil(t * rate - 1e-9));
}

struct phase_phasors {
  complex_d v[3], i[3];
};

phase_phasors from_set(const phasor_set &p) {
  phase_phasors out;
  for (int k = 0; k < 3; ++k) {
    out.v[k] = {p.v_re[k], p.v_im[k]};
    out.i[k] = {p.i_re[k], p.i_im[k]};
  }
  return out;
}

}  // namespace

complex_d fault_loop_impedance(const fault_system &system, const fault_case &fault) {
  // Unloaded, with both EMFs at 1 pu, the fault point sees exactly 1 pu
  // before the fault, and the positive-sequence fault current (in the frame
  // of phase 1) is 1 / Z of the loop for every fault type.
  fault_system unit = system;
  unit.es = 1.0;
  unit.er = 1.0;
  unit.load_angle = 0.0;
  return 1.0 / solve_fault(unit, fault).i_fault_seq[1];
}

fault_waveforms generate_waveforms(const fault_system &system, const fault_case &fault,
                                   const time_profile &profile, const waveform_settings &s) {
  if (!positive_finite(s.frequency_hz) || !positive_finite(s.sample_rate) ||
      !positive_finite(s.step_seconds))
    throw std::invalid_argument(
        "waveforms: frequency, sampling rate and step length must be positive");
  if (!std::isfinite(s.inception_deg))
    throw std::invalid_argument("waveforms: the inception angle must be finite");
  if (profile.prefault_steps < 0 || profile.fault_steps < 0 || profile.postfault_steps < 0)
    throw std::invalid_argument("time profile: step counts must not be negative");

  const phase_phasors pre = from_set(prefault_phasors(system));
  const phase_phasors during = from_set(fault_phasors(system, fault));
  const phase_phasors post = from_set(post_fault_phasors(system));
  const complex_d z_loop = fault_loop_impedance(system, fault);

  const double w = 2.0 * pi * s.frequency_hz;
  fault_waveforms out;
  // X / (w R): a loop without resistance keeps its offset; one without
  // reactance has none.
  out.tau = !(z_loop.imag() > 0)   ? 0.0
            : !(z_loop.real() > 0) ? std::numeric_limits<double>::infinity()
                                   : z_loop.imag() / (w * z_loop.real());
  out.inception_time = profile.prefault_steps * s.step_seconds;
  out.open_time =
      (static_cast<double>(profile.prefault_steps) + profile.fault_steps) * s.step_seconds;
  const double end_time = (static_cast<double>(profile.prefault_steps) + profile.fault_steps +
                           profile.postfault_steps) *
                          s.step_seconds;
  if (end_time * s.sample_rate > kMaxSamples)
    throw std::invalid_argument("waveforms: the profile at this sampling rate gives more than " +
                                std::to_string(static_cast<long long>(kMaxSamples)) + " samples");
  out.fault_sample = first_sample_at(out.inception_time, s.sample_rate);
  out.open_sample = first_sample_at(out.open_time, s.sample_rate);
  const std::size_t n = first_sample_at(end_time, s.sample_rate);

  // Angle at time t of the cosine that a phasor of angle 0 stands for: the
  // phase-1 pre-fault voltage passes inception_deg on its sine wave at the
  // inception, that is inception_deg - 90 degrees on its cosine.
  const double shift = (s.inception_deg - 90.0) * pi / 180.0 - std::arg(pre.v[0]);
  const auto angle_at = [&](double t) { return w * (t - out.inception_time) + shift; };
  const auto value = [](complex_d phasor, double angle) {
    return std::sqrt(2.0) * std::real(phasor * std::polar(1.0, angle));
  };

  double offset[3];
  const double at_inception = angle_at(out.inception_time);
  for (int k = 0; k < 3; ++k)
    offset[k] = value(pre.i[k], at_inception) - value(during.i[k], at_inception);

  out.times.resize(n);
  for (int k = 0; k < 3; ++k) {
    out.v[k].resize(n);
    out.i[k].resize(n);
  }
  for (std::size_t m = 0; m < n; ++m) {
    const double t = static_cast<double>(m) / s.sample_rate;
    const double angle = angle_at(t);
    out.times[m] = t;
    const phase_phasors &p = m < out.fault_sample ? pre : m < out.open_sample ? during : post;
    double decay = 0.0;
    if (m >= out.fault_sample && m < out.open_sample && out.tau > 0)
      decay = std::exp(-(t - out.inception_time) / out.tau);
    for (int k = 0; k < 3; ++k) {
      out.v[k][m] = value(p.v[k], angle);
      out.i[k][m] = value(p.i[k], angle) + offset[k] * decay;
    }
  }
  return out;
}

}  // namespace varnel_host
