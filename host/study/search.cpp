/*
 * Finds where a relay's zones stop operating by bisecting along a ray of the loop plane or along
 * the fault location, and sets each edge beside the one computed from the characteristic.
 * read_search turns the study file into a search: the settings, the zone shapes and k0 read back
 * from a relay instance, and one line per fault type, zone and parameter. run_search bisects each
 * line twice in workers, first with relay runs, then with the characteristic alone. The CSV writer
 * and the summary pair results with lines by index, so both vectors must keep the same order and
 * length.
 */
#include "host/study/search.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/numbers.h"
#include "host/outputs.h"
#include "host/run.h"
#include "host/study/probe.h"
#include "host/study/workers.h"

namespace varnel_host {

namespace {

// Stands for an edge that was not found. It carries through subtraction, so a deviation is NaN as
// soon as either edge is missing, and number_text prints it as an empty field.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The zone position a plane search measures for each type.
int plane_position(fault_type type) {
  // L123 is measured on the L12 loop, position 3. The two-phase-to-earth types fall to -1, which
  // read_search_lines refuses for a plane search; the result is used as an array index and a shift
  // count later, so that check must stay.
  switch (type) {
    case fault_type::L1E:
      return 0;
    case fault_type::L2E:
      return 1;
    case fault_type::L3E:
      return 2;
    case fault_type::L12:
      return 3;
    case fault_type::L23:
      return 4;
    case fault_type::L31:
      return 5;
    case fault_type::L123:
      return 3;
    default:
      return -1;
  }
}

// Unit voltage of phase 0, 1 or 2, each 120 degrees behind the one before: phase 1 lies at -120
// degrees, phase 2 at -240.
complex_d healthy(int phase) {
  return maths::polar(1.0, -2.0 * pi / 3.0 * phase);
}

// Loop quantity of position p for the relay's loop definitions, in double.
complex_d loop_of(const complex_d v[3], const complex_d i[3], complex_d k0, int p) {
  complex_d vl, il;
  if (p < 3) {
    vl = v[p];
    // An earth loop adds k0 times a third of the summed phase currents, the zero-sequence current,
    // to its own phase current.
    il = i[p] + k0 * ((i[0] + i[1] + i[2]) / 3.0);
  } else {
    // Positions 3, 4 and 5 pair phases 0-1, 1-2 and 2-0; the modulo closes the ring.
    const int a = p - 3, b = (a + 1) % 3;
    vl = v[a] - v[b];
    il = i[a] - i[b];
  }
  // Without loop current the direction is undefined and the division below would fail, so the loop
  // is put at the origin.
  if (maths::abs(il) == 0.0) return 0.0;
  return std::conj(vl) * il / maths::abs(il);
}

// Bisection of operates() on [from, to]; operates(from) must hold and
// operates(to) not. Stops when the bracket is no wider than resolution.
template <typename F>
search_result bisect(double from, double to, double resolution, F operates) {
  // Status begins as found and the boundary as NaN; the two early returns change only the status,
  // so a boundary exists exactly when the status stays found.
  search_result r{nan, nan, 0, found};
  ++r.probes;
  if (!operates(from)) {
    r.status = not_at_start;
    return r;
  }
  ++r.probes;
  if (operates(to)) {
    r.status = beyond_end;
    return r;
  }
  double lo = from, hi = to;
  // lo keeps operating and hi keeps not operating, so an edge stays between them; where there are
  // several crossings, just one is found. From 0 to 1 at resolution 0.1 the bracket goes 0.5,
  // 0.25, 0.125, 0.0625: four halvings plus the two end checks make 6 probes, and the midpoint is
  // at most 0.03125 from the edge.
  while (hi - lo > resolution) {
    const double mid = lo + (hi - lo) / 2;
    ++r.probes;
    (operates(mid) ? lo : hi) = mid;
  }
  r.boundary = lo + (hi - lo) / 2;
  return r;
}

std::string number_text(double v) {
  return std::isnan(v) ? std::string() : fmt::format("{}", v);
}

const char *status_text(int32_t status) {
  switch (status) {
    case found:
      return "found";
    case not_at_start:
      return "not operating at from";
    default:
      return "operating at to";
  }
}

// tolerance = {relative = 5.0, absolute = 0.01} for every zone, or per
// zone: tolerance = {1 = {relative = 5.0}, 2 = {absolute = 0.02}}.
void read_tolerance(const study_file &f, const toml::node &node,
                    edge_tolerance (&tolerance)[VARNEL_ZONES]) {
  const toml::table *table = node.as_table();
  if (!table) f.fail(node, "tolerance must be {relative = PER_CENT, absolute = VALUE}");
  const auto read = [&](const toml::table &t, edge_tolerance &out) {
    check_study_keys(f, t, {"relative", "absolute"}, "tolerance");
    for (const auto &[key, value] : t) {
      const double v = read_axis(f, value, std::string(key.str())).front();
      // The negated comparison also refuses NaN, which v < 0 would let through.
      if (!(v >= 0)) f.fail(value, fmt::format("tolerance {} must be >= 0", key.str()));
      (key.str() == "relative" ? out.relative : out.absolute) = v;
    }
  };
  // One of the two names at the top level selects the form for all zones. A zone key mixed in with
  // it is then refused by the key check inside read.
  if (table->contains("relative") || table->contains("absolute")) {
    edge_tolerance all;
    read(*table, all);
    std::fill(std::begin(tolerance), std::end(tolerance), all);
    return;
  }
  for (const auto &[key, value] : *table) {
    const std::string zone(key.str());
    // Exactly one digit from 0 to 5 passes, which keeps the index taken from it below within the
    // array. Zones that the table leaves out keep the tolerance they had.
    if (zone.size() != 1 || zone[0] < '0' || zone[0] > '5') {
      f.fail(value,
             fmt::format(
                 "tolerance takes relative, absolute or zones 0 to 5, not '{}' "
                 "(nearest: {})",
                 zone, nearest_name(zone, {"relative", "absolute", "0", "1", "2", "3", "4", "5"})));
    }
    if (!value.is_table()) f.fail(value, "a zone's tolerance is {relative = ..., absolute = ...}");
    read(*value.as_table(), tolerance[zone[0] - '0']);
  }
}

}  // namespace

// Builds phasors whose loop quantity, as loop_of defines it, is exactly point. Since conj(V) * I /
// |I| must equal point, the loop voltage is V = conj(point) * I / |I|, whatever the size of the
// current; current sets the phase current alone.
phasor_set test_set_phasors(fault_type type, complex_d k0, double current, complex_d point) {
  complex_d v[3] = {healthy(0), healthy(1), healthy(2)}, i[3] = {0.0, 0.0, 0.0};
  const int p = plane_position(type);
  if (type == fault_type::L123) {
    // V = Z I in every phase, with Z putting L12 at the point.
    for (int k = 0; k < 3; ++k) i[k] = current * healthy(k);
    // The phase difference of balanced currents is sqrt(3) times the phase current, so dividing by
    // it gives the impedance that puts the L12 loop at the point. By symmetry L23 and L31 land
    // there too.
    const complex_d z = std::conj(point) / maths::abs(i[0] - i[1]);
    for (int k = 0; k < 3; ++k) v[k] = z * i[k];
  } else if (p < 3) {
    i[p] = current * healthy(p);
    // The other two phases carry no current, so the sum in loop_of reduces to i[p]. Their voltages
    // stay healthy.
    const complex_d il = i[p] + k0 * (i[p] / 3.0);
    v[p] = std::conj(point) * il / maths::abs(il);
  } else {
    const int a = p - 3, b = (a + 1) % 3;
    // The current runs out in one phase and back in the other, in phase with the healthy loop
    // voltage. The loop current is therefore twice the phase current.
    const complex_d e = healthy(a) - healthy(b);
    i[a] = current * e / maths::abs(e);
    i[b] = -i[a];
    const complex_d vl = std::conj(point) * (i[a] - i[b]) / maths::abs(i[a] - i[b]);
    // Splitting the loop voltage evenly about the healthy midpoint leaves the sum of the two phase
    // voltages unchanged, so the three voltages still add up to zero and only the difference moves
    // to the wanted value.
    const complex_d mid = (healthy(a) + healthy(b)) / 2.0;
    v[a] = mid + vl / 2.0;
    v[b] = mid - vl / 2.0;
  }
  return to_phasor_set(v, i);
}

namespace {

// |I_loop| of test_set_phasors per unit of its phase current.
double loop_current_factor(fault_type type, complex_d k0) {
  // These factors follow from the currents test_set_phasors sets, and must be changed with them.
  // For an earth loop with k0 = 1.5 the factor is |1 + 0.5| = 1.5; with k0 = 0 it is 1.
  if (type == fault_type::L123) return std::sqrt(3.0);
  if (plane_position(type) >= 3) return 2.0;
  return maths::abs(1.0 + k0 / 3.0);
}

}  // namespace

// read_test_model compares the file's text with these names, so changing one changes what a search
// file must say.
const char *test_model_name(test_model m) {
  switch (m) {
    case test_model::constant_current:
      return "constant_current";
    case test_model::constant_voltage:
      return "constant_voltage";
    default:
      return "constant_source_impedance";
  }
}

// Turns a position on the search axis into the loop point and phase current of the shot. The axis
// is the loop radius at test_current; under the other models it fixes an impedance, and the model
// decides the current. For L12 at value 0.5, test_current 1 and a held voltage of 1: at_test is 2,
// |z| 0.25, the loop current 4, the radius 0.25 * 4 = 1 and the phase current 4 / 2 = 2.
model_point plane_probe_point(const search &s, const search_line &line, double value) {
  const complex_d point = value * maths::polar(1.0, line.parameter * pi / 180.0);
  if (s.model == test_model::constant_current) return {point, s.test_current};
  const double factor = loop_current_factor(line.type, s.k0[line.zone]);
  const double at_test = factor * s.test_current;  // |I_loop| that defines the axis
  const complex_d z = std::conj(point) / at_test;  // the shot's loop impedance
  double loop_current = 0.0;
  if (s.model == test_model::constant_voltage) {
    loop_current = s.test_voltage / maths::abs(z);
  } else {
    loop_current = s.source_emf / maths::abs(s.source_impedance + z);
  }
  // Reached when the impedance in the denominator vanishes, for instance when the source impedance
  // and z cancel. run_search adds the line's type, zone and parameter to this error.
  if (!std::isfinite(loop_current)) {
    throw std::domain_error(fmt::format(
        "{} needs an infinite current for the shot at radius {} (Z = {:.4g}{:+.4g}j pu)",
        test_model_name(s.model), value, z.real(), z.imag()));
  }
  return {std::conj(z) * loop_current, loop_current / factor};
}

namespace {

constexpr int reach_samples = 64;

}  // namespace

model_reach plane_model_reach(const search &s, const search_line &line) {
  model_reach r;
  r.lowest = std::numeric_limits<double>::infinity();
  // 65 evenly spaced samples, both ends included, give the band of loop radii the model covers on
  // this ray.
  for (int k = 0; k <= reach_samples; ++k) {
    const double value = s.from + (s.to - s.from) * k / reach_samples;
    // At zero impedance a held voltage has no finite current and plane_probe_point would throw, so
    // models other than constant_current skip that sample.
    if (value <= 0.0 && s.model != test_model::constant_current) continue;
    const double radius = maths::abs(plane_probe_point(s, line, value).loop);
    r.lowest = std::min(r.lowest, radius);
    r.highest = std::max(r.highest, radius);
  }
  // The edge in the relay's plane, over the radii a constant current would
  // probe: what the characteristic alone decides.
  const zone_shape &shape = s.shapes[line.zone][plane_position(line.type)];
  const complex_d direction = maths::polar(1.0, line.parameter * pi / 180.0);
  const auto inside = [&](double radius) { return operates_at(shape, radius * direction); };
  r.edge = bisect(s.from, s.to, s.resolution * 1e-6, inside).boundary;
  const double margin = s.resolution;
  // An edge that the constant-current range does not bracket is NaN and counts as reached, so that
  // it raises no note. Otherwise one resolution of slack on each side allows for an edge right at
  // the end of the band.
  r.reached = std::isnan(r.edge) || (r.edge >= r.lowest - margin && r.edge <= r.highest + margin);
  if (s.model == test_model::constant_source_impedance && !std::isnan(r.edge)) {
    // Along the shots rho u (u their direction) the loop radius
    // |E| rho / |Zs + rho u| peaks at rho = |Zs|^2 / -Re(Zs conj(u)) where
    // that is positive, then falls back towards |E|: an edge in the band it
    // falls through is crossed twice.
    const complex_d u = std::conj(direction);
    // rho is an impedance, while the search axis is a voltage at test_current, hence the factor
    // at_test. With |Zs| = 0.2, a = -0.1 and at_test = 2 the peak lies at 0.04 / 0.1 * 2 = 0.8 on
    // the axis. When a is not negative there is no peak, and 0 fails the range test below, as from
    // is at least 0.
    const double a = (s.source_impedance * std::conj(u)).real();
    const double at_test = loop_current_factor(line.type, s.k0[line.zone]) * s.test_current;
    const double peak = a < 0 ? std::norm(s.source_impedance) / -a * at_test : 0.0;
    if (peak > s.from && peak < s.to) {
      const double high = maths::abs(plane_probe_point(s, line, peak).loop);
      const double end = maths::abs(plane_probe_point(s, line, s.to).loop);
      // Between the radius at the far end and that at the peak, an edge is passed once going up
      // and once coming down. Below the end radius the falling part does not get back to it.
      r.resonance = r.edge > end && r.edge < high;
    }
  }
  return r;
}

namespace {

// The [search] table's key that must be there.
const toml::node &needed(const study_file &f, const toml::table &t, const char *key) {
  const toml::node *n = t.get(key);
  if (!n) f.fail(t, fmt::format("[search] needs {}", key));
  return *n;
}

double single_number(const study_file &f, const toml::table &t, const char *key) {
  const std::vector<double> v = read_axis(f, needed(f, t, key), key);
  // read_axis can return several values; anything but exactly one is refused rather than cut down
  // to the first.
  if (v.size() != 1) f.fail(needed(f, t, key), fmt::format("{} takes one number", key));
  return v[0];
}

search_method read_search_method(const study_file &f, const toml::table &t) {
  const std::string method = read_names(f, needed(f, t, "method"), "method").front();
  if (method == "plane") return search_method::plane;
  if (method != "location") {
    f.fail(needed(f, t, "method"),
           fmt::format("method '{}' must be \"plane\" or \"location\"", method));
  }
  return search_method::location;
}

// test_model and the keys of that model only.
void read_test_model(const study_file &f, const toml::table &t, search &s) {
  // Without the key the model keeps the value the search was created with. It must be settled
  // before belongs is called, which compares each key with it.
  if (const toml::node *n = t.get("test_model")) {
    const std::string name = read_names(f, *n, "test_model").front();
    bool known = false;
    for (test_model m : {test_model::constant_current, test_model::constant_voltage,
                         test_model::constant_source_impedance}) {
      if (name == test_model_name(m)) {
        s.model = m;
        known = true;
      }
    }
    if (!known) {
      f.fail(*n, fmt::format("test_model '{}' must be \"constant_current\", \"constant_voltage\" "
                             "or \"constant_source_impedance\"",
                             name));
    }
  }
  // Tells whether the key is present, but fails first when it is there under another model:
  // source_emf with constant_voltage is an error, not a setting silently ignored.
  const auto belongs = [&](const char *key, test_model m) {
    if (t.contains(key) && s.model != m) {
      f.fail(*t.get(key),
             fmt::format("{} belongs to test_model = \"{}\"", key, test_model_name(m)));
    }
    return t.contains(key);
  };
  if (belongs("test_voltage", test_model::constant_voltage)) {
    s.test_voltage = single_number(f, t, "test_voltage");
    if (!(s.test_voltage > 0)) f.fail(*t.get("test_voltage"), "test_voltage must be positive");
  }
  if (belongs("source_emf", test_model::constant_source_impedance)) {
    s.source_emf = single_number(f, t, "source_emf");
    if (!(s.source_emf > 0)) f.fail(*t.get("source_emf"), "source_emf must be positive");
  }
  if (belongs("source_impedance", test_model::constant_source_impedance)) {
    const toml::node &n = *t.get("source_impedance");
    // A value that is not an array becomes an empty list, so the size check below reports it with
    // the wanted form.
    const std::vector<double> z =
        n.is_array() ? read_axis(f, n, "source_impedance") : std::vector<double>{};
    if (z.size() != 2) f.fail(n, "source_impedance takes [r, x], pu");
    s.source_impedance = {z[0], z[1]};
  }
  // At zero impedance a held voltage drives an infinite current.
  if (s.model == test_model::constant_voltage && !(s.from > 0)) {
    f.fail(needed(f, t, "from"), "test_model = \"constant_voltage\" needs from > 0");
  }
}

// from, to, resolution and the keys of one method only.
void read_search_range(const study_file &f, const toml::table &t, search &s) {
  const auto need = [&](const char *key) -> const toml::node & { return needed(f, t, key); };
  const auto single = [&](const char *key) { return single_number(f, t, key); };
  // from is read before read_test_model runs further down, because that checks from against the
  // chosen model.
  s.from = single("from");
  s.to = single("to");
  s.resolution = single("resolution");
  if (s.from < 0) f.fail(need("from"), "from must be >= 0");
  if (!(s.to > s.from)) f.fail(need("to"), "to must lie above from");
  if (!(s.resolution > 0)) f.fail(need("resolution"), "resolution must be positive");
  // The relay measures in single precision: a bracket narrower than a few
  // float steps at the far end never separates operate from not.
  const double finest = 8.0 * FLT_EPSILON * s.to;
  // FLT_EPSILON is about 1.19e-7, so with to = 100 the finest resolution accepted is about 9.5e-5.
  // The floor also ensures that the computed edge's bisection, a million times finer, still has
  // steps that a double can represent, and so comes to an end.
  if (s.resolution < finest) {
    f.fail(need("resolution"),
           fmt::format("resolution {:g} is finer than single precision resolves at to = {:g} "
                       "(at least {:.2g})",
                       s.resolution, s.to, finest));
  }
  if (s.method == search_method::plane) {
    if (const toml::node *n = t.get("test_current")) {
      s.test_current = single("test_current");
      if (!(s.test_current > 0)) f.fail(*n, "test_current must be positive");
    }
    if (t.contains("r_fault")) f.fail(*t.get("r_fault"), "r_fault belongs to method \"location\"");
    read_test_model(f, t, s);
  } else {
    if (t.contains("angle")) f.fail(*t.get("angle"), "angle belongs to method \"plane\"");
    for (const char *key :
         {"test_current", "test_model", "test_voltage", "source_impedance", "source_emf"}) {
      if (t.contains(key)) {
        f.fail(*t.get(key), fmt::format("{} belongs to method \"plane\" (the location method's "
                                        "probes are generated faults)",
                                        key));
      }
    }
  }
}

// One line a fault type, zone and angle (plane) or fault resistance
// (location), in that order.
void read_search_lines(const study_file &f, const toml::table &t, search &s) {
  const auto need = [&](const char *key) -> const toml::node & { return needed(f, t, key); };
  std::vector<fault_type> types;
  for (const std::string &name : read_names(f, need("type"), "type")) {
    const std::optional<fault_type> type = parse_fault_type(name);
    if (!type) f.fail(need("type"), fmt::format("unknown fault type '{}'", name));
    if (s.method == search_method::plane && plane_position(*type) < 0) {
      f.fail(need("type"), fmt::format("a plane search measures one loop: {} involves several "
                                       "(L1E L2E L3E L12 L23 L31 L123)",
                                       name));
    }
    types.push_back(*type);
  }
  std::vector<int> zones;
  for (double z : read_axis(f, need("zone"), "zone")) {
    // NaN differs from itself and is refused by the first comparison. The range test protects the
    // indexing of shapes, k0 and tolerance by zone.
    if (z != std::floor(z) || z < 0 || z >= VARNEL_ZONES) {
      f.fail(need("zone"), fmt::format("zone {} is not one of 0 to 5", z));
    }
    zones.push_back(static_cast<int>(z));
  }
  std::vector<double> parameters;
  if (s.method == search_method::plane) {
    parameters = read_axis(f, need("angle"), "angle");
  } else {
    // Without an r_fault key the location method searches at the base fault's resistance alone, so
    // s.base must have been read already.
    parameters = {s.base.fault.r_fault};
    if (const toml::node *n = t.get("r_fault")) parameters = read_axis(f, *n, "r_fault");
    for (double r : parameters) {
      if (r < 0) f.fail(*t.get("r_fault"), "r_fault must be >= 0");
    }
  }
  // Each line is a search of some twenty probes; a list of types times a
  // range of ten million angles would not even fit in memory.
  const double count = static_cast<double>(types.size()) * static_cast<double>(zones.size()) *
                       static_cast<double>(parameters.size());
  // The product is formed in double so that large lists cannot wrap around before the comparison.
  // 3 types, 2 zones and 181 angles give 1086 searches.
  if (count > 1e6) {
    throw host_error(
        fmt::format("{}: {} types x {} zones x {} {} are {:.0f} searches, more than "
                    "a million",
                    f.source, types.size(), zones.size(), parameters.size(),
                    s.method == search_method::plane ? "angles" : "fault resistances", count));
  }
  for (fault_type type : types) {
    for (int zone : zones) {
      for (double p : parameters) s.lines.push_back({type, zone, p});
    }
  }
}

// The characteristic as the relay's settings leave it.
void read_characteristic(const relay_library &lib, search &s) {
  // The shapes and k0 come from an instance's record rather than from the file. The test phasors
  // are built with this k0, so a shot lands on the intended point only if it matches the one the
  // relay measures with.
  const connected_relay relay(lib, s.relay);
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    s.k0[z] = zone_k0(*relay.record, z);
    for (int p = 0; p < VARNEL_POSITIONS; ++p)
      s.shapes[z][p] = read_zone_shape(*relay.record, z, p);
  }
}

}  // namespace

