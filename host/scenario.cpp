/*
 * Turns the TOML text of a scenario into relay definitions with their inputs, settings,
 * expectations and scheme timers, and refuses with a located message whatever does not fit. The
 * root's own keys come first, then the shared input, then the relays one by one, and last a check
 * of the input columns against what the relays follow. Two registries, one for relay keys and one
 * for input kinds, can extend the format and have to be filled before a scenario using them is
 * parsed. A streamed load takes the same path but stops its CSV at the header, leaving the checks
 * on row values to the run; a scenario it cannot handle that way gives nullopt instead of an
 * error.
 */
#include "host/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/numbers.h"
#include "host/outputs.h"
#include "host/toml_text.h"
#include "host/utf8_path.h"

namespace varnel_host {

namespace {

// What a value of `kind` in an input table selects: the keys accepted beside `kind`, and the
// function that turns the table into phasors. An empty key list turns the key check off, which
// leaves unknown keys to the reader itself.
struct input_kind {
  std::vector<std::string> keys;
  input_reader reader;
};

// Reads the whole file into memory. The messages start with context.where, which already names the
// position in the scenario, so that a missing file is reported at the input that asked for it.
phasor_table read_csv_input(const toml::table &input, const input_context &context) {
  const toml::node *file = input.get("file");
  if (!file) throw host_error(context.where + ": a csv input needs file = \"...\"");
  if (!file->is_string()) throw host_error(context.where + ": file must be a string");
  // A relative name is taken from base_dir, the scenario's own directory when it was loaded from a
  // file; an absolute name replaces base_dir altogether, as operator/ does for paths.
  const std::filesystem::path path =
      context.base_dir / utf8_path(file->value<std::string>().value());
  std::ifstream in(path, std::ios::binary);
  if (!in) throw host_error(context.where + ": " + cannot_open(path, errno));
  return read_csv_table(in, path.string());
}

// A key of [[relay]] handled outside this parser. With supplies_creation, its presence in a relay
// makes reach_r, reach_x, angle_deg and direction_mode optional there.
struct relay_key {
  std::string key;
  bool supplies_creation;
  relay_key_reader reader;
};

// Created on first use, so that a key can be registered during static initialisation whatever
// order the object files are initialised in. The order of the vector is the order in which the
// readers run on a relay.
std::vector<relay_key> &relay_keys() {
  static std::vector<relay_key> keys;
  return keys;
}

// Also created on first use, with csv built in. The map keeps the kinds sorted by name, and
// registering a name again replaces its entry.
std::map<std::string, input_kind> &input_kinds() {
  static std::map<std::string, input_kind> kinds = {
      {"csv", input_kind{{"file"}, read_csv_input}},
  };
  return kinds;
}

// Columns that follow a bit or float input unless the relay says otherwise.
void bind_default_columns(relay_definition &relay, const toml::table *given) {
  // Needs relay.input to be set. A key present under inputs wins even when it gives a constant:
  // with `name = false` the column of that name is left alone, and the input stays at false.
  const auto follows = [&](const char *name) {
    return !(given && given->contains(name)) && relay.input->column(name) >= 0;
  };
  for (const bit_input_slot &slot : bit_inputs) {
    if (follows(slot.name)) (relay.*slot.input).column = slot.name;
  }
  for (const float_input_slot &slot : float_inputs) {
    if (follows(slot.name)) (relay.*slot.input).column = slot.name;
  }
}

// Thrown while a scenario is read for a streamed run when it is of another
// form.
struct not_streamed {};

// Whatever the scenario's own structure needs while it is read.
struct reader {
  // Used as the prefix of messages only; the file itself is not opened through it.
  std::string source;
  // The very text the TOML tree was parsed from: toml_float goes back to it by line and column. It
  // is a view, so the caller's string must outlive the reader.
  std::string_view text;
  std::filesystem::path base_dir;
  // Set for a streamed run: its CSV input, read up to the header.
  std::unique_ptr<csv_block_reader> *stream = nullptr;

  std::string where(const toml::node &node) const { return toml_where(source, node); }

  // Never returns, which the callers rely on: table_of, for one, dereferences the node straight
  // after its check.
  [[noreturn]] void fail(const toml::node &node, const std::string &message) const {
    throw host_error(where(node) + ": " + message);
  }

  // Refuses the first key that is not in allowed, pointing at that key's value. Callers also use
  // it as a guarantee: after it returns, a loop over the table may assume that it meets known keys
  // only.
  void check_keys(const toml::table &table, const std::vector<std::string> &allowed,
                  const std::string &what, const std::string &hint = {}) const {
    for (const auto &[key, node] : table) {
      const std::string name(key.str());
      bool known = false;
      for (const std::string &a : allowed) known = known || a == name;
      if (known) continue;
      std::string message = fmt::format("unknown key '{}' in {}", name, what);
      const std::string nearest = nearest_name(name, allowed);
      if (!nearest.empty()) message += fmt::format(" (nearest: {})", nearest);
      fail(node, message + hint);
    }
  }

