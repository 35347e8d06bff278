/*
 * Turns a TOML table into a fault_input, and prints help for the keys from the same two tables
 * that drive the reading. Each table entry pairs a key's name with a function that checks one node
 * and stores its value, so reading is a walk over the table in its own order, and keys absent from
 * the input leave the struct's initial values alone. The walk comes after checks for unknown and
 * missing keys and before checks on combinations of values. Later segments are built last from the
 * first segment and the profile, each inheriting from the latest segment that had a fault. Errors
 * leave as exceptions, so a caller gets a complete fault_input or none.
 */
#include "host/fault/fault_toml.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/numbers.h"

#include <fmt/format.h>

namespace varnel_host {
namespace {

// Used for the spelling suggestion only. The keys a segment accepts are those of the if chain in
// read_segment, so a new segment key has to be added in both places.
constexpr std::string_view kSegmentKeys[] = {"start_step", "type",    "location",
                                             "direction",  "r_fault", "r_earth"};

// The two key_name overloads let nearest_key take either a plain array of names, as for segments,
// or a table of input_key entries.
std::string_view key_name(std::string_view name) {
  return name;
}
template <typename Target>
std::string_view key_name(const input_key<Target> &key) {
  return key.name;
}

// A linear search for an exact, case-sensitive match. It returns a pointer into the table, or null
// when the name is not there, which the callers take as an unknown key.
template <typename Target>
const input_key<Target> *find_key(const std::vector<input_key<Target>> &keys,
                                  std::string_view name) {
  for (const input_key<Target> &k : keys)
    if (k.name == name) return &k;
  return nullptr;
}

// Copies the names into owned strings for nearest_name. It is called only once a key has been
// found unknown, so the copying costs nothing in normal reading.
template <typename Keys>
std::string nearest_key(std::string_view name, const Keys &keys) {
  std::vector<std::string> candidates;
  for (const auto &k : keys) candidates.emplace_back(key_name(k));
  return nearest_name(name, candidates);
}

std::string where(std::string_view key, const toml::node &node, const char *prefix = "") {
  std::string s = "fault input: " + std::string(prefix) + "'" + std::string(key) + "'";
  const auto line = node.source().begin.line;
  if (line > 0) s += " (line " + std::to_string(line) + ")";
  return s;
}

// Being noreturn, it lets the readers below dereference a pointer or an optional straight after
// the check that calls it, and lets choice end without a return. It must therefore always throw.
[[noreturn]] void fail(std::string_view key, const toml::node &node, const std::string &what) {
  throw std::runtime_error(where(key, node) + ": " + what);
}

double number(std::string_view key, const toml::node &node) {
  // is_number accepts integers and floats alike, so 5 and 5.0 both pass; a quoted "5" does not.
  if (!node.is_number()) fail(key, node, "expected a number");
  const double v = *node.value<double>();
  // TOML has literals for inf and nan, so a well-formed file can still hold them. Refusing them
  // here means that the range checks built on number() need not consider NaN.
  if (!std::isfinite(v)) fail(key, node, "must be a finite number");
  return v;
}

// Zero is allowed, as for a fault without resistance or a location at the relay.
double non_negative(std::string_view key, const toml::node &node) {
  const double v = number(key, node);
  if (v < 0) fail(key, node, "must not be negative");
  return v;
}

// Reads a two-element array as real and imaginary part. Either part may be an integer or a float,
// and may be negative or zero; a bare number is refused rather than taken as purely real.
complex_d complex_value(std::string_view key, const toml::node &node) {
  const toml::array *a = node.as_array();
  if (a == nullptr || a->size() != 2 || !(*a)[0].is_number() || !(*a)[1].is_number())
    fail(key, node, "expected [re, im], an array of two numbers");
  const double re = *(*a)[0].value<double>();
  const double im = *(*a)[1].value<double>();
  if (!std::isfinite(re) || !std::isfinite(im)) fail(key, node, "must be finite numbers");
  return {re, im};
}

// Accepts TOML integers only, so 40.0 is an error even though its value is whole. Zero is allowed.
int steps(std::string_view key, const toml::node &node) {
  const auto *i = node.as_integer();
  if (i == nullptr) fail(key, node, "expected an integer");
  const int64_t v = i->get();
  // TOML integers have 64 bits. The range is checked before the cast, which would otherwise
  // silently change a value too large for int.
  if (v < 0 || v > std::numeric_limits<int>::max()) fail(key, node, "must lie in 0 to 2147483647");
  return static_cast<int>(v);
}

// The returned view points into the node's own string, so it is valid only while the TOML table
// lives. Callers that keep the text must copy it.
std::string_view text(std::string_view key, const toml::node &node) {
  const auto *s = node.as_string();
  if (s == nullptr) fail(key, node, "expected a string");
  return s->get();
}

// A later segment's table; `before` gives the defaults.
// The index of a text key's value among its space-separated choices.
size_t choice(std::string_view key, const toml::node &node, std::string_view choices) {
  const std::string_view v = text(key, node);
  std::vector<std::string_view> names;
  // Splits at single spaces. For "forward reverse" the first pass finds the space at 7 and takes 0
  // to 7, the second starts at 8, finds no space and takes the rest up to 15; from is then 16 and
  // the loop ends. The min turns npos into the end of the string, which makes the last word work.
  // Two spaces in a row would add an empty name.
  for (size_t from = 0; from < choices.size();) {
    const size_t to = std::min(choices.find(' ', from), choices.size());
    names.push_back(choices.substr(from, to - from));
    from = to + 1;
  }
  // Any case, as the fault types.
  const auto same = [](std::string_view a, std::string_view b) {
    // The form of std::equal with both end iterators also compares the lengths, so an abbreviation
    // such as "rev" does not match "reverse" and nothing is read past the shorter string.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // std::tolower is undefined for negative values other than EOF, which a plain char outside
      // ASCII can have, hence the casts.
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  // The position in the choices string is the result, so callers map it to their values by order.
  // Reordering the words there changes what each index means.
  for (size_t i = 0; i < names.size(); ++i)
    if (same(names[i], v)) return i;
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i) {
    // Puts " or " before the last name and ", " between the others, giving "behind", "none" or
    // "source".
    if (i > 0) expected += i + 1 == names.size() ? " or " : ", ";
    expected += "\"" + std::string(names[i]) + "\"";
  }
  fail(key, node, "expected " + expected + ", not \"" + std::string(v) + "\"");
}

// Starts from a copy of `before` and overwrites what the table gives, so unnamed keys are
// inherited. start_step and type have no such default and are tracked by flags. previous_start is
// the start of the preceding segment, or 0 for the first one in the list.
fault_segment read_segment(const toml::table &t, const fault_case &before, int previous_start) {
  fault_segment seg;
  fault_case f = before;
  bool have_start = false, have_type = false, none = false;
  for (auto &&[k, node] : t) {
    const std::string_view key = k.str();
    if (key == "start_step") {
      seg.start_step = steps(key, node);
      // Starts must strictly increase. Since the top table's fault begins at step 0, the first
      // later segment can start at step 1 at the earliest.
      if (seg.start_step <= previous_start)
        fail(key, node,
             "must come after the segment before (step " + std::to_string(previous_start) + ")");
      have_start = true;
    } else if (key == "type") {
      const std::string_view v = text(key, node);
      const auto type = parse_fault_type(v);
      if (v == "none" || v == "NONE") {
        // Only remembered here, because the remaining keys of the table are still to be visited.
        // They are checked even though their values are then dropped.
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
      // Per cent in the file, a fraction of the line in the struct: 50 becomes 0.5.
      f.location = non_negative(key, node) / 100.0;
    } else if (key == "direction") {
      f.reverse = choice(key, node, "forward reverse") == 1;
    } else if (key == "r_fault") {
      f.r_fault = non_negative(key, node);
    } else if (key == "r_earth") {
      f.r_earth = non_negative(key, node);
    } else {
      throw std::runtime_error(where(key, node, "unknown key segments.") + "; did you mean '" +
                               nearest_key(key, kSegmentKeys) + "'?");
    }
  }
  // A missing key has no node of its own, so the message gives the line of the segment's table
  // instead.
  const auto missing = [&](const char *key) {
    std::string s = std::string("fault input: a segment misses key '") + key + "'";
    const auto line = t.source().begin.line;
    if (line > 0) s += " (line " + std::to_string(line) + ")";
    throw std::runtime_error(s);
  };
  if (!have_start) missing("start_step");
  if (!have_type) missing("type");
  // An empty seg.fault is how a segment says that no fault is present from its start_step on.
  if (!none) seg.fault = f;
  return seg;
}

double positive(std::string_view key, const toml::node &node) {
  const double v = number(key, node);
  if (!(v > 0)) fail(key, node, "must be positive");
  return v;
}

// The sign gives the direction of the remaining flux, and both ends of the range are allowed.
double remanence_fraction(std::string_view key, const toml::node &node) {
  const double v = number(key, node);
  if (!(v >= -1 && v <= 1)) fail(key, node, "must lie in -1 to 1");
  return v;
}

// With "{}" fmt prints the shortest text that reads back as the same double, so 0.1 appears in the
// help as 0.1 and not with trailing digits.
std::string shown(double v) {
  return fmt::format("{}", v);
}
// Uses the [re, im] form that complex_value reads, so a default shown in the help can be copied
// into a file as it stands.
std::string shown(complex_d c) {
  return fmt::format("[{}, {}]", c.real(), c.imag());
}

// Captureless lambdas, so that the tables stay plain data.
const std::vector<ct_key> ct_key_table = {
    {"ratio", key_type::number, "primary A per secondary A", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) { ct.ratio = positive(k, n); },
     [](const ct_model &d) { return shown(d.ratio); }},
    {"burden_r", key_type::number, "ohm, the whole secondary resistance", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) {
       ct.burden_r = non_negative(k, n);
     },
     [](const ct_model &d) { return shown(d.burden_r); }},
    {"burden_x", key_type::number, "ohm, burden reactance at the nominal frequency", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) {
       ct.burden_x = non_negative(k, n);
     },
     [](const ct_model &d) { return shown(d.burden_x); }},
    {"saturation_voltage", key_type::number, "Vs, V RMS at 10 A RMS excitation", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) {
       ct.saturation_voltage = positive(k, n);
     },
     [](const ct_model &d) { return shown(d.saturation_voltage); }},
    {"exponent", key_type::number, "S, inverse slope of the excitation curve", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) { ct.exponent = positive(k, n); },
     [](const ct_model &d) { return shown(d.exponent); }},
    {"remanence", key_type::number,
     "fraction of the flux at Vs, for every phase (in a file also [r1, r2, r3])", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) {
       // One number applies to all three phases, while an array sets each phase separately: [0.5,
       // 0, -0.5] gives phase 1 half of the flux at Vs, phase 2 none and phase 3 half in the other
       // direction. Each element goes through the same range check, with its own node for the line
       // in the error.
       if (const toml::array *a = n.as_array()) {
         if (a->size() != 3) fail(k, n, "expected one number or three, one per phase");
         for (size_t p = 0; p < 3; ++p) ct.remanence[p] = remanence_fraction(k, (*a)[p]);
       } else {
         ct.remanence.fill(remanence_fraction(k, n));
       }
     },
     [](const ct_model &d) { return shown(d.remanence[0]); }},
    {"saturation", key_type::flag, "false: an ideal CT", "",
     [](ct_model &ct, std::string_view k, const toml::node &n) {
       // Only a TOML boolean will do; 0, 1 or a quoted "true" are refused.
       const auto *b = n.as_boolean();
       if (b == nullptr) fail(k, n, "expected true or false");
       ct.saturation = b->get();
     },
     [](const ct_model &d) { return std::string(d.saturation ? "true" : "false"); }},
};