search read_search(const study_file &f, const relay_library &lib) {
  check_study_keys(f, f.root, {"description", "search", "fault", "relay"}, "a search");
  search s;
  s.source = f.source;
  if (const toml::node *n = f.root.get("description")) {
    if (!n->is_string()) f.fail(*n, "description must be a string");
    s.description = n->as_string()->get();
  }
  const toml::node *node = f.root.get("search");
  if (!node || !node->is_table()) throw host_error(f.source + ": a search needs a [search] table");
  const toml::table &t = *node->as_table();
  check_study_keys(
      f, t,
      {"method", "type", "zone", "angle", "r_fault", "from", "to", "resolution", "test_current",
       "tolerance", "test_model", "test_voltage", "source_impedance", "source_emf"},
      "[search]");
  // The order matters: the range and the lines depend on the method, the lines may take their
  // resistance from the base fault, and the characteristic needs the relay's settings.
  s.method = read_search_method(f, t);
  s.relay = read_study_relay(f);
  s.base = read_fault_base(f, {});
  read_search_range(f, t, s);
  if (const toml::node *n = t.get("tolerance")) read_tolerance(f, *n, s.tolerance);
  read_search_lines(f, t, s);
  read_characteristic(lib, s);
  return s;
}

// Fills the runs in time order: before, during and after the fault. The location method generates
// a network fault; the plane method sets the relay's phasors directly, so only the step counts of
// its profile come from the base.
void probe_runs(const search &s, const search_line &line, double value, phasor_run (&runs)[3]) {
  const time_profile &profile = s.base.profile;
  runs[0].steps = static_cast<std::size_t>(profile.prefault_steps);
  runs[1].steps = static_cast<std::size_t>(profile.fault_steps);
  runs[2].steps = static_cast<std::size_t>(profile.postfault_steps);
  if (s.method == search_method::location) {
    fault_input in = s.base;
    in.fault.type = line.type;
    in.fault.r_fault = line.parameter;
    // The axis is in per cent and the fault input in parts of one: 80 becomes 0.8.
    // characteristic_operates applies the same conversion, without which measured and computed
    // edges would not compare.
    in.fault.location = value / 100.0;
    const fault_sets sets = generate_sets(in.system, in.fault, in.profile);
    runs[0].set = sets.prefault;
    runs[1].set = sets.fault;
    runs[2].set = sets.post_fault;
    return;
  }
  // Before and after: healthy voltages, no current.
  const complex_d v[3] = {healthy(0), healthy(1), healthy(2)}, i[3] = {0.0, 0.0, 0.0};
  const phasor_set before = to_phasor_set(v, i);
  const model_point at = plane_probe_point(s, line, value);
  runs[0].set = before;
  runs[1].set = test_set_phasors(line.type, s.k0[line.zone], at.current, at.loop);
  runs[2].set = before;
}