  const toml::table &table_of(const toml::node &node, const std::string &what) const {
    if (!node.is_table()) fail(node, what + " must be a table");
    return *node.as_table();
  }

  // For quantities kept as double. An integer is accepted, so `step_seconds = 1` works like `1.0`;
  // values meant for a float go through toml_float instead, which avoids a second rounding.
  double number(const toml::node &node, const std::string &what) const {
    if (node.is_integer()) return static_cast<double>(node.as_integer()->get());
    if (!node.is_floating_point()) fail(node, what + " must be a number");
    return node.as_floating_point()->get();
  }

  int64_t integer(const toml::node &node, const std::string &what) const {
    if (!node.is_integer()) fail(node, what + " must be an integer");
    return node.as_integer()->get();
  }

  std::string string(const toml::node &node, const std::string &what) const {
    if (!node.is_string()) fail(node, what + " must be a string");
    return node.as_string()->get();
  }

  // Converts one TOML value for one element of a field, by the field's type. The result keeps a
  // pointer to f, so the field description must outlive the setting; a field with a single value
  // uses element 0.
  setting_value element_value(const varnel::field &f, uint32_t element, const toml::node &node,
                              const std::string &what) const {
    setting_value v;
    v.field = &f;
    v.element = element;
    // Decided before the integer check, so a float setting may be written as `5` as well as `5.0`.
    if (f.type == varnel::field_type::f32) {
      v.f32 = toml_float(node, text, where(node) + ": " + what);
      return v;
    }
    // Flags may be written as true or false: they are stored as 1 and 0. For the other integer
    // types a boolean falls through to the error below.
    if (f.type == varnel::field_type::u8 && node.is_boolean()) {
      v.integer = node.as_boolean()->get() ? 1 : 0;
      return v;
    }
    if (!node.is_integer()) {
      fail(node, fmt::format("{} is {}, an integer setting", what, varnel::type_name(f.type)));
    }
    // Kept in 64 bits until integer_fit_error has compared it with the field's type, so that a
    // value too large is reported rather than cut down. An empty error text means that it fits.
    v.integer = node.as_integer()->get();
    const std::string error = integer_fit_error(f, v.integer);
    if (!error.empty()) fail(node, what + ": " + error);
    return v;
  }

  void read_settings(const toml::table &table, relay_definition &relay) const {
    const std::vector<std::string> names = setting_names();
    for (const auto &[key, node] : table) {
      const std::string name(key.str());
      const varnel::field *f = find_field(name);
      // Tested ahead of the general lookup, which would otherwise decide the message: the zone
      // values have tables of their own, where they are addressed by zone, half and entry.
      if (name == "zone_settings") {
        fail(node, "zone settings go in [relay.zone.N.earth] and [relay.zone.N.phase]");
      }
      if (!f || !is_setting(*f)) {
        std::string message = fmt::format("unknown setting '{}'", name);
        if (f) message = fmt::format("'{}' is not a setting the host writes", name);
        fail(node, fmt::format("{} (nearest: {}; `varnel settings` lists them all)", message,
                               nearest_name(name, names)));
      }
      // A field with one value takes a plain value, not a list of one. Fields with more need a
      // list of exactly count values: there is no filling up of a short list, and a list for count
      // 3 becomes the elements 0, 1 and 2.
      if (f->count == 1) {
        relay.settings.push_back(element_value(*f, 0, node, name));
        continue;
      }
      const toml::array *array = node.as_array();
      if (!array || array->size() != f->count) {
        fail(node, fmt::format("{} takes a list of {} values", name, f->count));
      }
      for (uint32_t i = 0; i < f->count; ++i) {
        relay.settings.push_back(
            element_value(*f, i, *array->get(i), fmt::format("{}[{}]", name, i)));
      }
    }
  }