// Looks for unknown keys first, then walks the key table rather than the input, so values are read
// in table order whatever the order in the file. Keys not given keep the defaults of ct_model.
ct_model read_ct(const toml::table &t) {
  for (auto &&[k, node] : t) {
    if (find_key(ct_key_table, k.str()) == nullptr)
      throw std::runtime_error(where(k.str(), node, "unknown key ct.") + "; did you mean '" +
                               nearest_key(k.str(), ct_key_table) + "'?");
  }
  ct_model ct;
  for (const ct_key &key : ct_key_table)
    if (const toml::node *node = t.get(key.name)) key.read(ct, key.name, *node);
  return ct;
}

// Needs in.fault and in.profile.fault_steps in their final state, which is why its entry stands
// after theirs in fault_key_table. The segments are appended to in.later in file order.
void read_segments(fault_input &in, std::string_view key, const toml::node &node) {
  const toml::array *list = node.as_array();
  if (list == nullptr || !list->is_array_of_tables())
    fail(key, node, "expected an array of tables, [[segments]]");
  fault_case before = in.fault;
  int start = 0;
  for (const toml::node &entry : *list) {
    fault_segment seg = read_segment(*entry.as_table(), before, start);
    // A start must lie inside the fault: with fault_steps = 100 the last usable start_step is 99.
    // At 100 the segment would begin just as the fault period ends.
    if (seg.start_step >= in.profile.fault_steps)
      fail(key, entry,
           "start_step " + std::to_string(seg.start_step) + " is not within the " +
               std::to_string(in.profile.fault_steps) + " fault steps");
    start = seg.start_step;
    // A segment of type "none" leaves `before` alone, so the next one inherits from the last real
    // fault. With r_fault = 0.1 in the top table, then "none", then "L12E" without r_fault, the
    // L12E segment gets 0.1. This copy must come before seg is moved from.
    if (seg.fault) before = *seg.fault;
    in.later.push_back(std::move(seg));
  }
}

