// Settings from line data: a relay described by its line (impedances, length,
// base), the zones' reaches in per cent of the line, the resistance each zone
// should cover and the direction wanted, turned into every record entry the
// model needs, each with the reference fault it came from.
//
// The model's characteristic is a plane of loop voltages, conj(V)·I/|I|,
// not of impedances: a bolted fault at distance d reads conj(d·Z1)·|I_loop|,
// so a reach in per cent holds for one source strength only. The reference
// source (an SIR, or zs1 and zs0) fixes it: each reach entry is 1.05 times
// the loop point of a solved reference fault at the asked distance, so that
// fault sits on the drop-off edge, where the zone stops operating.
//
// Keys (a [relay.line] table of a scenario, or the top of a line file):
//   base_kv = 220.0               phase to phase, kV (needed for ohm values)
//   base_mva = 100.0              or base_current_a = 262.4
//   ct_ratio = 1000.0, vt_ratio = 2000.0   primary per secondary: the report's
//                                 impedance view in secondary ohms
//   length_km = 150.0
//   z1_ohm_per_km = [0.03, 0.4]   or z1_pu = [r, x] for the whole line
//   z0_ohm_per_km = [0.15, 1.2]   or z0_pu
//   k0 = [re, im]                 earth compensation; default (z0 - z1) / z1
//   sir = 0.5                     reference source |zs1| / |z1 line|, at the
//                                 line's angles; or zs1_pu/zs1_ohm (zs0_* too)
//   load_angle = 0.0              reference load angle, degrees of export
//   current_reference = "bus_to_line"
//   max_load_angle = 30.0         load impedance angle the load area allows
//   min_load_voltage = 0.9        pu, for the load area
//   [zone.1]                      zones 0 to 5; a zone not listed is off
//   reach = 80.0                  reactive reach, per cent of the line
//   r_fault_ohm = 10.0            or r_fault_pu: resistance covered at the
//                                 reach point (default: r_reach = x_reach)
//   direction = "forward"         or "none" (non-directional, the default)
//   shape = "circle"              a circle through the origin and the reach
//                                 point instead of the quadrilateral
#ifndef VARNEL_HOST_LINE_LINE_SETTINGS_H
#define VARNEL_HOST_LINE_LINE_SETTINGS_H

#include <complex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "host/fault/fault_generator.h"
#include "host/record_fields.h"
#include "host/scenario.h"

namespace varnel_host {

struct zone_request {
  int zone = 1;
  double reach_percent = 0.0;
  std::optional<double> r_fault_pu;
  bool forward = false;
  bool circle = false;
};

struct line_data {
  std::string source;                     // for messages and comments
  std::complex<double> z1_line, z0_line;  // whole line, pu
  double length_km = 0.0;
  double base_kv = 0.0, base_ohm = 0.0;   // 0: not given
  double ct_ratio = 0.0, vt_ratio = 0.0;  // primary per secondary; 0: not given
  std::complex<double> k0;
  bool k0_given = false;
  fault_system reference;  // the generator's system of the reference faults
  double sir = 0.0;
  double max_load_angle = 30.0, min_load_voltage = 0.9;
  std::vector<zone_request> zones;  // ascending zone numbers
};

// One derived entry with its reason. key: the setting's name in a
// scenario ("k0_a_re", "zone_direction_mode"), or the zone entry's
// ("x_reach") with zone and half set.
struct derived_entry {
  setting_value value;
  std::string reason;
};

struct derived_relay {
  double reach_r = 0, reach_x = 0, angle_deg = 0;
  int32_t direction_mode = 0;
  std::string creation_reason;
  std::vector<derived_entry> entries;  // in the order they are written
  std::vector<std::string> notes;      // what the engineer should know
};

// Reads the keys above; throws host_error naming the key and its place.
line_data read_line_data(const toml::table &table, std::string_view text,
                         const std::string &source);

// The reference loop point (loop_re, loop_im) of a fault for the loop slot,
// computed from the generator's solution as the model forms it.
std::complex<double> reference_loop_point(const line_data &line, fault_type type, int slot,
                                          double percent, double r_fault_pu);

derived_relay derive_settings(const line_data &line);

// The derived relay as a [[relay]] section with a comment per entry.
std::string derived_settings_toml(const line_data &line, const derived_relay &derived,
                                  const std::string &name);

// `varnel settings --from-line FILE`: the file holds the keys at the top or
// in a [line] table.
std::string settings_from_line_file(const std::filesystem::path &file);

// Lets a scenario's [[relay]] carry a [relay.line] table: its derived
// settings are written before the relay's own, which override them.
void add_line_relay_key();

}  // namespace varnel_host

#endif