  // Flattens zone, half and entry names into elements of the one zone settings field. Halves and
  // entries that are not given add no setting at all.
  void read_zones(const toml::table &zones, relay_definition &relay) const {
    const varnel::field &f = zone_settings_field();
    std::vector<std::string> entry_names(std::begin(varnel::zone_entry_names),
                                         std::end(varnel::zone_entry_names));
    for (const auto &[key, node] : zones) {
      const std::string zone_key(key.str());
      int zone = -1;
      // One digit only, so `01` or `+1` is refused as well as a number past the last zone. This
      // bounds the element index computed below.
      if (zone_key.size() == 1 && zone_key[0] >= '0' && zone_key[0] < '0' + VARNEL_ZONES) {
        zone = zone_key[0] - '0';
      }
      if (zone < 0) fail(node, fmt::format("zone '{}': zones are numbered 0 to 5", zone_key));
      const toml::table &halves = table_of(node, "zone " + zone_key);
      check_keys(halves, {zone_half_names[0], zone_half_names[1]}, "zone " + zone_key);
      for (int half = 0; half < 2; ++half) {
        const toml::node *entries_node = halves.get(zone_half_names[half]);
        if (!entries_node) continue;
        const std::string what = fmt::format("zone {} {}", zone, zone_half_names[half]);
        const toml::table &entries = table_of(*entries_node, what);
        check_keys(entries, entry_names, what);
        for (const auto &[entry_key, value] : entries) {
          // The search has no end test of its own: it stops because check_keys has just shown that
          // entry_key is one of the entry names. Without that check it would run past the table.
          int entry = 0;
          while (entry_key.str() != varnel::zone_entry_names[entry]) ++entry;
          // Each zone takes 16 elements, the second half starting zone_entries_per_half after the
          // first. Entry 3 in the first half of zone 2 is element 2 * 16 + 0 + 3 = 35.
          const uint32_t element = zone * 16 + half * zone_entries_per_half + entry;
          relay.settings.push_back(element_value(
              f, element, value, fmt::format("{} {}", what, varnel::zone_entry_names[entry])));
        }
      }
    }
  }

  // Only inputs that are named get a value or a column here; the others keep their defaults until
  // bind_default_columns looks for a column of the same name.
  void read_inputs(const toml::table &table, relay_definition &relay) const {
    check_keys(table, relay_input_keys(), "[relay.inputs]");
    for (const bit_input_slot &slot : bit_inputs) {
      const char *name = slot.name;
      bit_input *target = &(relay.*slot.input);
      const toml::node *node = table.get(name);
      if (!node) continue;
      // The TOML type decides between constant and column. A bit input takes no number, so `1` is
      // an error where `true` is meant.
      if (node->is_boolean()) {
        target->value = node->as_boolean()->get();
      } else if (node->is_string()) {
        target->column = node->as_string()->get();
      } else {
        fail(*node, fmt::format("{} takes true, false or the name of an input column", name));
      }
    }
    for (const float_input_slot &slot : float_inputs) {
      const char *name = slot.name;
      float_input *target = &(relay.*slot.input);
      const toml::node *node = table.get(name);
      if (!node) continue;
      // A string is a column name even when it looks like a number: \"5\" follows the column
      // called 5, while 5 is a constant.
      if (node->is_string()) {
        target->column = node->as_string()->get();
      } else if (node->is_number()) {
        target->value = toml_float(*node, text, where(*node) + ": " + name);
      } else {
        fail(*node, fmt::format("{} takes a number or the name of an input column", name));
      }
    }
  }

  // Checks names against whole zones and single outputs, but keeps them as written: a zone is not
  // expanded into its outputs, and a name given twice stays twice. An empty list is accepted.
  std::vector<std::string> output_list(const toml::node &node, const std::string &what) const {
    const toml::array *array = node.as_array();
    if (!array) fail(node, what + " takes a list of outputs such as [\"z1_L1E\", \"z2\"]");
    std::vector<std::string> names;
    std::vector<std::string> all;
    for (int z = 0; z < VARNEL_ZONES; ++z) all.push_back("z" + std::to_string(z));
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) all.push_back(output_name(i));
    for (const toml::node &item : *array) {
      const std::string name = string(item, what + " entries");
      bool known = false;
      for (const std::string &a : all) known = known || a == name;
      if (!known) {
        fail(item, fmt::format("{}: no output '{}' (nearest: {}; outputs are z0_L1E .. z5_L31, "
                               "zones z0 .. z5)",
                               what, name, nearest_name(name, all)));
      }
      names.push_back(name);
    }
    return names;
  }