// Expands the three runs into one table row per step: 10, 50 and 10 steps give 70 rows.
std::shared_ptr<const phasor_table> probe_input(const search &s, const search_line &line,
                                                double value) {
  phasor_run runs[3];
  probe_runs(s, line, value, runs);
  std::vector<phasor_set> sets;
  for (const phasor_run &r : runs) sets.insert(sets.end(), r.steps, r.set);
  return std::make_shared<const phasor_table>(fault_phasor_table(sets, s.source));
}

unsigned probe_positions(const search &s, const search_line &line) {
  if (s.method == search_method::location) return involved_positions(line.type);
  // All three phase loops of a three-phase test sit at the point, and
  // phase selection takes any of them: L123 operates on any.
  return line.type == fault_type::L123 ? 0x38u : 1u << plane_position(line.type);
}

// The computed counterpart of a relay probe: it answers from the shapes alone, without stepping
// the library, and is what run_search bisects for the edge to compare with.
bool characteristic_operates(const search &s, const search_line &line, double value) {
  if (s.method == search_method::plane) {
    return operates_at(s.shapes[line.zone][plane_position(line.type)],
                       plane_probe_point(s, line, value).loop);
  }
  // Sets the same type, resistance and location as probe_runs, so that both edges belong to the
  // same fault; a change to one is needed in the other.
  fault_input in = s.base;
  in.fault.type = line.type;
  in.fault.r_fault = line.parameter;
  in.fault.location = value / 100.0;
  const fault_solution f = solve_fault(in.system, in.fault);
  const unsigned involved = involved_positions(line.type);
  for (int p = 0; p < VARNEL_POSITIONS; ++p) {
    // One involved loop inside its shape is enough, matching zone_operated, which accepts an
    // output on any of the positions.
    if ((involved >> p & 1u) &&
        operates_at(s.shapes[line.zone][p], loop_of(f.v_relay, f.i_relay, s.k0[line.zone], p))) {
      return true;
    }
  }
  return false;
}

