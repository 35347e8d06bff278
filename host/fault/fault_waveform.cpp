#include "host/fault/fault_waveform.h"
#include "host/maths.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "host/fault/fault_network.h"
#include "host/numbers.h"

namespace varnel_host {
namespace {

// Beyond this a record would take gigabytes; no profile needs it.
constexpr double kMaxSamples = 1e8;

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
  return generate_waveforms(system, std::vector<fault_segment>{{0, fault}}, profile, s);
}

fault_waveforms generate_waveforms(const fault_system &system,
                                   const std::vector<fault_segment> &segments,
                                   const time_profile &profile, const waveform_settings &s) {
  if (!positive_finite(s.frequency_hz) || !positive_finite(s.sample_rate) ||
      !positive_finite(s.step_seconds))
    throw std::invalid_argument(
        "waveforms: frequency, sampling rate and step length must be positive");
  if (!std::isfinite(s.inception_deg))
    throw std::invalid_argument("waveforms: the inception angle must be finite");
  check_segments(segments, profile);

  const phase_phasors pre = from_set(prefault_phasors(system));
  const std::optional<fault_case> last = clearing_fault(segments);
  // Every fault must be solvable in the phasor domain too.
  for (const fault_segment &segment : segments)
    if (segment.fault) (void)fault_phasors(system, *segment.fault);
  if (last) (void)post_fault_phasors(system, *last);

  const double w = 2.0 * pi * s.frequency_hz;
  fault_waveforms out;
  out.tau = 0;
  if (segments.front().fault) {
    const complex_d z_loop = fault_loop_impedance(system, *segments.front().fault);
    // X / (w R): a loop without resistance keeps its offset; one without
    // reactance has none.
    out.tau = !(z_loop.imag() > 0)   ? 0.0
              : !(z_loop.real() > 0) ? std::numeric_limits<double>::infinity()
                                     : z_loop.imag() / (w * z_loop.real());
  }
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

  // The phase-1 pre-fault voltage passes inception_deg on its sine wave at
  // the inception, that is inception_deg - 90 degrees on its cosine: a
  // phasor X stands for sqrt(2) Re(X exp(j (w t + shift))).
  const double shift =
      (s.inception_deg - 90.0) * pi / 180.0 - maths::arg(pre.v[0]) - w * out.inception_time;

  std::vector<network_interval> intervals;
  intervals.push_back({0.0, network_state::healthy, {}});
  if (profile.fault_steps > 0) {
    for (const fault_segment &segment : segments) {
      const double start =
          (static_cast<double>(profile.prefault_steps) + segment.start_step) * s.step_seconds;
      if (segment.fault)
        intervals.push_back({start, network_state::faulted, *segment.fault});
      else
        intervals.push_back({start, network_state::healthy, {}});
    }
  }
  if (profile.postfault_steps > 0) {
    network_interval open{out.open_time, network_state::line_open, {}};
    if (last && (last->reverse || last->location < 0)) {
      open.fault = *last;
      open.state = system.clearing == reverse_clearing::behind ? network_state::healthy
                   : system.clearing == reverse_clearing::none ? network_state::isolated
                                                               : network_state::source_s_open;
    }
    intervals.push_back(open);
  }

  out.times.resize(n);
  for (std::size_t m = 0; m < n; ++m) out.times[m] = static_cast<double>(m) / s.sample_rate;
  network_samples samples = solve_network(system, intervals, out.times, s.frequency_hz, shift);
  out.v = std::move(samples.v);
  out.i = std::move(samples.i);
  return out;
}

}  // namespace varnel_host
