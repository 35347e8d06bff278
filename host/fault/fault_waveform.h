// Sampled waveforms of a generated line fault: the instantaneous voltages and
// currents at the relay through the pre-fault, fault and post-fault parts
// of a time profile, with the transients that each switching leaves.
//
// A phasor X stands for x(t) = sqrt(2) |X| cos(w t + arg X) (RMS phasors),
// with one rotation common to every phasor chosen so that the fault starts
// at the requested point on the phase-1 voltage wave.
//
// The waveforms are the exact time-domain solution of the three-phase RL
// circuit of the same system (fault_network.h): at every switching instant
// (the inception, each change of an evolving fault, the clearing) the
// network's own natural modes decay from the state the instant leaves, in
// every current and voltage; between switchings each period's fundamental is
// the phasor solution once they have died away. The clearing is that of
// post_fault_phasors (all three poles at once). Every reactance of the
// system must be positive.
#ifndef VARNEL_HOST_FAULT_FAULT_WAVEFORM_H
#define VARNEL_HOST_FAULT_FAULT_WAVEFORM_H

#include <array>
#include <cstddef>
#include <vector>

#include "host/fault/fault_generator.h"

namespace varnel_host {

struct waveform_settings {
  double frequency_hz = 50.0;
  double sample_rate = 1000.0;  // samples per second
  // Point on the phase-1 voltage wave where the fault starts, degrees:
  // 0 its rising zero crossing, 90 its positive peak.
  double inception_deg = 0.0;
  double step_seconds = 0.001;  // length of one step of the time profile
};

struct fault_waveforms {
  std::vector<double> times;                // seconds, sample n at n / sample_rate
  std::array<std::vector<double>, 3> v, i;  // phases 1 to 3, per unit instantaneous
  double inception_time = 0;                // seconds: prefault_steps * step_seconds
  double open_time = 0;                     // seconds: the breaker opens
  std::size_t fault_sample = 0;             // first sample at or after inception
  std::size_t open_sample = 0;              // first sample at or after the opening
  // Of the fault loop impedance, X / (w R): how fast the inception's offset
  // would decay with one time constant; infinite without resistance.
  double tau = 0;
};

// Throws std::invalid_argument for a frequency, rate or step that is not
// positive and finite, an inception angle that is not finite, or a profile
// the phasor generator refuses; std::domain_error as solve_fault does.
fault_waveforms generate_waveforms(const fault_system &system, const fault_case &fault,
                                   const time_profile &profile, const waveform_settings &settings);

// The same with the fault in segments (fault_generator.h); throws what
// check_segments throws besides.
fault_waveforms generate_waveforms(const fault_system &system,
                                   const std::vector<fault_segment> &segments,
                                   const time_profile &profile, const waveform_settings &settings);

// The impedance through which the pre-fault voltage drives the fault
// current: the sequence networks' Thevenin impedances at the fault,
// connected as the fault type connects them, with the fault resistances.
complex_d fault_loop_impedance(const fault_system &system, const fault_case &fault);

}  // namespace varnel_host

#endif