std::vector<search_result> run_search(const relay_library &lib, const search &s, unsigned jobs,
                                      bool progress) {
  // Handles one line and leaves its result as raw bytes in the slot given to it, so search_result
  // has to remain trivially copyable, without strings or other owned memory.
  const auto work = [&](std::size_t i, unsigned char *result) {
    const search_line &line = s.lines[i];
    search_result r;
    try {
      const unsigned positions = probe_positions(s, line);
      // run_probe settles the module-wide countdowns before each run, so a probe's answer does not
      // depend on the probes before it. The zone counts as operated if it did so at any step of
      // the three runs.
      r = bisect(s.from, s.to, s.resolution, [&](double value) {
        phasor_run runs[3];
        probe_runs(s, line, value, runs);
        return zone_operated(run_probe(lib, s.relay, runs, 3, s.source), line.zone, positions);
      });
      // This must follow the relay's bisection, whose returned result replaces the whole of r.
      // Only the boundary is taken, so the probe count and status remain those of the relay.
      r.computed = bisect(s.from, s.to, s.resolution * 1e-6, [&](double value) {
                     return characteristic_operates(s, line, value);
                   }).boundary;
    } catch (const host_error &) {
      // Passed on unchanged; other exceptions are wrapped below with the line they arose on.
      throw;
    } catch (const std::exception &e) {
      throw host_error(fmt::format("{}: {} zone {} at {}: {}", s.source, fault_type_name(line.type),
                                   line.zone, line.parameter, e.what()));
    }
    std::memcpy(result, &r, sizeof r);
  };
  const std::vector<unsigned char> bytes =
      run_in_workers(s.lines.size(), sizeof(search_result), jobs, work, progress ? "lines" : "");
  std::vector<search_result> results(s.lines.size());
  // memcpy needs valid pointers even for a size of zero, and an empty vector may have none.
  if (!bytes.empty()) std::memcpy(results.data(), bytes.data(), bytes.size());
  return results;
}

