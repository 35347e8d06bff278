#include "host/fault/fault_toml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace varnel_host {
namespace {

constexpr std::string_view kKeys[] = {"zs1",
                                      "zs0",
                                      "zr1",
                                      "zr0",
                                      "z1",
                                      "z0",
                                      "length",
                                      "es",
                                      "er",
                                      "load_angle",
                                      "current_reference",
                                      "type",
                                      "location",
                                      "direction",
                                      "r_fault",
                                      "r_earth",
                                      "prefault_steps",
                                      "fault_steps",
                                      "postfault_steps"};

size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string nearest_key(std::string_view name) {
  // The distance costs name x key steps; no key is this long.
  name = name.substr(0, 64);
  std::string_view best;
  size_t best_distance = std::numeric_limits<size_t>::max();
  for (std::string_view k : kKeys) {
    const size_t d = edit_distance(name, k);
    if (d < best_distance) best_distance = d, best = k;
  }
  return std::string(best);
}

std::string where(std::string_view key, const toml::node &node, const char *prefix = "") {
  std::string s = "fault input: " + std::string(prefix) + "'" + std::string(key) + "'";
  const auto line = node.source().begin.line;
  if (line > 0) s += " (line " + std::to_string(line) + ")";
  return s;
}

[[noreturn]] void fail(std::string_view key, const toml::node &node, const std::string &what) {
  throw std::runtime_error(where(key, node) + ": " + what);
}

double number(std::string_view key, const toml::node &node) {
  if (!node.is_number()) fail(key, node, "expected a number");
  const double v = *node.value<double>();
  if (!std::isfinite(v)) fail(key, node, "must be a finite number");
  return v;
}

double non_negative(std::string_view key, const toml::node &node) {
  const double v = number(key, node);
  if (v < 0) fail(key, node, "must not be negative");
  return v;
}

complex_d complex_value(std::string_view key, const toml::node &node) {
  const toml::array *a = node.as_array();
  if (a == nullptr || a->size() != 2 || !(*a)[0].is_number() || !(*a)[1].is_number())
    fail(key, node, "expected [re, im], an array of two numbers");
  const double re = *(*a)[0].value<double>();
  const double im = *(*a)[1].value<double>();
  if (!std::isfinite(re) || !std::isfinite(im)) fail(key, node, "must be finite numbers");
  return {re, im};
}

int steps(std::string_view key, const toml::node &node) {
  const auto *i = node.as_integer();
  if (i == nullptr) fail(key, node, "expected an integer");
  const int64_t v = i->get();
  if (v < 0 || v > std::numeric_limits<int>::max()) fail(key, node, "must lie in 0 to 2147483647");
  return static_cast<int>(v);
}

std::string_view text(std::string_view key, const toml::node &node) {
  const auto *s = node.as_string();
  if (s == nullptr) fail(key, node, "expected a string");
  return s->get();
}

// Values each valid on their own that describe no power system: refused
// here, before they reach the generator as a silent division by zero or a
// fault so far out that nothing measures it.
void check_plausible(const toml::table &table, const fault_input &in) {
  const auto reject = [&](const char *key, const std::string &what) {
    const toml::node *node = table.get(key);
    if (node) fail(key, *node, what);
    throw std::runtime_error(std::string("fault input: '") + key + "': " + what);
  };
  if (in.system.z1 == complex_d(0.0, 0.0)) {
    reject("z1", "a line of zero impedance puts every fault at the relay's bus");
  }
  if (!(in.system.es > 0.0)) reject("es", "the EMF of source S must be positive");
  if (!(in.system.er > 0.0)) reject("er", "the EMF of source R must be positive");
  if (in.fault.location > max_location) {
    reject("location", fmt::format("{:g} % lies more than {:g} line lengths away",
                                   in.fault.location * 100.0, max_location));
  }
}

}  // namespace