  void read_expect(const toml::table &table, relay_definition &relay) const {
    check_keys(table,
               {"trip", "first_trip_step", "first_trip_ms", "operate", "not_operate", "scheme_trip",
                "scheme_first_trip_ms"},
               "[relay.expect]");
    if (const toml::node *n = table.get("scheme_trip")) {
      if (!n->is_boolean()) fail(*n, "scheme_trip takes true or false");
      relay.expect.scheme_trip = n->as_boolean()->get();
    }
    if (const toml::node *n = table.get("scheme_first_trip_ms")) {
      const toml::array *a = n->as_array();
      if (!a || a->size() != 2 || !a->get(0)->is_number() || !a->get(1)->is_number()) {
        fail(*n, "scheme_first_trip_ms takes a window of times [first, last] in ms");
      }
      relay.expect.scheme_first_trip_ms = {a->get(0)->value<double>().value(),
                                           a->get(1)->value<double>().value()};
    }
    // trip has to be read before the two windows, since each of them is compared with it. An
    // absent trip is an empty optional, which does not equal false, so a window alone raises no
    // contradiction.
    expectations &e = relay.expect;
    if (const toml::node *n = table.get("trip")) {
      if (!n->is_boolean()) fail(*n, "trip takes true or false");
      e.trip = n->as_boolean()->get();
    }
    if (const toml::node *n = table.get("first_trip_step")) {
      const toml::array *a = n->as_array();
      // The size is tested first because get(0) and get(1) are dereferenced right after it. Steps
      // must be integers; `[10, 20.0]` is refused.
      if (!a || a->size() != 2 || !a->get(0)->is_integer() || !a->get(1)->is_integer()) {
        fail(*n, "first_trip_step takes a window of steps [first, last]");
      }
      e.first_trip_step = {a->get(0)->as_integer()->get(), a->get(1)->as_integer()->get()};
      // Both ends belong to the window: [12, 12] asks for exactly step 12 and passes, while [13,
      // 12] is refused.
      if (e.first_trip_step->first > e.first_trip_step->second) {
        fail(*n, "first_trip_step: the window's first step is after its last");
      }
      if (e.trip == false) fail(*n, "first_trip_step contradicts trip = false");
    }
    if (const toml::node *n = table.get("first_trip_ms")) {
      const toml::array *a = n->as_array();
      if (!a || a->size() != 2 || !a->get(0)->is_number() || !a->get(1)->is_number()) {
        fail(*n, "first_trip_ms takes a window of times [first, last] in ms");
      }
      e.first_trip_ms = {a->get(0)->value<double>().value(), a->get(1)->value<double>().value()};
      // Written as a negated <= so that a nan at either end is refused too; a plain > would let it
      // through.
      if (!(e.first_trip_ms->first <= e.first_trip_ms->second)) {
        fail(*n, "first_trip_ms: the window's first time is after its last");
      }
      if (e.trip == false) fail(*n, "first_trip_ms contradicts trip = false");
    }
    if (const toml::node *n = table.get("operate")) e.operate = output_list(*n, "operate");
    if (const toml::node *n = table.get("not_operate")) {
      e.not_operate = output_list(*n, "not_operate");
    }
    // Runs after both lists are read. The names are compared as they were written, and the message
    // carries the relay's name because no single node holds the conflict.
    for (const std::string &name : e.operate) {
      for (const std::string &other : e.not_operate) {
        if (name == other) {
          throw host_error(fmt::format("{}: relay {}: {} is both in operate and in not_operate",
                                       source, relay.name, name));
        }
      }
    }
  }

  // Reads the shared [input] or a relay's own. The table is returned as shared and const, so that
  // several relays can point to one copy of the rows.
  std::shared_ptr<const phasor_table> read_input(const toml::node &node) const {
    const toml::table &table = table_of(node, "input");
    std::string kind = "csv";
    if (const toml::node *k = table.get("kind")) kind = string(*k, "kind");
    auto &kinds = input_kinds();
    const auto found = kinds.find(kind);
    if (found == kinds.end()) {
      std::vector<std::string> names;
      for (const auto &[name, _] : kinds) names.push_back(name);
      fail(node,
           fmt::format("unknown input kind '{}' (nearest: {})", kind, nearest_name(kind, names)));
    }
    // `kind` is handled here and not by the reader, so it is added to the keys that the kind
    // declares.
    if (!found->second.keys.empty()) {
      std::vector<std::string> keys = found->second.keys;
      keys.push_back("kind");
      check_keys(table, keys, fmt::format("a {} input", kind));
    }
    const input_context context{base_dir, where(node) + ": input"};
    // One reader can feed one CSV table, hence the refusal of other kinds and of a second input. A
    // missing or wrongly typed file also gives up here: the plain load then meets the same fault
    // and words the error.
    if (stream) {
      const toml::node *file = table.get("file");
      if (kind != "csv" || *stream || !file || !file->is_string()) throw not_streamed{};
      const std::filesystem::path path = base_dir / utf8_path(file->value<std::string>().value());
      // A pipe can be read once only: were the run to fail, the plain
      // run's second read would see other rows.
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) throw not_streamed{};
      *stream = std::make_unique<csv_block_reader>(path);
      // The columns are known from the header, which is enough to bind inputs and check names; the
      // rows stay in *stream for the run to take.
      return std::make_shared<const phasor_table>((*stream)->header());
    }
    try {
      return std::make_shared<const phasor_table>(found->second.reader(table, context));
    } catch (const host_error &) {
      throw;
    } catch (const std::exception &e) {
      // Other sources report their own errors: say where their table is.
      // Some say already whose they are.
      std::string_view what = e.what();
      // With a kind named abc, an error \"abc input: no data\" loses its prefix here and becomes
      // \"<position>: abc input: no data\", not the same words twice.
      const std::string own = kind + " input: ";
      if (what.substr(0, own.size()) == own) what.remove_prefix(own.size());
      throw host_error(fmt::format("{}: {} input: {}", where(node), kind, what));
    }
  }