// results must hold one entry per line, in the same order, and so must verdicts unless it is
// empty, which drops the two verdict columns from the header and every row.
void write_search_csv(std::ostream &out, const search &s, const std::vector<search_result> &results,
                      const std::vector<edge_verdict> &verdicts) {
  const bool plane = s.method == search_method::plane;
  const bool judged = !verdicts.empty();
  out << (plane ? "type,zone,output,angle,radius,loop_re,loop_im,computed_radius,deviation,"
                  "probes,status"
                : "type,zone,r_fault,location,computed_location,deviation,probes,status")
      << (judged ? ",verdict,reason\n" : "\n");
  // A reason holds commas: quoted, quotes doubled.
  const auto verdict_columns = [&](std::size_t k) -> std::string {
    if (!judged) return "\n";
    const edge_verdict &v = verdicts[k];
    // A line without a verdict still writes two empty fields, so that each row has as many columns
    // as the header.
    if (!v.judged) return ",,\n";
    std::string reason;
    for (char c : v.reason) reason += c == '"' ? std::string("\"\"") : std::string(1, c);
    return fmt::format(",{},\"{}\"\n", v.pass ? "pass" : "fail", reason);
  };
  for (std::size_t k = 0; k < s.lines.size(); ++k) {
    const search_line &line = s.lines[k];
    const search_result &r = results[k];
    const double deviation = r.boundary - r.computed;  // NaN unless both exist
    if (plane) {
      // The loop point the relay measured at the edge, the test model's.
      const complex_d at =
          r.status == found ? plane_probe_point(s, line, r.boundary).loop : complex_d(nan, nan);
      // An L123 line accepts any of the three phase loops, so it gets a joint label, such as
      // z2_L12+L23+L31 for zone 2, instead of the name of one output.
      out << fmt::format("{},{},{},{},{},{},{},{},{},{},{}", fault_type_name(line.type), line.zone,
                         line.type == fault_type::L123 ? fmt::format("z{}_L12+L23+L31", line.zone)
                                                       : output_name(line.zone * VARNEL_POSITIONS +
                                                                     plane_position(line.type)),
                         number_text(line.parameter), number_text(r.boundary),
                         number_text(at.real()), number_text(at.imag()), number_text(r.computed),
                         number_text(deviation), r.probes, status_text(r.status));
      out << verdict_columns(k);
    } else {
      out << fmt::format("{},{},{},{},{},{},{},{}", fault_type_name(line.type), line.zone,
                         number_text(line.parameter), number_text(r.boundary),
                         number_text(r.computed), number_text(deviation), r.probes,
                         status_text(r.status));
      out << verdict_columns(k);
    }
  }
}