using F = fault_input;
using K = std::string_view;
using N = const toml::node &;

// Read in this order: the segments take the first segment and the profile.
const std::vector<fault_key> fault_key_table = {
    {"type", key_type::text, "fault type (any case)", "L1E L2E L3E L12 L23 L31 L12E L23E L31E L123",
     [](F &in, K k, N n) {
       // Unlike a segment, the top table has no "none" here: the record needs a fault at the
       // inception.
       const std::string_view v = text(k, n);
       const auto t = parse_fault_type(v);
       if (!t)
         fail(k, n,
              "unknown fault type \"" + std::string(v) +
                  "\"; expected one of L1E L2E L3E L12 L23 L31 L12E L23E L31E L123");
       in.fault.type = *t;
     },
     nullptr, true},
    // Per cent in the file, a fraction in the generator.
    {"location", key_type::number, "per cent of the line from the relay (above 100: beyond bus R)",
     "", [](F &in, K k, N n) { in.fault.location = non_negative(k, n) / 100.0; }, nullptr, true},
    {"direction", key_type::text, "behind the relay when reverse", "forward reverse",
     [](F &in, K k, N n) { in.fault.reverse = choice(k, n, "forward reverse") == 1; }},
    {"r_fault", key_type::number, "fault resistance, pu", "",
     [](F &in, K k, N n) { in.fault.r_fault = non_negative(k, n); },
     [](const F &d) { return shown(d.fault.r_fault); }},
    {"r_earth", key_type::number, "earth resistance, pu", "",
     [](F &in, K k, N n) { in.fault.r_earth = non_negative(k, n); },
     [](const F &d) { return shown(d.fault.r_earth); }},
    {"zs1", key_type::complex, "source S, positive (= negative) sequence, pu", "",
     [](F &in, K k, N n) { in.system.zs1 = complex_value(k, n); },
     [](const F &d) { return shown(d.system.zs1); }},
    {"zs0", key_type::complex, "source S, zero sequence, pu", "",
     [](F &in, K k, N n) { in.system.zs0 = complex_value(k, n); },
     [](const F &d) { return shown(d.system.zs0); }},
    {"zr1", key_type::complex, "source R, positive sequence, pu", "",
     [](F &in, K k, N n) { in.system.zr1 = complex_value(k, n); },
     [](const F &d) { return shown(d.system.zr1); }},
    {"zr0", key_type::complex, "source R, zero sequence, pu", "",
     [](F &in, K k, N n) { in.system.zr0 = complex_value(k, n); },
     [](const F &d) { return shown(d.system.zr0); }},
    {"z1", key_type::complex, "line per unit length, positive sequence, pu", "",
     [](F &in, K k, N n) { in.system.z1 = complex_value(k, n); },
     [](const F &d) { return shown(d.system.z1); }},
    {"z0", key_type::complex, "line per unit length, zero sequence, pu", "",
     [](F &in, K k, N n) { in.system.z0 = complex_value(k, n); },
     [](const F &d) { return shown(d.system.z0); }},
    {"length", key_type::number, "line length, in the unit of z1 and z0", "",
     [](F &in, K k, N n) { in.system.length = positive(k, n); },
     [](const F &d) { return shown(d.system.length); }},
    {"es", key_type::number, "EMF magnitude of source S (at 0 degrees)", "",
     [](F &in, K k, N n) { in.system.es = number(k, n); },
     [](const F &d) { return shown(d.system.es); }},
    {"er", key_type::number, "EMF magnitude of source R", "",
     [](F &in, K k, N n) { in.system.er = number(k, n); },
     [](const F &d) { return shown(d.system.er); }},
    {"load_angle", key_type::number, "degrees by which R lags S (positive: export from S)", "",
     [](F &in, K k, N n) { in.system.load_angle = number(k, n); },
     [](const F &d) { return shown(d.system.load_angle); }},
    {"current_reference", key_type::text, "the direction of the measured currents",
     "bus_to_line line_to_bus",
     [](F &in, K k, N n) {
       in.system.reference = choice(k, n, "bus_to_line line_to_bus") == 0
                                 ? current_reference::bus_to_line
                                 : current_reference::line_to_bus;
     }},
    {"prefault_steps", key_type::steps, "steps before the fault", "",
     [](F &in, K k, N n) { in.profile.prefault_steps = steps(k, n); },
     [](const F &d) { return std::to_string(d.profile.prefault_steps); }},
    {"fault_steps", key_type::steps, "steps of the fault", "",
     [](F &in, K k, N n) { in.profile.fault_steps = steps(k, n); },
     [](const F &d) { return std::to_string(d.profile.fault_steps); }},
    {"postfault_steps", key_type::steps, "steps after the breaker opened", "",
     [](F &in, K k, N n) { in.profile.postfault_steps = steps(k, n); },
     [](const F &d) { return std::to_string(d.profile.postfault_steps); }},
    {"reverse_clearing", key_type::text, "how a fault behind the relay is cleared",
     "behind none source",
     [](F &in, K k, N n) {
       // The array follows the order of the words in the choices string, since choice returns an
       // index: "none" gives 1 and so reverse_clearing::none. A change to one list must be made in
       // the other, and in the entry's own choices, which the help prints.
       const reverse_clearing ways[] = {reverse_clearing::behind, reverse_clearing::none,
                                        reverse_clearing::source};
       in.system.clearing = ways[choice(k, n, "behind none source")];
     }},
    {"segments", key_type::table, "[[segments]]  the later segments of an evolving fault", "",
     read_segments},
    {"ct", key_type::table, "[ct]  a saturating CT for the record's currents", "",
     [](F &in, K k, N n) {
       // An empty [ct] table still sets in.ct, to a CT with default values. Without the table
       // in.ct stays empty, which is a different case.
       const toml::table *t = n.as_table();
       if (t == nullptr) fail(k, n, "expected a table of the CT's keys");
       in.ct = read_ct(*t);
     }},
};

