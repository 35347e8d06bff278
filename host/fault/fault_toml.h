// Reading a fault scenario from TOML. All keys sit in one table; every key is
// optional except type and location, and a missing key takes the default of
// fault_system, fault_case or time_profile (fault_generator.h). The keys,
// their meaning and units are the tables fault_keys() and ct_keys(), which
// the reader, the `fault` command's options and the help share.
//
// An evolving or intermittent fault lists its later segments; the keys of
// the top table are the first, from the inception. Each segment's keys but
// start_step and type default to the segment before:
//
//   [[segments]]
//   start_step = 40      steps after the inception (strictly increasing,
//                        before fault_steps)
//   type = "L12E"        a fault type, or "none": the arc has gone out
//   location, direction, r_fault, r_earth   as in the top table
//
// A current transformer for the waveforms (ct_saturation.h) is the table
// [ct]; without it the recorded currents are the primary ones.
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

enum class key_type { complex, number, text, steps, flag, table };

// One key of an input table. The read functions throw naming the key.
template <typename Target>
struct input_key {
  std::string_view name;
  key_type type;
  std::string_view help;     // its meaning and unit
  std::string_view choices;  // a text key's values, space-separated; the first is the default
  void (*read)(Target &target, std::string_view key, const toml::node &node);
  std::string (*shown_default)(const Target &defaults) =
      nullptr;  // a number's, as the help shows it
  bool required = false;
};

using fault_key = input_key<fault_input>;
using ct_key = input_key<ct_model>;

// In the order they are read: the segments need the first segment and the
// profile before them.
const std::vector<fault_key> &fault_keys();
const std::vector<ct_key> &ct_keys();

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