  // Builds one relay in a fixed order: creation arguments, settings, inputs, expectations,
  // registered keys, scheme, input table, and last the default columns, which need that table.
  relay_definition read_relay(const toml::table &table,
                              const std::shared_ptr<const phasor_table> &shared_input) const {
    relay_definition relay;
    // Comes before check_keys so that a setting written one level too high is told where it
    // belongs, rather than reported as an unknown key.
    for (const auto &[key, node] : table) {
      const varnel::field *f = find_field(key.str());
      if (f && is_setting(*f)) {
        fail(node, fmt::format("{} is a setting: put it under [relay.settings]", key.str()));
      }
    }
    std::vector<std::string> keys = {"name",           "reach_r",  "reach_x", "angle_deg",
                                     "direction_mode", "settings", "zone",    "inputs",
                                     "input",          "expect",   "scheme"};
    // Has to be settled before the creation arguments are read: it decides whether a missing one
    // is an error. One that is given is still read, even beside a key that supplies creation.
    bool creation_supplied = false;
    for (const relay_key &k : relay_keys()) {
      keys.push_back(k.key);
      creation_supplied = creation_supplied || (k.supplies_creation && table.contains(k.key));
    }
    check_keys(table, keys, "[[relay]]");
    const toml::node *name = table.get("name");
    if (!name) fail(table, "a relay needs a name");
    relay.name = string(*name, "name");
    if (relay.name.empty() || relay.name.find_first_of(",\"\n") != std::string::npos) {
      fail(*name, "a relay name must be non-empty, without commas or quotes");
    }
    // Pairs each key with the member it fills, so that the three share one rule. With creation
    // supplied, a missing key leaves its member untouched for the registered reader to fill.
    const std::pair<const char *, double *> arguments[] = {
        {"reach_r", &relay.reach_r}, {"reach_x", &relay.reach_x}, {"angle_deg", &relay.angle_deg}};
    for (const auto &[key, target] : arguments) {
      const toml::node *n = table.get(key);
      if (!n && creation_supplied) continue;
      if (!n) fail(table, fmt::format("relay {} needs {}", relay.name, key));
      *target = number(*n, key);
    }
    const toml::node *mode = table.get("direction_mode");
    if (!mode && !creation_supplied) {
      fail(table, fmt::format("relay {} needs direction_mode", relay.name));
    }
    if (mode) {
      const int64_t m = integer(*mode, "direction_mode");
      // Checked in 64 bits before the cast: 2147483648 would otherwise not keep its value as an
      // int32_t.
      if (m < INT32_MIN || m > INT32_MAX) fail(*mode, "direction_mode does not fit i32");
      relay.direction_mode = static_cast<int32_t>(m);
    }
    if (const toml::node *n = table.get("settings")) {
      read_settings(table_of(*n, "settings"), relay);
    }
    if (const toml::node *n = table.get("zone")) read_zones(table_of(*n, "zone"), relay);
    const toml::node *inputs = table.get("inputs");
    if (inputs) read_inputs(table_of(*inputs, "inputs"), relay);
    if (const toml::node *n = table.get("expect")) read_expect(table_of(*n, "expect"), relay);
    for (const relay_key &k : relay_keys()) {
      if (const toml::node *n = table.get(k.key)) {
        // Runs after the relay's own keys are stored, so a reader sees them and may change them,
        // but before relay.input is set. The text and the table belong to the parse in progress: a
        // reader must copy what it wants to keep.
        k.reader(*n, relay, {where(*n), text, base_dir, &table});
      }
    }
    if (const toml::node *n = table.get("scheme")) {
      const toml::table &scheme = table_of(*n, "scheme");
      check_keys(scheme, {"t1", "t2", "t3", "t4", "t5"}, "[relay.scheme]");
      for (const auto &[key, value] : scheme) {
        const double ms = number(value, std::string(key.str()));
        // The negated comparison refuses nan as well as negative times, and isfinite refuses inf.
        // Zero is allowed.
        if (!(ms >= 0.0) || !std::isfinite(ms))
          fail(value, std::string(key.str()) + " must be >= 0 ms");
        // The digit of the key becomes the timer's number: `t3 = 400` gives the pair (3, 400.0).
        // check_keys has limited the keys to t1 to t5, so the second character is a digit.
        relay.scheme.emplace_back(key.str()[1] - '0', ms);
      }
      std::sort(relay.scheme.begin(), relay.scheme.end());
    }
    if (const toml::node *n = table.get("input")) {
      // A streamed run steps its relays on the rows of one reader, so a relay with an input of its
      // own sends the scenario back to the plain load.
      if (stream) throw not_streamed{};
      relay.input = read_input(*n);
    } else {
      relay.input = shared_input;
    }
    if (!relay.input) {
      fail(table, fmt::format("relay {} has no input: add an [input] section", relay.name));
    }
    // Must follow the choice of the input, whose columns it searches, and read_inputs, whose
    // explicit choices it respects.
    bind_default_columns(relay, inputs ? inputs->as_table() : nullptr);
    return relay;
  }
};

}  // namespace