// Values each valid on their own that describe no power system: refused
// here, before they reach the generator as a silent division by zero or a
// fault so far out that nothing measures it.
void check_plausible(const toml::table &table, const fault_input &in) {
  // The offending value may be a default that the table does not contain. With a node the error
  // gives its line; otherwise fail is skipped and the second throw names the key alone. Either way
  // reject does not return.
  const auto reject = [&](const char *key, const std::string &what) {
    const toml::node *node = table.get(key);
    if (node) fail(key, *node, what);
    throw std::runtime_error(std::string("fault input: '") + key + "': " + what);
  };
  // Exact comparison: only a z1 with both parts zero is refused here, so a purely resistive or
  // purely reactive line passes this check.
  if (in.system.z1 == complex_d(0.0, 0.0)) {
    reject("z1", "a line of zero impedance puts every fault at the relay's bus");
  }
  if (!(in.system.es > 0.0)) reject("es", "the EMF of source S must be positive");
  if (!(in.system.er > 0.0)) reject("er", "the EMF of source R must be positive");
  // location is already a fraction of the line here. With max_location at 10, a file value of 1000
  // gives 10.0 and passes, while 1200 gives 12.0 and is reported as 1200 % again.
  if (in.fault.location > max_location) {
    reject("location", fmt::format("{:g} % lies more than {:g} line lengths away",
                                   in.fault.location * 100.0, max_location));
  }
}

