// Reading a fault scenario from TOML. All keys sit in one table; every key is
// optional except type and location, and a missing key takes the default of
// fault_system, fault_case or time_profile (fault_generator.h).
//
//   zs1 = [0.025, 0.25]  source S impedance, positive (= negative) sequence, pu
//   zs0 = [0.05, 0.4]    source S impedance, zero sequence
//   zr1 = [0.04, 0.4]    source R, positive sequence
//   zr0 = [0.08, 0.6]    source R, zero sequence
//   z1 = [0.0004, 0.0025]  line impedance per unit length, positive sequence
//   z0 = [0.0012, 0.008]   line impedance per unit length, zero sequence
//   length = 100.0       line length, in the unit of z1 and z0 (> 0)
//   es = 1.0             EMF magnitude of source S (at 0 degrees)
//   er = 1.0             EMF magnitude of source R
//   load_angle = 0.0     degrees by which R lags S (positive: export from S)
//   current_reference = "bus_to_line"   or "line_to_bus"
//   type = "L1E"         L1E L2E L3E L12 L23 L31 L12E L23E L31E L123 (any case)
//   location = 50.0      per cent of the line length from the relay (>= 0;
//                        above 100 lies beyond the remote bus)
//   direction = "forward"  or "reverse" (behind the relay)
//   r_fault = 0.0        fault resistance, pu (>= 0)
//   r_earth = 0.0        earth resistance, pu (>= 0)
//   prefault_steps = 10  steps before the fault (integer >= 0)
//   fault_steps = 40     steps of the fault
//   postfault_steps = 10 steps after the breaker opened
//                        (the three counts together at most max_profile_steps)
//   reverse_clearing = "behind"  or "none" or "source": how a fault behind
//                        the relay is cleared (fault_generator.h)
//
// An evolving or intermittent fault lists its later segments; the keys above
// are the first, from the inception. Each segment's keys but start_step and
// type default to the segment before:
//
//   [[segments]]
//   start_step = 40      steps after the inception (strictly increasing,
//                        before fault_steps)
//   type = "L12E"        a fault type, or "none": the arc has gone out
//   location, direction, r_fault, r_earth   as above
//
// A current transformer for the waveforms (ct_saturation.h); without the
// table the recorded currents are the primary ones:
//
//   [ct]
//   ratio = 1000         primary A per secondary A
//   burden_r = 0.5       ohm, the whole secondary resistance
//   burden_x = 0.0       ohm at the nominal frequency
//   saturation_voltage = 400   Vs, V RMS at 10 A RMS excitation
//   exponent = 22        S, inverse slope of the excitation curve
//   remanence = 0.0      fraction of the flux at Vs, one for every phase or
//                        [r1, r2, r3]
//   saturation = true    false: an ideal CT
//
// Refused as describing no power system: z1 of zero, es or er not positive,
// a location beyond max_location line lengths.
//
// Numbers may be written as integers or floats; they must be finite. Errors
// are std::runtime_error naming the key (and its line where known): an
// unknown key with the nearest known name, a wrong type, a value out of range.
#ifndef VARNEL_HOST_FAULT_FAULT_TOML_H
#define VARNEL_HOST_FAULT_FAULT_TOML_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "host/fault/ct_saturation.h"
#include "host/fault/fault_generator.h"

namespace varnel_host {

// Fault locations, in line lengths, beyond which nothing is generated.
inline constexpr double max_location = 10.0;

struct fault_input {
  fault_system system;
  fault_case fault;  // the first segment
  time_profile profile;
  std::vector<fault_segment> later;  // the later segments, if any
  std::optional<ct_model> ct;
};

// The first segment and the later ones.
std::vector<fault_segment> fault_segments(const fault_input &input);

// other_keys: keys the caller reads from the same table itself (such as the
// scenario's "kind"); they are not reported as unknown.
fault_input read_fault_input(const toml::table &table,
                             const std::vector<std::string_view> &other_keys = {});

// The keys with their defaults, one group a line, for a command's help.
std::string fault_keys_help();

}  // namespace varnel_host

#endif