fault_input read_fault_input(const toml::table &table,
                             const std::vector<std::string_view> &other_keys) {
  fault_input in;
  bool have_type = false, have_location = false;
  for (auto &&[k, node] : table) {
    const std::string_view key = k.str();
    if (key == "zs1") {
      in.system.zs1 = complex_value(key, node);
    } else if (key == "zs0") {
      in.system.zs0 = complex_value(key, node);
    } else if (key == "zr1") {
      in.system.zr1 = complex_value(key, node);
    } else if (key == "zr0") {
      in.system.zr0 = complex_value(key, node);
    } else if (key == "z1") {
      in.system.z1 = complex_value(key, node);
    } else if (key == "z0") {
      in.system.z0 = complex_value(key, node);
    } else if (key == "length") {
      in.system.length = number(key, node);
      if (!(in.system.length > 0)) fail(key, node, "must be positive");
    } else if (key == "es") {
      in.system.es = number(key, node);
    } else if (key == "er") {
      in.system.er = number(key, node);
    } else if (key == "load_angle") {
      in.system.load_angle = number(key, node);
    } else if (key == "current_reference") {
      const std::string_view v = text(key, node);
      if (v == "bus_to_line")
        in.system.reference = current_reference::bus_to_line;
      else if (v == "line_to_bus")
        in.system.reference = current_reference::line_to_bus;
      else
        fail(key, node,
             "expected \"bus_to_line\" or \"line_to_bus\", not \"" + std::string(v) + "\"");
    } else if (key == "type") {
      const std::string_view v = text(key, node);
      const auto t = parse_fault_type(v);
      if (!t)
        fail(key, node,
             "unknown fault type \"" + std::string(v) +
                 "\"; expected one of L1E L2E L3E L12 L23 L31 L12E L23E L31E L123");
      in.fault.type = *t;
      have_type = true;
    } else if (key == "location") {
      // Per cent in the file, a fraction in the generator.
      in.fault.location = non_negative(key, node) / 100.0;
      have_location = true;
    } else if (key == "direction") {
      const std::string_view v = text(key, node);
      if (v == "forward")
        in.fault.reverse = false;
      else if (v == "reverse")
        in.fault.reverse = true;
      else
        fail(key, node, "expected \"forward\" or \"reverse\", not \"" + std::string(v) + "\"");
    } else if (key == "r_fault") {
      in.fault.r_fault = non_negative(key, node);
    } else if (key == "r_earth") {
      in.fault.r_earth = non_negative(key, node);
    } else if (key == "prefault_steps") {
      in.profile.prefault_steps = steps(key, node);
    } else if (key == "fault_steps") {
      in.profile.fault_steps = steps(key, node);
    } else if (key == "postfault_steps") {
      in.profile.postfault_steps = steps(key, node);
    } else if (std::find(other_keys.begin(), other_keys.end(), key) == other_keys.end()) {
      throw std::runtime_error(where(key, node, "unknown key ") + "; did you mean '" +
                               nearest_key(key) + "'?");
    }
  }
  const auto missing = [&](const char *key) {
    std::string s = std::string("fault input: missing key '") + key + "'";
    const auto line = table.source().begin.line;
    if (line > 0) s += " in the table at line " + std::to_string(line);
    throw std::runtime_error(s);
  };
  if (!have_type) missing("type");
  if (!have_location) missing("location");
  const time_profile &t = in.profile;
  const long long total =
      static_cast<long long>(t.prefault_steps) + t.fault_steps + t.postfault_steps;
  if (total > max_profile_steps) {
    std::string s =
        "fault input: prefault_steps + fault_steps + postfault_steps = " + std::to_string(total) +
        ", more than " + std::to_string(max_profile_steps);
    const auto line = table.source().begin.line;
    if (line > 0) s += " in the table at line " + std::to_string(line);
    throw std::runtime_error(s);
  }
  check_plausible(table, in);
  return in;
}

std::string fault_keys_help() {
  const fault_input d;
  const auto z = [](complex_d c) { return fmt::format("[{}, {}]", c.real(), c.imag()); };
  const fault_system &s = d.system;
  return fmt::format(
      "  type = \"L1E\"           L1E L2E L3E L12 L23 L31 L12E L23E L31E L123 (any case)\n"
      "  location = 50.0        per cent of the line from the relay (0 to {:g})\n"
      "  direction = \"forward\"  or \"reverse\" (behind the relay)\n"
      "  r_fault = {}  r_earth = {}   fault and earth resistance, pu\n"
      "  zs1 = {}  zs0 = {}   source S impedances, pu\n"
      "  zr1 = {}  zr0 = {}     source R impedances, pu\n"
      "  z1 = {}  z0 = {}   line, pu per unit length\n"
      "  length = {}  es = {}  er = {}  load_angle = {}   (degrees, R lagging S)\n"
      "  current_reference = \"bus_to_line\"   or \"line_to_bus\"\n"
      "  prefault_steps = {}  fault_steps = {}  postfault_steps = {}\n",
      max_location * 100.0, d.fault.r_fault, d.fault.r_earth, z(s.zs1), z(s.zs0), z(s.zr1),
      z(s.zr0), z(s.z1), z(s.z0), s.length, s.es, s.er, s.load_angle, d.profile.prefault_steps,
      d.profile.fault_steps, d.profile.postfault_steps);
}

}  // namespace varnel_host
