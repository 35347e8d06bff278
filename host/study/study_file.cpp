/*
 * Turns the TOML text of a study into the pieces a sweep or search works with: the parsed root,
 * the relay, the fault base and its axes. The text is parsed into a study_file first; the readers
 * then take nodes from its root and report errors through fail, so that a message carries the
 * node's place in the source. The [fault] table is split: read_fault_base reads what is left once
 * the swept keys are out, while read_axis and read_names read those keys from the untouched root.
 */
#include "host/study/study_file.h"
#include "host/maths.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/phasor_table.h"
#include "host/numbers.h"
#include "host/toml_text.h"

namespace varnel_host {

// Does not return. Callers rely on this: they use a pointer or value right after the check that
// calls fail, with no else branch.
void study_file::fail(const toml::node &node, const std::string &message) const {
  throw host_error(where(node) + ": " + message);
}

study_file parse_study_file(std::string text, const std::string &source,
                            const std::filesystem::path &base_dir) {
  study_file f;
  f.source = source;
  f.text = std::move(text);
  f.base_dir = base_dir;
  // Parses f.text, not text, which the move above has emptied of its content.
  f.root = parse_toml(f.text, source);
  return f;
}

study_file load_study_file(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  // errno is read straight after the failed open, before another library call can overwrite it.
  if (!in) throw host_error(cannot_open(file, errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parse_study_file(buffer.str(), file.string(), file.parent_path());
}

// Looks at the keys of table itself, not of tables inside it, and throws at the first unknown one.
void check_study_keys(const study_file &f, const toml::table &table,
                      const std::vector<std::string> &allowed, const std::string &what) {
  for (const auto &[key, node] : table) {
    const std::string name(key.str());
    bool known = false;
    for (const std::string &a : allowed) known = known || a == name;
    if (known) continue;
    f.fail(node, fmt::format("unknown key '{}' in {} (nearest: {})", name, what,
                             nearest_name(name, allowed)));
  }
}

// Going through read_axis lets a list of one number or a range holding one value pass too, and
// non-finite values are already refused there. An absent key gives nullopt rather than an error,
// so the caller decides whether it needs the step length.
std::optional<double> read_step_seconds(const study_file &f) {
  const toml::node *n = f.root.get("step_seconds");
  if (!n) return std::nullopt;
  const std::vector<double> v = read_axis(f, *n, "step_seconds");
  if (v.size() != 1 || !(v[0] > 0.0)) f.fail(*n, "step_seconds must be one positive number");
  return v[0];
}

relay_definition read_study_relay(const study_file &f) {
  const toml::node *relays = f.root.get("relay");
  if (!relays) throw host_error(f.source + ": no relay: add a [[relay]] section");
  const toml::array *array = relays->as_array();
  if (!array || !array->is_array_of_tables()) f.fail(*relays, "relay must be a [[relay]] section");
  if (array->size() != 1) f.fail(*relays, "a study has exactly one [[relay]]");
  // front() and the dereference rest on the two checks above: there is one element and it is a
  // table.
  const toml::table &table = *array->front().as_table();
  for (const char *key : {"input", "expect"}) {
    if (const toml::node *n = table.get(key)) {
      f.fail(*n, fmt::format("a study relay takes no {}: the study makes its input and "
                             "reports what it did",
                             key));
    }
  }
  // Stands in for the input each point generates: the twelve phasor columns.
  phasor_table columns;
  columns.source = f.source;
  columns.columns.assign(std::begin(phasor_columns), std::end(phasor_columns));
  return parse_relay(table, f.text, f.source, f.base_dir,
                     std::make_shared<const phasor_table>(std::move(columns)));
}

fault_input read_fault_base(const study_file &f, const std::vector<std::string> &swept) {
  toml::table table;
  const toml::node *node = f.root.get("fault");
  if (node) {
    if (!node->is_table()) f.fail(*node, "fault must be a table");
    table = *node->as_table();
  }
  // Works on the copy, so f.root keeps the swept keys for the caller. The erase comes before the
  // placeholders: a swept type is a list at this point, and insert would leave it in place.
  for (const std::string &key : swept) table.erase(key);
  if (!table.contains("type")) table.insert("type", "L1E");
  if (!table.contains("location")) table.insert("location", 50.0);
  try {
    // An error thrown in this block, the one below included, is caught at its end and gets the
    // place of the [fault] table, or just the source name where the file has no such table.
    fault_input in = read_fault_input(table);
    // A study moves one fault; it would drop later segments and a CT.
    if (!in.later.empty() || in.ct)
      throw std::runtime_error("a study takes single faults: no [[segments]], no [ct]");
    return in;
  } catch (const std::exception &e) {
    throw host_error(fmt::format("{}: [fault]: {}", node ? f.where(*node) : f.source, e.what()));
  }
}

std::vector<double> read_axis(const study_file &f, const toml::node &node,
                              const std::string &what) {
  const auto number = [&](const toml::node &n) {
    double v = 0.0;
    if (n.is_integer()) {
      v = static_cast<double>(n.as_integer()->get());
    } else if (n.is_floating_point()) {
      v = n.as_floating_point()->get();
    } else {
      f.fail(n, what + " must be a number, a list of numbers or {from, to, step}");
    }
    if (!std::isfinite(v)) f.fail(n, what + " must be finite");
    return v;
  };
  std::vector<double> values;
  if (const toml::array *a = node.as_array()) {
    if (a->empty()) f.fail(node, what + " lists no value");
    for (const toml::node &n : *a) values.push_back(number(n));
  } else if (const toml::table *t = node.as_table()) {
    check_study_keys(f, *t, {"from", "to", "step"}, what);
    for (const char *key : {"from", "to", "step"}) {
      if (!t->contains(key)) f.fail(node, fmt::format("{} needs {}", what, key));
    }
    const double from = number(*t->get("from")), to = number(*t->get("to")),
                 step = number(*t->get("step"));
    if (!(step > 0.0)) f.fail(*t->get("step"), what + ": step must be positive");
    if (to < from) f.fail(*t->get("to"), what + ": to lies below from");
    // The index of the last value. The small addition makes up for rounding: 0.3 / 0.1 is
    // 2.9999999999999996, which floor alone would turn into 2 and so lose the end value 0.3. A
    // range that misses its end stops short of it: 0 to 10 by 4 gives 0, 4, 8.
    const double count = std::floor((to - from) / step + 1e-6);
    // Tested before the loop fills memory; a difference that overflows to infinity is caught here
    // as well.
    if (count > 1e7) f.fail(node, what + ": more than ten million values");
    // Each value from the start, not by summing steps, and to 12 digits, so
    // that 0.1 steps give 0.3 (as written in a file), not 0.30000000000000004;
    // strtod, as stod throws for a subnormal value.
    for (double k = 0; k <= count; ++k) {
      values.push_back(std::strtod(fmt::format("{:.12g}", from + k * step).c_str(), nullptr));
    }
  } else {
    values.push_back(number(node));
  }
  return values;
}

// Keeps order and duplicates and does not check the names against a list; that is left to the
// caller.
std::vector<std::string> read_names(const study_file &f, const toml::node &node,
                                    const std::string &what) {
  std::vector<std::string> names;
  const auto name = [&](const toml::node &n) {
    if (!n.is_string()) f.fail(n, what + " must be a string or a list of strings");
    names.push_back(n.as_string()->get());
  };
  if (const toml::array *a = node.as_array()) {
    if (a->empty()) f.fail(node, what + " lists no value");
    for (const toml::node &n : *a) name(n);
  } else {
    name(node);
  }
  return names;
}

// For example, |zs1| 5 with z1 0.5 and length 20 gives 5 / 10 = 0.5.
double sir_of(const fault_system &system) {
  return maths::abs(system.zs1) / maths::abs(system.z1 * system.length);
}

void apply_sir(fault_system &system, double sir) {
  apply_sir(system, sir, sir_of(system));
}

// The factor is real, so the angles of both impedances stay as they are. With present 0.5 and sir
// 2, both are multiplied by 4. present must not be zero, and a sir of 0 leaves a source that
// cannot be scaled back up.
void apply_sir(fault_system &system, double sir, double present) {
  const double k = sir / present;
  system.zs1 *= k;
  system.zs0 *= k;
}

}  // namespace varnel_host
