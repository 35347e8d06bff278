// A scenario: the relays of one run, their settings and input, and what they
// are expected to do. Read from TOML; built in code for the demo.
#ifndef VARNEL_HOST_SCENARIO_H
#define VARNEL_HOST_SCENARIO_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "host/phasor_table.h"
#include "host/record_fields.h"

namespace varnel_host {

// A bit input held constant, or following a 0/1 column of the input.
struct bit_input {
  bool value = false;
  std::string column;  // empty: constant
};

// A float input held constant, or following a column of the input.
struct float_input {
  float value = 0.0f;
  std::string column;
};

struct expectations {
  std::optional<bool> trip;
  // Inclusive window of the first step that returned trip.
  std::optional<std::pair<int64_t, int64_t>> first_trip_step;
  // The same in ms, from fault inception where the input has one, else
  // from step 1 (time 0); needs step_seconds.
  std::optional<std::pair<double, double>> first_trip_ms;
  // The host's scheme (relay.scheme): it tripped / first tripped in this
  // window of ms after fault inception (else after step 1).
  std::optional<bool> scheme_trip;
  std::optional<std::pair<double, double>> scheme_first_trip_ms;
  // Output names ("z1_L1E") or zones ("z1": any of its six outputs).
  std::vector<std::string> operate;
  std::vector<std::string> not_operate;
  bool empty() const {
    return !trip && !first_trip_step && !first_trip_ms && !scheme_trip && !scheme_first_trip_ms &&
           operate.empty() && not_operate.empty();
  }
};

struct relay_definition {
  std::string name;
  double reach_r = 0.0, reach_x = 0.0, angle_deg = 0.0;
  int32_t direction_mode = 0;
  std::vector<setting_value> settings;  // written in this order after creation
  bit_input block, long_timing, bypass, output_block;
  float_input parallel_i0_re, parallel_i0_im;
  std::shared_ptr<const phasor_table> input;
  expectations expect;
  // The host's scheme timers t1 .. t5 in ms ([relay.scheme]): the scheme
  // trips once an output of zone z has stayed set for t_z. Not the relay's:
  // the model has no zone delays. Empty: no scheme.
  std::vector<std::pair<int, double>> scheme;  // (zone, ms)
  // The impedance of 1 pu, ohms on base_side, where the relay's line data
  // give bases; 0: the input's, if any.
  double base_ohm = 0.0;
  std::string base_side;
};

// The relay's inputs besides the phasors, one table for every reader and
// writer: the keys of [relay.inputs], the CSV columns they follow by default
// and the bit of the host byte each bit input is read from.
struct bit_input_slot {
  const char *name;
  bit_input relay_definition::*input;
  uint8_t mask;
};
inline constexpr bit_input_slot bit_inputs[4] = {
    {"block", &relay_definition::block, 0x01},
    {"long_timing", &relay_definition::long_timing, 0x02},
    {"bypass", &relay_definition::bypass, 0x04},
    {"output_block", &relay_definition::output_block, 0x08}};

struct float_input_slot {
  const char *name;
  float_input relay_definition::*input;
};
inline constexpr float_input_slot float_inputs[2] = {
    {"parallel_i0_re", &relay_definition::parallel_i0_re},
    {"parallel_i0_im", &relay_definition::parallel_i0_im}};

// Every name of the two tables above, in their order.
std::vector<std::string> relay_input_keys();

struct scenario {
  std::string source;  // file name, for messages
  std::string description;
  std::optional<double> step_seconds;
  std::optional<double> frequency_hz;
  std::vector<relay_definition> relays;
};

// Reads and checks a scenario file and the inputs it names; paths inside are
// relative to the scenario's folder. Throws host_error with file, line and
// column of the first problem.
scenario load_scenario(const std::filesystem::path &file);
scenario parse_scenario(std::string_view text, const std::string &source,
                        const std::filesystem::path &base_dir);

// A scenario whose relays all read the scenario's own CSV [input] (a regular
// file), read up to that file's header: the relays' input has its columns
// and no rows, and rows reads the rest. What load_scenario checks on the
// rows is left to the reader of the rows.
struct streamed_scenario {
  scenario s;
  std::unique_ptr<csv_block_reader> rows;
};
// nullopt for any other scenario, and for one that fails to load: then
// load_scenario reads the whole input and reports the first problem.
std::optional<streamed_scenario> load_streamed_scenario(const std::filesystem::path &file);

// Reads one [[relay]] table of another file that describes relays (a
// study), with the same names, checks and messages as a scenario; text is
// the file's text (for exact float values), input the relay's input unless
// the table names its own.
relay_definition parse_relay(const toml::table &table, std::string_view text,
                             const std::string &source, const std::filesystem::path &base_dir,
                             const std::shared_ptr<const phasor_table> &input);

// Relays times steps a run may have: it keeps every step of every relay
// (33 bytes), so a generated input of a million steps shared by a thousand
// relays would ask for 33 GB.
inline constexpr long long max_relay_steps = 100000000;

// Checks what load_scenario checks on a scenario built in code: bit and
// float input columns, phasor columns, equal row counts, at most
// max_relay_steps.
void check_inputs(const scenario &s);

// Input kinds: "csv" is built in; other sources of phasors register here.
struct input_context {
  std::filesystem::path base_dir;  // relative paths start here
  std::string where;               // "file.toml:12:1: [input]", for messages
};
using input_reader =
    std::function<phasor_table(const toml::table &input, const input_context &context)>;
// keys: the keys the kind accepts besides "kind", checked before the reader
// runs; empty when the reader checks its table itself. Errors other than
// host_error that the reader throws are reported with the table's position.
void add_input_kind(const std::string &kind, std::vector<std::string> keys, input_reader reader);

// The value of a TOML number as the nearest float, read from the number's own
// text where it can be, so that it rounds once. Throws host_error when the
// node is not a number or a finite value lies beyond the float range.
float toml_float(const toml::node &node, std::string_view text, const std::string &where);

// Keys of a [[relay]] that other features read (a line description the
// settings are derived from). Readers run in the order they were added,
// after the relay's own settings and zones were read; a reader may put
// settings before those, so that the relay's own entries override them.
// supplies_creation: with the key present the creation arguments may be
// left out (the reader sets them).
struct relay_key_context {
  std::string where;  // "file.toml:12:1", for messages
  std::string_view text;
  std::filesystem::path base_dir;
  const toml::table *relay_table = nullptr;  // the whole [[relay]]
};
using relay_key_reader = std::function<void(const toml::node &node, relay_definition &relay,
                                            const relay_key_context &context)>;
void add_relay_key(const std::string &key, bool supplies_creation, relay_key_reader reader);

// "file:line:column" of a node.
std::string toml_where(const std::string &source, const toml::node &node);

}  // namespace varnel_host

#endif