std::vector<std::string> relay_input_keys() {
  std::vector<std::string> keys;
  for (const bit_input_slot &slot : bit_inputs) keys.emplace_back(slot.name);
  for (const float_input_slot &slot : float_inputs) keys.emplace_back(slot.name);
  return keys;
}

// A key registered again is replaced in place: it keeps its turn among the readers, and no key
// runs twice on a relay.
void add_relay_key(const std::string &key, bool supplies_creation, relay_key_reader reader) {
  for (relay_key &k : relay_keys()) {
    if (k.key == key) {
      k = {key, supplies_creation, std::move(reader)};
      return;
    }
  }
  relay_keys().push_back({key, supplies_creation, std::move(reader)});
}

void add_input_kind(const std::string &kind, std::vector<std::string> keys, input_reader reader) {
  input_kinds()[kind] = input_kind{std::move(keys), std::move(reader)};
}

// Gives source:line:column, such as run.toml:3:9, or the source alone for a node without a
// position, for instance one built in code rather than parsed.
std::string toml_where(const std::string &source, const toml::node &node) {
  const toml::source_position p = node.source().begin;
  if (!p) return source;
  return fmt::format("{}:{}:{}", source, p.line, p.column);
}

// Rounds decimal text straight to float. Going through double can differ: 1.00000005960464477540
// becomes exactly 1 + 2^-24 as a double, a tie that then rounds to 1.0f, while the digits
// themselves lie above the tie and give the next float up. When the digits cannot be found in text
// or do not match the node, the double is converted instead.
float toml_float(const toml::node &node, std::string_view text, const std::string &where) {
  if (node.is_integer()) return static_cast<float>(node.as_integer()->get());
  if (!node.is_floating_point()) throw host_error(where + " must be a number");
  const double value = node.as_floating_point()->get();
  // The number's own digits, so that it rounds once, straight to float.
  const toml::source_region &region = node.source();
  if (region.begin && region.end && region.begin.line == region.end.line) {
    std::size_t line_start = 0;
    for (toml::source_index line = 1; line < region.begin.line && line_start < text.size();
         ++line) {
      line_start = text.find('\n', line_start);
      line_start = line_start == std::string_view::npos ? text.size() : line_start + 1;
    }
    const std::size_t first = line_start + region.begin.column - 1;
    const std::size_t last = line_start + region.end.column - 1;
    if (last <= text.size() && first < last) {
      std::string digits;
      for (char c : text.substr(first, last - first)) {
        // TOML allows 1_000.5, which the number parsers do not read, so the separators are dropped
        // first.
        if (c != '_') digits += c;
      }
      float f = 0.0f;
      const parse_status status = parse_float(digits, &f);
      // The text must be this node's: it reads as the same double.
      double check = 0.0;
      // from_chars takes a minus sign but no plus, while TOML allows both.
      const char *begin = digits.data() + (digits[0] == '+' ? 1 : 0);
      const auto [end, ec] = std::from_chars(begin, digits.data() + digits.size(), check);
      // nan equals nothing, itself included, so it needs a comparison of its own to count as the
      // same value.
      const bool same = ec == std::errc() && end == digits.data() + digits.size() &&
                        (check == value || (std::isnan(check) && std::isnan(value)));
      if (same && status == parse_status::ok) return f;
      if (same && status == parse_status::out_of_range) {
        throw host_error(fmt::format("{}: {} is out of the float range", where, digits));
      }
    }
  }
  // Reached when the digits were not used. The cast of a finite double beyond FLT_MAX has no
  // defined result, so it is refused; inf and nan pass and stay what they are.
  if (std::isfinite(value) && std::fabs(value) > static_cast<double>(FLT_MAX)) {
    throw host_error(fmt::format("{}: {} is out of the float range", where, value));
  }
  return static_cast<float>(value);
}