namespace {

// The lines whose edge in the relay's plane the test model does not reach.
std::string test_model_notes(const search &s) {
  std::string out = fmt::format(
      "\nTest model {} ({}); radius: the shot's loop point at test_current {} pu, loop_re and "
      "loop_im: where the relay measured the edge.\n",
      test_model_name(s.model),
      s.model == test_model::constant_voltage
          ? fmt::format("loop voltage {} pu", s.test_voltage)
          : fmt::format("source impedance {}{:+}j pu, EMF {} pu", s.source_impedance.real(),
                        s.source_impedance.imag(), s.source_emf),
      s.test_current);
  constexpr std::size_t shown = 10;
  std::size_t missed = 0, resonant = 0;
  for (const search_line &line : s.lines) {
    const model_reach r = plane_model_reach(s, line);
    // The counter rises for each resonant line, but only the first ten are printed; 13 of them
    // give ten notes and "and 3 more lines". The same line can also be listed as out of reach.
    if (r.resonance && ++resonant <= shown) {
      out += fmt::format(
          "  resonance: {} zone {} at {} deg: near the source's series resonance the loop radius "
          "rises past the edge and falls back through it; the edge found need not be the "
          "relay's\n",
          fault_type_name(line.type), line.zone, line.parameter);
    }
    if (r.reached) continue;
    if (++missed > shown) continue;
    out += fmt::format(
        "  out of reach: {} zone {} at {} deg: the edge lies at loop radius {:.4g}; the model "
        "reaches {:.4g} to {:.4g} on this ray{}\n",
        fault_type_name(line.type), line.zone, line.parameter, r.edge, r.lowest, r.highest,
        s.model == test_model::constant_voltage
            ? " (a held loop voltage is the loop point's radius)"
            : " (the loop voltage |E| |Z| / |Zs + Z| of its shots does not get there)");
  }
  if (resonant > shown) {
    out += fmt::format("  and {} more lines through the resonance\n", resonant - shown);
  }
  if (missed > shown) out += fmt::format("  and {} more lines out of reach\n", missed - shown);
  if (!missed) out += "  every edge as set lies within the model's reach\n";
  return out;
}

}  // namespace