void check_profile_length(const toml::table &table, const time_profile &t) {
  // Each count may be as large as 2147483647, so their sum can exceed int. Casting the first
  // operand makes both additions run in long long.
  const long long total =
      static_cast<long long>(t.prefault_steps) + t.fault_steps + t.postfault_steps;
  if (total > max_profile_steps) {
    std::string s =
        "fault input: prefault_steps + fault_steps + postfault_steps = " + std::to_string(total) +
        ", more than " + std::to_string(max_profile_steps);
    // The limit concerns the sum and no single key is to blame, so the message points to the table
    // as a whole.
    const auto line = table.source().begin.line;
    if (line > 0) s += " in the table at line " + std::to_string(line);
    throw std::runtime_error(s);
  }
}

}  // namespace

// The tables are namespace-scope vectors filled during static initialisation. The references stay
// valid for the rest of the program, but code that runs in another source file's static
// initialisers may find them not yet built.
const std::vector<fault_key> &fault_keys() {
  return fault_key_table;
}
const std::vector<ct_key> &ct_keys() {
  return ct_key_table;
}

// Checks names, then presence, then reads, then checks combinations of values. Unknown keys come
// before missing ones so that a misspelt required key, such as locaton, is answered with the
// suggestion 'location' instead of a report that location is missing.
fault_input read_fault_input(const toml::table &table,
                             const std::vector<std::string_view> &other_keys) {
  for (auto &&[k, node] : table) {
    const std::string_view key = k.str();
    // Keys in other_keys are accepted and left unread. They take no part in the spelling
    // suggestion, which draws on fault_key_table alone.
    if (find_key(fault_key_table, key) == nullptr &&
        std::find(other_keys.begin(), other_keys.end(), key) == other_keys.end()) {
      throw std::runtime_error(where(key, node, "unknown key ") + "; did you mean '" +
                               nearest_key(key, fault_key_table) + "'?");
    }
  }
  for (const fault_key &key : fault_key_table) {
    if (key.required && !table.contains(key.name)) {
      std::string s = "fault input: missing key '" + std::string(key.name) + "'";
      const auto line = table.source().begin.line;
      if (line > 0) s += " in the table at line " + std::to_string(line);
      throw std::runtime_error(s);
    }
  }
  fault_input in;
  // Walks the key table, not the input, because the reader of "segments" depends on values stored
  // by earlier entries. Iterating over the input would tie the result to the order in which the
  // TOML table yields its keys.
  for (const fault_key &key : fault_key_table) {
    if (const toml::node *node = table.get(key.name)) key.read(in, key.name, *node);
  }
  check_profile_length(table, in.profile);
  check_plausible(table, in);
  return in;
}