namespace {

// Declared ahead because parse_scenario ends with it. with_rows is false for a streamed run, whose
// rows have not been read yet.
void check_inputs(const scenario &s, bool with_rows);

// stream: set for a streamed run (see load_streamed_scenario).
scenario parse_scenario(std::string_view text, const std::string &source,
                        const std::filesystem::path &base_dir,
                        std::unique_ptr<csv_block_reader> *stream) {
  const toml::table root = parse_toml(text, source);
  const reader r{source, text, base_dir, stream};
  r.check_keys(root, {"description", "step_seconds", "frequency_hz", "input", "relay"},
               "the scenario");
  scenario s;
  s.source = source;
  if (const toml::node *n = root.get("description")) s.description = r.string(*n, "description");
  if (const toml::node *n = root.get("step_seconds")) {
    s.step_seconds = r.number(*n, "step_seconds");
    // The negated comparison refuses nan along with zero and negative values.
    if (!(*s.step_seconds > 0.0)) r.fail(*n, "step_seconds must be positive");
  }
  if (const toml::node *n = root.get("frequency_hz")) {
    s.frequency_hz = r.number(*n, "frequency_hz");
    if (!(*s.frequency_hz > 0.0)) r.fail(*n, "frequency_hz must be positive");
  }
  std::shared_ptr<const phasor_table> shared_input;
  // Read before the relays, which receive this pointer. A scenario whose relays bring their own
  // inputs may leave it out.
  if (const toml::node *n = root.get("input")) shared_input = r.read_input(*n);
  const toml::node *relays = root.get("relay");
  if (!relays) throw host_error(source + ": no relay: add a [[relay]] section");
  const toml::array *array = relays->as_array();
  if (!array || !array->is_array_of_tables()) r.fail(*relays, "relay must be [[relay]] sections");
  for (const toml::node &node : *array) {
    relay_definition relay = r.read_relay(*node.as_table(), shared_input);
    // Compares with the relays already accepted, so the error points at the later of two relays
    // with one name.
    for (const relay_definition &other : s.relays) {
      if (other.name == relay.name) r.fail(node, "a second relay named " + relay.name);
    }
    // Times in ms can be turned into steps only with a step length, a root key, so these rules are
    // checked here and not in read_relay, which does not see the scenario.
    if (relay.expect.first_trip_ms && !s.step_seconds) {
      r.fail(node, "relay " + relay.name + ": first_trip_ms needs step_seconds");
    }
    if (!relay.scheme.empty() && !s.step_seconds) {
      r.fail(node, "relay " + relay.name + ": a scheme's timers in ms need step_seconds");
    }
    if ((relay.expect.scheme_trip || relay.expect.scheme_first_trip_ms) && relay.scheme.empty()) {
      r.fail(node, "relay " + relay.name + ": scheme expectations need a [relay.scheme]");
    }
    s.relays.push_back(std::move(relay));
  }
  check_inputs(s, !stream);
  return s;
}

std::string read_scenario_text(const std::filesystem::path &file) {
  // Binary mode keeps the bytes as they are in the file, so the positions found by the TOML parser
  // refer to this same text. An empty file gives an empty string.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw host_error(cannot_open(file, errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

scenario parse_scenario(std::string_view text, const std::string &source,
                        const std::filesystem::path &base_dir) {
  return parse_scenario(text, source, base_dir, nullptr);
}

relay_definition parse_relay(const toml::table &table, std::string_view text,
                             const std::string &source, const std::filesystem::path &base_dir,
                             const std::shared_ptr<const phasor_table> &input) {
  // No stream is set, so a relay parsed this way may name its own input; otherwise it takes the
  // one passed in, and a null one is an error.
  return reader{source, text, base_dir}.read_relay(table, input);
}

scenario load_scenario(const std::filesystem::path &file) {
  const std::string text = read_scenario_text(file);
  return parse_scenario(text, file.string(), file.parent_path());
}

// Gives nullopt both for a scenario that is wrong and for one that cannot be streamed; the caller
// turns to load_scenario, which reports the error or loads it whole. Exceptions of other types
// pass through.
std::optional<streamed_scenario> load_streamed_scenario(const std::filesystem::path &file) {
  try {
    const std::string text = read_scenario_text(file);
    streamed_scenario streamed;
    streamed.s = parse_scenario(text, file.string(), file.parent_path(), &streamed.rows);
    if (!streamed.rows) return std::nullopt;
    return streamed;
  } catch (const host_error &) {
    return std::nullopt;
  } catch (const not_streamed &) {
    return std::nullopt;
  }
}

void check_inputs(const scenario &s) {
  check_inputs(s, true);
}

namespace {

// Without rows, what the columns alone decide.
void check_inputs(const scenario &s, bool with_rows) {
  // Also what makes the later uses of relays.front() valid.
  if (s.relays.empty()) throw host_error(s.source + ": no relay");
  // Columns every input needs, columns it may carry for information, and
  // the columns that relays follow: anything else is most likely a typo.
  // A sweep checks every point's run: the names are views of names that
  // outlive the check, and the columns found are marked by their index.
  struct table_use {
    // Identifies the table by address, so relays sharing an input share one entry, and a column
    // followed by one of them counts as used for the rest. The relays keep the tables alive.
    const phasor_table *table;
    std::vector<std::string_view> names;
    std::vector<char> found;  // by column index
  };
  std::vector<table_use> used;
  for (const relay_definition &relay : s.relays) {
    auto table = std::find_if(used.begin(), used.end(),
                              [&](const table_use &u) { return u.table == relay.input.get(); });
    if (table == used.end()) {
      table = used.insert(used.end(), {relay.input.get(), {}, {}});
      table->found.assign(relay.input->columns.size(), 0);
    }
    std::vector<std::string_view> &columns = table->names;
    const auto mark = [&](int c) {
      if (c >= 0) table->found[static_cast<std::size_t>(c)] = 1;
    };
    // step and time may be missing: column then gives a negative index, which mark ignores. The
    // phasor columns below are required.
    columns.insert(columns.end(), {"step", "time"});
    mark(relay.input->column("step"));
    mark(relay.input->column("time"));
    for (const char *name : phasor_columns) {
      const int c = relay.input->column(name);
      if (c < 0) {
        throw host_error(
            fmt::format("{}: no column {} (relay {})", relay.input->source, name, relay.name));
      }
      mark(c);
      columns.push_back(name);
    }
    for (const bit_input_slot &slot : bit_inputs) {
      const bit_input *bit = &(relay.*slot.input);
      if (bit->column.empty()) continue;
      const int c = relay.input->column(bit->column);
      if (c < 0) {
        throw host_error(fmt::format("{}: no column {} for relay {}'s bit input",
                                     relay.input->source, bit->column, relay.name));
      }
      mark(c);
      columns.push_back(bit->column);
      // Values other than 0 and 1 are refused, nan among them. The message counts steps from 1, so
      // row 0 is step 1. A streamed run makes the same test batch by batch.
      for (std::size_t row = 0; with_rows && row < relay.input->rows(); ++row) {
        const float v = relay.input->at(row, c);
        if (v != 0.0f && v != 1.0f) {
          throw host_error(fmt::format("{}: step {}: column {} holds {}; a bit input takes 0 or 1",
                                       relay.input->source, row + 1, bit->column, format_float(v)));
        }
      }
    }
    for (const float_input_slot &slot : float_inputs) {
      const float_input *f = &(relay.*slot.input);
      if (f->column.empty()) continue;
      const int c = relay.input->column(f->column);
      if (c < 0) {
        throw host_error(fmt::format("{}: no column {} for relay {}", relay.input->source,
                                     f->column, relay.name));
      }
      mark(c);
      columns.push_back(f->column);
    }
    if (with_rows && relay.input->rows() == 0) {
      throw host_error(relay.input->source + ": no rows of data");
    }
    // Comparing with the first relay is enough to make the lengths equal throughout, which lets
    // the relays step together and lets the product below use one row count.
    if (relay.input->rows() != s.relays.front().input->rows()) {
      throw host_error(fmt::format("relay {} has {} steps of input, relay {} has {}", relay.name,
                                   relay.input->rows(), s.relays.front().name,
                                   s.relays.front().input->rows()));
    }
  }
  // Multiplied as doubles, since the product of two large counts could wrap around in integers and
  // slip under the limit.
  const double relay_steps =
      static_cast<double>(s.relays.size()) * static_cast<double>(s.relays.front().input->rows());
  if (relay_steps > static_cast<double>(max_relay_steps)) {
    throw host_error(fmt::format("{}: {} relays of {} steps each, more than {} relay steps",
                                 s.source, s.relays.size(), s.relays.front().input->rows(),
                                 max_relay_steps));
  }
  // Runs after the loop over the relays, because a column unused by one relay may be followed by a
  // later one. A column named like an input is refused too when the relays on that table all set
  // that input otherwise.
  for (table_use &u : used) {
    for (std::size_t c = 0; c < u.table->columns.size(); ++c) {
      const std::string &column = u.table->columns[c];
      if (u.found[c]) continue;
      // A second column of a name in use is in use too.
      std::vector<std::string_view> &columns = u.names;
      // Sorted only once an unmarked column turns up, so the usual table costs no string
      // comparisons here. The binary search needs the order, and the duplicates come from relays
      // that share the table.
      std::sort(columns.begin(), columns.end());
      columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
      if (std::binary_search(columns.begin(), columns.end(), std::string_view(column))) continue;
      const phasor_table *table = u.table;
      std::vector<std::string> known(columns.begin(), columns.end());
      // The optional input names are added for the suggestion only: a misspelt one can then be
      // matched to the name that would have been bound by default.
      for (const std::string &optional : relay_input_keys()) known.push_back(optional);
      throw host_error(fmt::format("{}: column {} is not used by any relay (nearest: {})",
                                   table->source, column, nearest_name(column, known)));
    }
  }
}

}  // namespace

}  // namespace varnel_host