std::string format_search_summary(const search &s, const std::vector<search_result> &results) {
  const bool plane = s.method == search_method::plane;
  struct tally {
    std::size_t lines = 0, found = 0, compared = 0;
    double worst = 0;
  };
  std::map<std::pair<int, int>, tally> tallies;  // (type, zone), in that order
  for (std::size_t k = 0; k < s.lines.size(); ++k) {
    // Indexing creates a zeroed tally the first time a type and zone pair appears; lines that
    // differ only in angle or resistance share it.
    tally &t = tallies[{static_cast<int>(s.lines[k].type), s.lines[k].zone}];
    ++t.lines;
    if (results[k].status == found) ++t.found;
    const double d = results[k].boundary - results[k].computed;
    // A line found by the relay but without a computed edge counts as found and not as compared,
    // so the two columns can differ. The worst deviation is a magnitude: -0.03 and 0.02 give 0.03.
    if (!std::isnan(d)) {
      ++t.compared;
      t.worst = std::max(t.worst, std::fabs(d));
    }
  }
  std::string out;
  if (!s.description.empty()) out += s.description + "\n";
  out += fmt::format(
      "Zone edges by bisection along {} to a resolution of {} {}; deviation: measured minus the "
      "characteristic as set.\n\n",
      plane ? "rays of the loop plane" : "the fault location", s.resolution,
      plane ? "(loop voltage, pu)" : "per cent");
  out += fmt::format("{:<5} {:>4} {:>6} {:>6} {:>9} {:>14}\n", "fault", "zone", "lines", "found",
                     "compared", "max |dev|");
  for (const auto &[key, t] : tallies) {
    // A dash marks a group in which nothing could be compared, where a worst deviation of 0 would
    // read as a perfect match.
    out += fmt::format("{:<5} {:>4} {:>6} {:>6} {:>9} {:>14}\n",
                       fault_type_name(static_cast<fault_type>(key.first)), key.second, t.lines,
                       t.found, t.compared, t.compared ? fmt::format("{:.4g}", t.worst) : "-");
  }
  if (plane && s.model != test_model::constant_current) out += test_model_notes(s);
  return out;
}

}  // namespace varnel_host