// Puts the top table's fault in front as the segment starting at step 0. With the checks made in
// reading, the list is strictly ordered by start_step and its first entry always has a fault.
std::vector<fault_segment> fault_segments(const fault_input &in) {
  std::vector<fault_segment> all{{0, in.fault}};
  all.insert(all.end(), in.later.begin(), in.later.end());
  return all;
}

namespace {

template <typename Target>
void help_lines(std::string &out, const std::vector<input_key<Target>> &keys,
                std::string_view prefix) {
  // A default-constructed target supplies the numbers printed below, so the help follows the
  // structs' own initial values without a second list to maintain.
  const Target defaults{};
  for (const input_key<Target> &k : keys) {
    std::string left = std::string(prefix) + std::string(k.name);
    std::string right(k.help);
    // Table keys have no single default to show, so they get one line of help text and skip the
    // rest, including shown_default, which they leave null.
    if (k.type == key_type::table) {
      out += "  " + right + " (see the manual)\n";
      continue;
    }
    if (k.required) {
      left += " (required)";
    } else if (k.type == key_type::text) {
      // The default shown for a text key is the first of its choices, not a value taken from
      // `defaults`. The struct's initial value must therefore agree with the first word. With a
      // single choice, find gives npos and substr takes the whole string.
      const std::string_view first = k.choices.substr(0, k.choices.find(' '));
      left += " = \"" + std::string(first) + "\"";
    } else {
      // Called without a null check: an entry that is not required and is neither text nor table
      // must supply shown_default.
      left += " = " + k.shown_default(defaults);
    }
    if (k.type == key_type::text) right += ": " + std::string(k.choices);
    // Pads the left column to 34 characters so that the descriptions line up. A longer left part
    // is not cut; it only pushes its description to the right.
    out += fmt::format("  {:<34} {}\n", left, right);
  }
}

}  // namespace

// The "ct." prefix tells the keys of the [ct] table apart from those of the top table in the one
// listing.
std::string fault_keys_help() {
  std::string text;
  help_lines(text, fault_key_table, "");
  help_lines(text, ct_key_table, "ct.");
  return text;
}

}  // namespace varnel_host
