// Sampled waveforms of a generated line fault: the instantaneous voltages and
// currents at the relay through the pre-fault, fault and breaker-open
// segments of a time profile, with the decaying DC offset that the fault
// inception leaves in the currents.
//
// A phasor X stands for x(t) = sqrt(2) |X| cos(w t + arg X) (RMS phasors),
// with one rotation common to every phasor chosen so that the fault starts
// at the requested point on the phase-1 voltage wave.
//
// The DC offset follows from the continuity of current through the
// inductances: at inception each phase current keeps its pre-fault
// instantaneous value, so it carries an offset of the pre-fault value minus
// the steady fault value at that instant. The approximation: one time
// constant for every current, tau = X / (w R) of the fault loop, the
// impedance through which the pre-fault voltage drives the fault current
// (the sequence networks' Thevenin impedances at the fault, connected as the
// fault type connects them, with the fault resistances). The current dividers
// between the fault and the relay are taken at the fundamental frequency
// only, and the voltages carry no DC. The breaker at S opens all three poles
// at once at the end of the fault segment: currents drop to zero, bus S
// takes the EMF of source S.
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
  double tau = 0;                           // seconds; infinite for a loop without resistance
};

// Throws std::invalid_argument for a frequency, rate or step that is not
// positive and finite, an inception angle that is not finite, or a profile
// the phasor generator refuses; std::domain_error as solve_fault does.
fault_waveforms generate_waveforms(const fault_system &system, const fault_case &fault,
                                   const time_profile &profile, const waveform_settings &settings);

// The fault loop impedance described above, per unit.
complex_d fault_loop_impedance(const fault_system &system, const fault_case &fault);

}  // namespace varnel_host

#endif
