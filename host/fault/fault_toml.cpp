#include "host/fault/fault_toml.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/numbers.h"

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
                                      "postfault_steps",
                                      "reverse_clearing",
                                      "segments",
                                      "ct"};

constexpr std::string_view kSegmentKeys[] = {"start_step", "type",    "location",
                                             "direction",  "r_fault", "r_earth"};
constexpr std::string_view kCtKeys[] = {"ratio",    "burden_r",  "burden_x",  "saturation_voltage",
                                        "exponent", "remanence", "saturation"};

template <size_t N = std::size(kKeys)>
std::string nearest_key(std::string_view name, const std::string_view (&keys)[N] = kKeys) {
  const std::vector<std::string> candidates(std::begin(keys), std::end(keys));
  return nearest_name(name, candidates);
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

// A later segment's table; `before` gives the defaults.
fault_segment read_segment(const toml::table &t, const fault_case &before, int previous_start) {
  fault_segment seg;
  fault_case f = before;
  bool have_start = false, have_type = false, none = false;
  for (auto &&[k, node] : t) {
    const std::string_view key = k.str();
    if (key == "start_step") {
      seg.start_step = steps(key, node);
      if (seg.start_step <= previous_start)
        fail(key, node,
             "must come after the segment before (step " + std::to_string(previous_start) + ")");
      have_start = true;
    } else if (key == "type") {
      const std::string_view v = text(key, node);
      const auto type = parse_fault_type(v);
      if (v == "none" || v == "NONE") {
        none = true;
      } else if (!type) {
        fail(key, node,
             "unknown fault type \"" + std::string(v) +
                 "\"; expected one of L1E L2E L3E L12 L23 L31 L12E L23E L31E L123, or none");
      } else {
        f.type = *type;
      }
      have_type = true;
    } else if (key == "location") {
      f.location = non_negative(key, node) / 100.0;
    } else if (key == "direction") {
      const std::string_view v = text(key, node);
      if (v != "forward" && v != "reverse")
        fail(key, node, "expected \"forward\" or \"reverse\", not \"" + std::string(v) + "\"");
      f.reverse = v == "reverse";
    } else if (key == "r_fault") {
      f.r_fault = non_negative(key, node);
    } else if (key == "r_earth") {
      f.r_earth = non_negative(key, node);
    } else {
      throw std::runtime_error(where(key, node, "unknown key segments.") + "; did you mean '" +
                               nearest_key(key, kSegmentKeys) + "'?");
    }
  }
  const auto missing = [&](const char *key) {
    std::string s = std::string("fault input: a segment misses key '") + key + "'";
    const auto line = t.source().begin.line;
    if (line > 0) s += " (line " + std::to_string(line) + ")";
    throw std::runtime_error(s);
  };
  if (!have_start) missing("start_step");
  if (!have_type) missing("type");
  if (!none) seg.fault = f;
  return seg;
}

ct_model read_ct(const toml::table &t) {
  ct_model ct;
  for (auto &&[k, node] : t) {
    const std::string_view key = k.str();
    // A lambda may not capture a structured binding before C++20.
    const toml::node &value = node;
    const auto positive = [&]() {
      const double v = number(key, value);
      if (!(v > 0)) fail(key, value, "must be positive");
      return v;
    };
    if (key == "ratio") {
      ct.ratio = positive();
    } else if (key == "burden_r") {
      ct.burden_r = non_negative(key, node);
    } else if (key == "burden_x") {
      ct.burden_x = non_negative(key, node);
    } else if (key == "saturation_voltage") {
      ct.saturation_voltage = positive();
    } else if (key == "exponent") {
      ct.exponent = positive();
    } else if (key == "remanence") {
      const auto fraction = [&](const toml::node &n) {
        const double v = number(key, n);
        if (!(v >= -1 && v <= 1)) fail(key, n, "must lie in -1 to 1");
        return v;
      };
      if (const toml::array *a = node.as_array()) {
        if (a->size() != 3) fail(key, node, "expected one number or three, one per phase");
        for (size_t p = 0; p < 3; ++p) ct.remanence[p] = fraction((*a)[p]);
      } else {
        ct.remanence.fill(fraction(node));
      }
    } else if (key == "saturation") {
      const auto *b = node.as_boolean();
      if (b == nullptr) fail(key, node, "expected true or false");
      ct.saturation = b->get();
    } else {
      throw std::runtime_error(where(key, node, "unknown key ct.") + "; did you mean '" +
                               nearest_key(key, kCtKeys) + "'?");
    }
  }
  return ct;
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
  const toml::node *segments = nullptr;  // read once the first segment is known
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
    } else if (key == "reverse_clearing") {
      const std::string_view v = text(key, node);
      if (v == "behind")
        in.system.clearing = reverse_clearing::behind;
      else if (v == "none")
        in.system.clearing = reverse_clearing::none;
      else if (v == "source")
        in.system.clearing = reverse_clearing::source;
      else
        fail(key, node,
             "expected \"behind\", \"none\" or \"source\", not \"" + std::string(v) + "\"");
    } else if (key == "segments") {
      segments = &node;
    } else if (key == "ct") {
      const toml::table *t = node.as_table();
      if (t == nullptr) fail(key, node, "expected a table of the CT's keys");
      in.ct = read_ct(*t);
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
  if (segments != nullptr) {
    const toml::array *list = segments->as_array();
    if (list == nullptr || !list->is_array_of_tables())
      fail("segments", *segments, "expected an array of tables, [[segments]]");
    fault_case before = in.fault;
    int start = 0;
    for (const toml::node &entry : *list) {
      fault_segment seg = read_segment(*entry.as_table(), before, start);
      if (seg.start_step >= t.fault_steps)
        fail("segments", entry,
             "start_step " + std::to_string(seg.start_step) + " is not within the " +
                 std::to_string(t.fault_steps) + " fault steps");
      start = seg.start_step;
      if (seg.fault) before = *seg.fault;
      in.later.push_back(std::move(seg));
    }
  }
  check_plausible(table, in);
  return in;
}

std::vector<fault_segment> fault_segments(const fault_input &in) {
  std::vector<fault_segment> all{{0, in.fault}};
  all.insert(all.end(), in.later.begin(), in.later.end());
  return all;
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
      "  prefault_steps = {}  fault_steps = {}  postfault_steps = {}\n"
      "  reverse_clearing = \"behind\"   or \"none\" or \"source\": a fault behind the relay\n"
      "  [[segments]] (later fault segments) and [ct] (a saturating CT): see the manual\n",
      max_location * 100.0, d.fault.r_fault, d.fault.r_earth, z(s.zs1), z(s.zs0), z(s.zr1),
      z(s.zr0), z(s.z1), z(s.z0), s.length, s.es, s.er, s.load_angle, d.profile.prefault_steps,
      d.profile.fault_steps, d.profile.postfault_steps);
}

}  // namespace varnel_host
