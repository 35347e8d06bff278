/*
 * Turns a TOML description of a line into relay settings, each with the reason for its value.
 * read_line_data checks the table and converts it to per unit, together with a reference system of
 * line and sources. derive_settings solves faults on that system, takes the loop points seen at
 * the relay and forms reaches, direction, selection floors, detector levels and load area from
 * them. The result goes either to TOML text, through derived_settings_toml, or straight into a
 * relay definition, through the key that add_line_relay_key registers. Both ways use the same
 * entries, so they agree.
 */
#include "host/line/line_settings.h"
#include "host/maths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/numbers.h"
#include "host/study/characteristic.h"
#include "host/toml_text.h"

namespace varnel_host {

namespace {

using complex_d = std::complex<double>;

constexpr float drop_off_ratio = 1.05f;  // creation's value
constexpr float tan_85deg = 11.430052f;  // creation's value

// The keys check_keys lets through; a key that is read but not listed here is refused as unknown
// before it is looked up. `name` is listed because settings_from_line_file reads it from the same
// table.
const std::vector<std::string> line_keys = {"base_kv",
                                            "base_mva",
                                            "base_current_a",
                                            "ct_ratio",
                                            "vt_ratio",
                                            "length_km",
                                            "z1_ohm_per_km",
                                            "z0_ohm_per_km",
                                            "z1_pu",
                                            "z0_pu",
                                            "k0",
                                            "sir",
                                            "zs1_pu",
                                            "zs0_pu",
                                            "zs1_ohm",
                                            "zs0_ohm",
                                            "load_angle",
                                            "current_reference",
                                            "max_load_angle",
                                            "min_load_voltage",
                                            "zone",
                                            "name"};
const std::vector<std::string> zone_keys = {"reach", "r_fault_ohm", "r_fault_pu", "direction",
                                            "shape"};

// Carries the source name so that each error can start with the place of the offending node. The
// readers either return a usable value or throw, so callers do not test for failure.
struct table_reader {
  std::string source;

  std::string where(const toml::node &node) const { return toml_where(source, node); }
  // Does not return: pair() dereferences its array right after the check and relies on this.
  [[noreturn]] void fail(const toml::node &node, const std::string &message) const {
    throw host_error(where(node) + ": " + message);
  }
  void check_keys(const toml::table &t, const std::vector<std::string> &allowed,
                  const std::string &what) const {
    for (const auto &[key, node] : t) {
      const std::string name(key.str());
      if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
      fail(node, fmt::format("unknown key '{}' in {} (nearest: {})", name, what,
                             nearest_name(name, allowed)));
    }
  }
  // Integers are taken as well, so `base_kv = 110` reads as 110.0. TOML floats may be inf or nan,
  // and both are refused here, so the range checks of the callers deal with finite numbers only.
  double number(const toml::node &node, const std::string &what) const {
    double v = 0;
    if (node.is_integer()) {
      v = static_cast<double>(node.as_integer()->get());
    } else if (node.is_floating_point()) {
      v = node.as_floating_point()->get();
    } else {
      fail(node, what + " must be a number");
    }
    if (!std::isfinite(v)) fail(node, what + " must be finite");
    return v;
  }
  complex_d pair(const toml::node &node, const std::string &what) const {
    const toml::array *a = node.as_array();
    if (!a || a->size() != 2) fail(node, what + " takes [real, imaginary]");
    return {number(*a->get(0), what), number(*a->get(1), what)};
  }
};

// Builds one entry of the flat zone array: 16 elements per zone, split into halves (0 earth, 1
// phase). With 8 entries per half, zone 2, half 1, entry 3 is element 2 x 16 + 8 + 3 = 43.
// derived_settings_toml takes the index apart again with the same numbers, so the two must change
// together.
setting_value zone_value(int zone, int half, int entry, float value) {
  setting_value v;
  v.field = &zone_settings_field();
  v.element = static_cast<uint32_t>(zone * 16 + half * zone_entries_per_half + entry);
  v.f32 = value;
  return v;
}

std::string pu(double v) {
  return fmt::format("{:.4g}", v);
}
std::string point_text(complex_d p) {
  return fmt::format("({:.4g}, {:.4g})", p.real(), p.imag());
}

// Loop voltage and current of a slot, as the model forms them.
void loop_quantities(const complex_d v[3], const complex_d i[3], complex_d k0, int slot,
                     complex_d &voltage, complex_d &current) {
  // I0 is a third of the sum, so k0 here multiplies I0 and not the residual current 3 I0. With k0
  // = (z0 - z1) / z1, the voltage of a bolted earth fault is z1 times this current times the
  // distance.
  const complex_d i0 = (i[0] + i[1] + i[2]) / 3.0;
  if (slot < 6) {
    // Slots 0 to 2 and 3 to 5 are both the earth loops of the three phases: slots 0 and 3 give the
    // same quantities.
    const int k = slot % 3;
    voltage = v[k];
    current = i[k] + k0 * i0;
    return;
  }
  // Slots 6, 7 and 8 are L1-L2, L2-L3 and L3-L1; the modulo closes the ring, as slot 8 gives a = 2
  // and b = 0.
  const int a = slot - 6, b = (slot - 6 + 1) % 3;
  voltage = v[a] - v[b];
  current = i[a] - i[b];
}

// The result has the magnitude of the voltage and the angle of the current minus that of the
// voltage; the size of the current drops out. A voltage of 0.5 at 85 deg with a current of 2 at 0
// deg gives (0.044, -0.498): inductive faults have a negative imaginary part, which is why the
// reaches below use its absolute value.
complex_d loop_point(complex_d voltage, complex_d current) {
  const double m = maths::abs(current);
  // Without current there is no angle to measure, so the point is the origin instead of a division
  // by zero.
  if (m == 0.0) return {0.0, 0.0};
  return std::conj(voltage) * current / m;
}

// Takes the distance in per cent and hands it on as a fraction, 80 as 0.8. Values above 100 are
// used too, for overreaching zones and for the scan beyond the reach.
fault_solution solve(const line_data &line, fault_type type, double percent, double r_fault) {
  fault_case fc;
  fc.type = type;
  fc.location = percent / 100.0;
  fc.r_fault = r_fault;
  return solve_fault(line.reference, fc);
}

}  // namespace

// Reads and checks the line in an order the later steps need: base_kv before the base power or
// current, base_ohm before a value in ohms, length_km before values per km, and the whole-line z1
// before the source, which may be a multiple of it. The unnamed text argument is not used. Errors
// are thrown at the first problem found.
line_data read_line_data(const toml::table &t, std::string_view, const std::string &source) {
  const table_reader r{source};
  r.check_keys(t, line_keys, "the line");
  line_data line;
  line.source = source;
  const auto get = [&](const char *key) { return t.get(key); };

  if (const toml::node *n = get("base_kv")) {
    line.base_kv = r.number(*n, "base_kv");
    if (!(line.base_kv > 0)) r.fail(*n, "base_kv must be positive");
  }
  const toml::node *mva = get("base_mva");
  const toml::node *amps = get("base_current_a");
  if (mva && amps) r.fail(*amps, "give base_mva or base_current_a, not both");
  // base_kv of 0 stands for not given, which a given value cannot be, as it has to be positive.
  if ((mva || amps) && line.base_kv == 0) {
    r.fail(mva ? *mva : *amps, "a base power or current needs base_kv");
  }
  if (mva) {
    const double s = r.number(*mva, "base_mva");
    if (!(s > 0)) r.fail(*mva, "base_mva must be positive");
    // kV squared over MVA is ohms: 110 kV and 100 MVA give 121 ohm.
    line.base_ohm = line.base_kv * line.base_kv / s;
  }
  if (amps) {
    const double a = r.number(*amps, "base_current_a");
    if (!(a > 0)) r.fail(*amps, "base_current_a must be positive");
    // Phase voltage over current: 110 kV and 525 A give 110000 / 1.732 / 525 = 121 ohm.
    line.base_ohm = line.base_kv * 1000.0 / std::sqrt(3.0) / a;
  }
  // Instrument transformers: only for the report's secondary ohms.
  const toml::node *ct = get("ct_ratio"), *vt = get("vt_ratio");
  // Both ratios or neither: add_line_relay_key tests only ct_ratio and then divides by vt_ratio,
  // so a positive ct_ratio has to imply a positive vt_ratio.
  if (ct || vt) {
    if (!ct || !vt) r.fail(ct ? *ct : *vt, "give ct_ratio and vt_ratio together");
    line.ct_ratio = r.number(*ct, "ct_ratio");
    line.vt_ratio = r.number(*vt, "vt_ratio");
    if (!(line.ct_ratio > 0) || !std::isfinite(line.ct_ratio))
      r.fail(*ct, "ct_ratio must be positive");
    if (!(line.vt_ratio > 0) || !std::isfinite(line.vt_ratio))
      r.fail(*vt, "vt_ratio must be positive");
    if (line.base_ohm == 0)
      r.fail(*ct, "ct_ratio and vt_ratio need base_kv and base_mva (or base_current_a)");
  }
  // base_ohm of 0 means that no base was given. The node is passed only so that the error can
  // point at the value that needed one.
  const auto ohm_to_pu = [&](const toml::node &n, complex_d z) {
    if (line.base_ohm == 0) r.fail(n, "ohm values need base_kv and base_mva (or base_current_a)");
    return z / line.base_ohm;
  };

  if (const toml::node *n = get("length_km")) {
    line.length_km = r.number(*n, "length_km");
    if (!(line.length_km > 0)) r.fail(*n, "length_km must be positive");
  }
  // Rows are the positive and the zero sequence, in step with `targets`; columns are the value per
  // km in ohms and the value of the whole line in per unit.
  const char *names[2][2] = {{"z1_ohm_per_km", "z1_pu"}, {"z0_ohm_per_km", "z0_pu"}};
  complex_d *targets[2] = {&line.z1_line, &line.z0_line};
  for (int s = 0; s < 2; ++s) {
    const toml::node *per_km = get(names[s][0]);
    const toml::node *whole = get(names[s][1]);
    if (per_km && whole)
      r.fail(*whole, fmt::format("give {} or {}, not both", names[s][0], names[s][1]));
    // The per-km value is scaled to the whole line: 0.4 ohm/km over 50 km on a base of 121 ohm is
    // 20 / 121 = 0.165 pu.
    if (per_km) {
      if (line.length_km == 0) r.fail(*per_km, "values per km need length_km");
      *targets[s] = ohm_to_pu(*per_km, r.pair(*per_km, names[s][0])) * line.length_km;
    } else if (whole) {
      *targets[s] = r.pair(*whole, names[s][1]);
    } else {
      throw host_error(
          fmt::format("{}: the line needs {} or {}", source, names[s][0], names[s][1]));
    }
  }
  // Keeps arg(z1) above 0 and at most 90 deg, and z1 away from zero, since k0, the SIR and the
  // zero-sequence source impedance below divide by it.
  if (!(line.z1_line.imag() > 0) || !(line.z1_line.real() >= 0)) {
    throw host_error(source + ": z1 must have a positive reactance and a resistance >= 0");
  }
  if (maths::abs(line.z0_line) == 0) throw host_error(source + ": z0 must not be zero");
  // A z0 of three times z1 gives k0 = 2.
  line.k0 = (line.z0_line - line.z1_line) / line.z1_line;
  // A given k0 changes only how the loop currents are formed; the faults are still solved with the
  // line's own z0.
  if (const toml::node *n = get("k0")) {
    line.k0 = r.pair(*n, "k0");
    line.k0_given = true;
  }

  fault_system &sys = line.reference;
  // The fault system wants impedances per unit of length. Without length_km the whole line counts
  // as one unit, and impedance times length comes out the same either way.
  const double length = line.length_km > 0 ? line.length_km : 1.0;
  sys.length = length;
  sys.z1 = line.z1_line / length;
  sys.z0 = line.z0_line / length;
  const toml::node *sir = get("sir");
  const toml::node *zs1_pu = get("zs1_pu");
  const toml::node *zs1_ohm = get("zs1_ohm");
  // The comparisons add up as 0 or 1 each, so both no source and more than one are refused.
  if ((sir != nullptr) + (zs1_pu != nullptr) + (zs1_ohm != nullptr) != 1) {
    throw host_error(source + ": the reference source needs one of sir, zs1_pu, zs1_ohm");
  }
  if (sir) {
    line.sir = r.number(*sir, "sir");
    if (!(line.sir > 0)) r.fail(*sir, "sir must be positive");
    // A source given by its SIR takes the angle of the line: SIR 5 on a z1 of 0.1 pu is 0.5 pu.
    sys.zs1 = line.sir * line.z1_line;
  } else if (zs1_pu) {
    sys.zs1 = r.pair(*zs1_pu, "zs1_pu");
  } else {
    sys.zs1 = ohm_to_pu(*zs1_ohm, r.pair(*zs1_ohm, "zs1_ohm"));
  }
  // Recomputed from the impedances so that the ratio is also there for a source given as zs1; for
  // a given sir it comes back unchanged but for rounding.
  line.sir = maths::abs(sys.zs1) / maths::abs(line.z1_line);
  // A homogeneous system unless zs0 is given: the source has the line's
  // ratio of zero to positive sequence.
  sys.zs0 = sys.zs1 * line.z0_line / line.z1_line;
  if (const toml::node *n = get("zs0_pu")) sys.zs0 = r.pair(*n, "zs0_pu");
  if (const toml::node *n = get("zs0_ohm")) sys.zs0 = ohm_to_pu(*n, r.pair(*n, "zs0_ohm"));
  // The remote source is a copy of the local one, so this has to follow the zs0 overrides above.
  sys.zr1 = sys.zs1;
  sys.zr0 = sys.zs0;
  if (const toml::node *n = get("load_angle")) sys.load_angle = r.number(*n, "load_angle");
  if (const toml::node *n = get("current_reference")) {
    // A value that is not a string gives an empty optional, which equals neither name and so ends
    // in the error below.
    const std::optional<std::string> v = n->value<std::string>();
    if (v == "bus_to_line") {
      sys.reference = current_reference::bus_to_line;
    } else if (v == "line_to_bus") {
      sys.reference = current_reference::line_to_bus;
    } else {
      r.fail(*n, "current_reference must be \"bus_to_line\" or \"line_to_bus\"");
    }
  }
  if (const toml::node *n = get("max_load_angle")) {
    line.max_load_angle = r.number(*n, "max_load_angle");
    // 80 itself is refused. derive_settings takes the tangent of this angle plus 5 deg, which
    // therefore stays below 85 deg, well short of where the tangent runs away.
    if (!(line.max_load_angle >= 0 && line.max_load_angle < 80)) {
      r.fail(*n, "max_load_angle must be 0 to 80 degrees");
    }
  }
  if (const toml::node *n = get("min_load_voltage")) {
    line.min_load_voltage = r.number(*n, "min_load_voltage");
    if (!(line.min_load_voltage > 0)) r.fail(*n, "min_load_voltage must be positive");
  }

  const toml::node *zones = get("zone");
  if (!zones || !zones->is_table()) {
    throw host_error(source + ": the line needs [zone.N] tables with the reach in per cent");
  }
  // Keys of a TOML table are unique, so a zone gets one request at most and the lookups by number
  // in derive_settings find the right one.
  for (const auto &[key, node] : *zones->as_table()) {
    const std::string k(key.str());
    if (k.size() != 1 || k[0] < '0' || k[0] > '5') {
      r.fail(node, fmt::format("zone '{}': zones are numbered 0 to 5", k));
    }
    if (!node.is_table()) r.fail(node, "zone " + k + " must be a table");
    const toml::table &z = *node.as_table();
    r.check_keys(z, zone_keys, "zone " + k);
    zone_request req;
    req.zone = k[0] - '0';
    const toml::node *reach = z.get("reach");
    if (!reach) r.fail(node, "zone " + k + " needs reach, in per cent of the line");
    req.reach_percent = r.number(*reach, "reach");
    if (!(req.reach_percent > 0)) r.fail(*reach, "reach must be positive");
    const toml::node *rf_ohm = z.get("r_fault_ohm");
    const toml::node *rf_pu = z.get("r_fault_pu");
    if (rf_ohm && rf_pu) r.fail(*rf_pu, "give r_fault_ohm or r_fault_pu, not both");
    // 10 ohm on a base of 121 ohm is 0.083 pu.
    if (rf_ohm) {
      if (line.base_ohm == 0) r.fail(*rf_ohm, "ohm values need base_kv and base_mva");
      req.r_fault_pu = r.number(*rf_ohm, "r_fault_ohm") / line.base_ohm;
    }
    if (rf_pu) req.r_fault_pu = r.number(*rf_pu, "r_fault_pu");
    // Not given differs from 0: without a value the resistive reach is made as wide as x_reach,
    // while 0 takes it from the bolted fault's loop point.
    if (req.r_fault_pu && !(*req.r_fault_pu >= 0)) {
      r.fail(rf_ohm ? *rf_ohm : *rf_pu, "the fault resistance must be >= 0");
    }
    if (const toml::node *sh = z.get("shape")) {
      const std::optional<std::string> v = sh->value<std::string>();
      if (v != "quadrilateral" && v != "circle") {
        r.fail(*sh, "shape must be \"quadrilateral\" or \"circle\"");
      }
      req.circle = v == "circle";
    }
    if (const toml::node *d = z.get("direction")) {
      const std::optional<std::string> v = d->value<std::string>();
      if (v == "forward") {
        req.forward = true;
      } else if (v == "reverse") {
        r.fail(*d,
               "direction \"reverse\": the model's sector lines are shared by all zones, so a "
               "reverse zone cannot be set beside forward ones; use \"none\" and see what "
               "`varnel check` finds");
      } else if (v != "none") {
        r.fail(*d, "direction must be \"forward\" or \"none\"");
      }
    }
    line.zones.push_back(req);
  }
  std::sort(line.zones.begin(), line.zones.end(),
            [](const zone_request &a, const zone_request &b) { return a.zone < b.zone; });
  // An empty [zone] table passes the check above. derive_settings needs at least one zone, because
  // its minima start at 1e30 and only reference faults bring them down.
  if (line.zones.empty()) throw host_error(source + ": the line has no [zone.N]");
  return line;
}

// Solves the fault and returns the loop point of one slot at the relay. The point is a voltage, so
// it bends with distance and depends on the source. With a 1 pu EMF, no load, SIR 1 and the source
// at the line's angle, a bolted L12 at 80 % gives a magnitude of 1.732 x 0.8 / 1.8 = 0.77.
complex_d reference_loop_point(const line_data &line, fault_type type, int slot, double percent,
                               double r_fault_pu) {
  const fault_solution sol = solve(line, type, percent, r_fault_pu);
  complex_d v, i;
  loop_quantities(sol.v_relay, sol.i_relay, line.k0, slot, v, i);
  return loop_point(v, i);
}

// Forms the settings in steps that build on each other: the reaches come first and are kept in
// `reaches`, from which the circle flags, the extra limits, the load area and the creation values
// are taken. Settings that are not needed get an explicit 0, so that the result does not lean on
// what creation would put there. Doubts about a reach go into the notes and do not stop the
// derivation; only a line angle too steep for a forward zone throws.
derived_relay derive_settings(const line_data &line) {
  derived_relay d;
  const double angle = maths::arg(line.z1_line) * 180.0 / pi;
  // As creation forms it, so that the slanted entries below are the ones
  // creation would derive from the same reaches.
  const float tan_angle = static_cast<float>(maths::tan(angle * 0.017453292500000002));
  const std::string sir_text = fmt::format("SIR {:.3g}", line.sir);
  const std::string load_text = line.reference.load_angle == 0
                                    ? ""
                                    : fmt::format(", {:g} deg load", line.reference.load_angle);
  const auto add = [&](setting_value v, std::string reason) {
    d.entries.push_back({v, std::move(reason)});
  };

  d.angle_deg = angle;
  add(f32_setting("tan_angle", tan_angle),
      fmt::format("tangent of the line angle {:.4g} deg, arg(z1)", angle));
  // Both k0 pairs get the one factor that loop_quantities used for the reference points; another
  // value would move the loops away from the reaches derived here.
  const float k0_re = static_cast<float>(line.k0.real()),
              k0_im = static_cast<float>(line.k0.imag());
  const std::string k0_reason =
      line.k0_given ? "as given" : "the line's (z0 - z1) / z1 (the model adds k0 I0)";
  add(f32_setting("k0_a_re", k0_re), k0_reason);
  add(f32_setting("k0_a_im", k0_im), k0_reason);
  add(f32_setting("k0_b_re", k0_re), k0_reason);
  add(f32_setting("k0_b_im", k0_im), k0_reason);

  // What later steps need of a zone half. x and r are filled for circles too, since zone 1's pair
  // becomes the creation reaches; the centres are set for circles only.
  struct half_reach {
    float x = 0, r = 0;
    bool circle = false;
    complex_d centre, centre_drop;
  };
  // Holds only the zones of the line, so a missing key means off. The later steps look zones up
  // with find, because operator[] would add an empty zone and make it look configured.
  std::map<int, std::array<half_reach, 2>> reaches;
  double farthest = 0;
  bool any_forward = false;
  for (const zone_request &z : line.zones) {
    farthest = std::max(farthest, z.reach_percent);
    any_forward = any_forward || z.forward;
  }
  for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
    const auto req = std::find_if(line.zones.begin(), line.zones.end(),
                                  [&](const zone_request &z) { return z.zone == zone; });
    for (int half = 0; half < 2; ++half) {
      // An absent zone gets zeros for all its entries and no place in `reaches`.
      if (req == line.zones.end()) {
        for (int e = 0; e < zone_entries_per_half; ++e) {
          add(zone_value(zone, half, e, 0.0f),
              fmt::format("zone {} is not in the line: off (an x_reach of 0 never picks)", zone));
        }
        continue;
      }
      const fault_type type = half == 0 ? fault_type::L1E : fault_type::L12;
      // Slots 0 and 3 both stand for the earth loop of L1, so the choice does not move the
      // reference point; slot 6 is the L1-L2 loop of the phase half.
      const int slot = half == 1 ? 6 : (zone <= 1 ? 0 : 3);
      const std::string fault = fmt::format("bolted {} at {:g} % ({}{})", fault_type_name(type),
                                            req->reach_percent, sir_text, load_text);
      const complex_d p = reference_loop_point(line, type, slot, req->reach_percent, 0.0);
      // The reactive coordinate must still grow with distance at the reach,
      // or the reach is no distance: far out the loop voltage turns towards
      // the source EMF instead.
      const double inside =
          std::fabs(reference_loop_point(line, type, slot, req->reach_percent - 1, 0).imag());
      const double beyond =
          std::fabs(reference_loop_point(line, type, slot, req->reach_percent + 1, 0).imag());
      // Farther out the reactive part may turn back under the reach: the
      // zone then operates again for faults beyond that point.
      for (double far = req->reach_percent + 2; far <= 300; far += 1) {
        const complex_d q = reference_loop_point(line, type, slot, far, 0);
        if (std::fabs(q.imag()) < std::fabs(p.imag())) {
          d.notes.push_back(fmt::format(
              "zone {} {}: beyond {:g} % |loop_im| of {} falls back under the reach from {:g} % "
              "({} there): the zone operates again for faults that far out",
              zone, zone_half_names[half], req->reach_percent, fault_type_name(type), far,
              pu(std::fabs(q.imag()))));
          break;
        }
      }
      // The three points must rise strictly, so a flat stretch is noted as well. The settings are
      // written all the same.
      if (!(inside < std::fabs(p.imag()) && std::fabs(p.imag()) < beyond)) {
        d.notes.push_back(fmt::format(
            "zone {} {}: |loop_im| of {} no longer grows with distance at {:g} % ({} at -1 %, {} "
            "at the reach, {} at +1 %): the zone's reach there is not a distance",
            zone, zone_half_names[half], fault_type_name(type), req->reach_percent, pu(inside),
            pu(std::fabs(p.imag())), pu(beyond)));
      }
      // The pickup edge lies 5 % outside the reference point and the drop-off edge passes through
      // it: a loop_im of -0.40 gives x = 0.42 and x_drop = 0.42 / 1.05 = 0.40.
      const float x = static_cast<float>(1.05 * std::fabs(p.imag()));
      float r = x;
      std::string r_reason = "no fault resistance asked: as wide as x_reach";
      if (req->r_fault_pu) {
        const complex_d pr =
            reference_loop_point(line, type, slot, req->reach_percent, *req->r_fault_pu);
        // Load flow can turn the resistive fault's point to a smaller loop_re than the bolted one
        // has; the larger of the two keeps the bolted reference fault inside.
        r = static_cast<float>(1.05 * std::max(pr.real(), p.real()));
        r_reason = fmt::format("1.05 x loop_re {} of {} at {:g} % through {} pu", pu(pr.real()),
                               fault_type_name(type), req->reach_percent, pu(*req->r_fault_pu));
      }
      if (req->circle) {
        // A circle through the origin and 1.05 times the reference point;
        // the drop-off circle through the origin and the point itself.
        const complex_d centre = 1.05 * p / 2.0, centre_drop = p / 2.0;
        // The same entry numbers hold other quantities for a circle: 0 and 1 are the centre
        // instead of the reaches, 3 and 4 the drop-off centre. zone_circle, written below, has to
        // match.
        add(zone_value(zone, half, 0, static_cast<float>(centre.imag())),
            fmt::format("circle centre, loop_im: half of 1.05 x the loop point {} of {}",
                        point_text(p), fault));
        add(zone_value(zone, half, 1, static_cast<float>(centre.real())), "circle centre, loop_re");
        add(zone_value(zone, half, 2, static_cast<float>(std::norm(centre))),
            "radius squared: the circle passes through the origin");
        add(zone_value(zone, half, 3, static_cast<float>(centre_drop.imag())),
            "drop-off centre, loop_im: half the loop point");
        add(zone_value(zone, half, 4, static_cast<float>(centre_drop.real())),
            "drop-off centre, loop_re");
        add(zone_value(zone, half, 5, static_cast<float>(std::norm(centre_drop))),
            "drop-off radius squared: the reference fault sits on this edge");
        add(zone_value(zone, half, 6, 0.0f), "circle: not used");
        add(zone_value(zone, half, 7, 0.0f), "circle: not used");
        reaches[zone][half] = {x, r, true, centre, centre_drop};
        continue;
      }
      reaches[zone][half] = {x, r, false, {}, {}};
      const float x_drop = x / drop_off_ratio, r_drop = r / drop_off_ratio;
      add(zone_value(zone, half, 0, x),
          fmt::format("1.05 x |loop_im| of {}: loop point {}", fault, point_text(p)));
      add(zone_value(zone, half, 1, r), r_reason);
      add(zone_value(zone, half, 2, 0.0f), "quadrilateral: no circle");
      add(zone_value(zone, half, 3, x_drop),
          "x_reach / 1.05: the reference fault sits on this drop-off edge");
      add(zone_value(zone, half, 4, r_drop), "r_reach / 1.05");
      add(zone_value(zone, half, 5, 0.0f), "quadrilateral: no circle");
      add(zone_value(zone, half, 6, r * tan_angle), "r_reach x tan_angle");
      add(zone_value(zone, half, 7, r_drop * tan_angle), "r_reach_drop x tan_angle");
    }
  }
  for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
    const auto found = reaches.find(zone);
    // The flag exists once per zone. Both halves come from the same request, so the earth half
    // speaks for the phase half too.
    const bool circle = found != reaches.end() && found->second[0].circle;
    add(integer_setting("zone_circle", circle ? 1 : 0, static_cast<uint32_t>(zone)),
        circle ? "circle (shape = \"circle\")" : "quadrilateral");
  }
  // The earth positions of zones 0 and 1 also stop at the extra line
  // loop_im + tan_85deg loop_re < limit; its creation value passes through
  // (x_reach / tan_angle, x_reach) and can cut off the resistive reach.
  for (int zone : {0, 1}) {
    const char *pick = zone == 0 ? "zone0_extra_limit" : "zone1_extra_limit";
    const char *drop = zone == 0 ? "zone0_extra_limit_drop" : "zone1_extra_limit_drop";
    const auto found = reaches.find(zone);
    if (found == reaches.end()) {
      add(f32_setting(pick, 0.0f), fmt::format("zone {} off", zone));
      add(f32_setting(drop, 0.0f), fmt::format("zone {} off", zone));
      continue;
    }
    if (found->second[0].circle) {
      add(f32_setting(pick, 0.0f),
          fmt::format("zone {} is a circle, which ignores the extra line", zone));
      add(f32_setting(drop, 0.0f), fmt::format("zone {} is a circle", zone));
      continue;
    }
    const float x = found->second[0].x, r = found->second[0].r;
    // The limit of a line through (x / tan_angle, x). For a line of 80 deg and x = 0.42 this is
    // (11.43 / 5.67 + 1) x 0.42 = 1.27.
    const float created = (tan_85deg / tan_angle + 1.0f) * x;
    // The limit at which the line just clears the corner (r, -x), with 1 % to spare; forward
    // faults lie on that side, as their loop_im is negative. With x = r = 0.42 it is 1.01 x (4.80
    // - 0.42) = 4.42, more than the 1.27 above, so the line is moved out. A narrow zone, such as r
    // = 0.1, gives 0.73 and keeps creation's limit.
    const float corner = 1.01f * (tan_85deg * r - x);
    if (corner > created) {
      add(f32_setting(pick, corner),
          fmt::format("1.01 x (tan_85deg r_reach - x_reach): moved out to the corner (r_reach, "
                      "-x_reach) so that it does not cap the resistive reach (creation's {})",
                      format_float(created)));
    } else {
      add(f32_setting(pick, created),
          "creation's (tan_85deg / tan_angle + 1) x_reach: clear of the resistive reach");
    }
    add(f32_setting(drop, (corner > created ? corner : created) / drop_off_ratio), "limit / 1.05");
  }

  // Direction.
  const bool bus_to_line = line.reference.reference == current_reference::bus_to_line;
  // Turning the current reference round negates the loop point, so the forward faults then lie in
  // the opposite sector and need the other mode.
  const int forward_mode = bus_to_line ? 1 : 2;
  for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
    const auto req = std::find_if(line.zones.begin(), line.zones.end(),
                                  [&](const zone_request &z) { return z.zone == zone; });
    const bool forward = req != line.zones.end() && req->forward;
    add(integer_setting("zone_direction_mode", forward ? forward_mode : 0,
                        static_cast<uint32_t>(zone)),
        forward ? fmt::format("forward: mode {} releases by sector_{} ({})", forward_mode,
                              forward_mode, bus_to_line ? "bus_to_line" : "line_to_bus")
                : "non-directional (mode 0)");
  }
  // The sector lines are single settings shared by the zones, so one forward zone is enough to
  // need them.
  if (any_forward) {
    // The first sector line lies at 88 deg, as atan(28.6) is 88.0; the limit leaves at least 1 deg
    // between it and the line's faults. An 80 deg line has a slope of -5.67, well above -28.6.
    if (angle >= 87.0) {
      throw host_error(fmt::format(
          "{}: a line angle of {:.3g} deg leaves no room for the forward sector (below 87)",
          line.source, angle));
    }
    add(f32_setting("sector_slope_1", -28.6f),
        fmt::format("88 deg below the loop_re axis: the line's faults at -{:.3g} deg lie above it",
                    angle));
    add(f32_setting("sector_slope_2", -1000.0f),
        "just past the loop_im axis: the forward wedge is the half-plane right of it");
    add(f32_setting("sector_2_reset_factor", 1.0f),
        "puts the second reset line on the second line (0 would reset every forward point)");
    d.notes.push_back(
        "forward zones still operate for reverse three-phase faults under export load: the "
        "forward wedge always holds the positive loop_im axis; run `varnel check`");
  } else {
    add(f32_setting("sector_slope_1", 0.0f), "no directional zone");
    add(f32_setting("sector_slope_2", 0.0f), "no directional zone");
    add(f32_setting("sector_2_reset_factor", 0.0f), "no directional zone");
  }
  add(integer_setting("low_voltage_check_enable", 0),
      "off: it would hand close-in loops to the sequence element, which points the other way");

  // Phase selection: the floors keep the faulted loops of the farthest
  // reach selected; the healthy loops of load stay out.
  const phasor_set load = prefault_phasors(line.reference);
  // The square of the L1-L2 voltage before the fault, which is 3 for balanced phase voltages of 1
  // pu.
  const double healthy_pp_sq =
      std::norm(complex_d(load.v_re[0] - load.v_re[1], load.v_im[0] - load.v_im[1]));
  double phase_needed = 0, earth_needed = 0;
  for (fault_type t : {fault_type::L12, fault_type::L123}) {
    const complex_d p = reference_loop_point(line, t, 6, farthest, 0.0);
    // The loop point has the magnitude of the loop voltage, so its norm is the loop_sq the reasons
    // speak of. L1-L2 is a faulted loop in both fault types, and the larger value serves both. A
    // voltage of 0.77 needs 1.1025 x 0.593 = 0.654, and the earth floor 0.654 / 2.25 = 0.29.
    phase_needed = std::max(phase_needed, 1.1025 * std::norm(p));
  }
  for (fault_type t : {fault_type::L12, fault_type::L123}) {
    const complex_d p = reference_loop_point(line, t, 6, farthest, 0.0);
    earth_needed = std::max(earth_needed, 1.1025 * std::norm(p) / 2.25);
  }
  // Keeps 2.25 times the floor below the healthy loop_sq by another 5 % in voltage: a loop_sq of 3
  // gives 3 / 2.25 / 1.1025 = 1.21. The floor needed for the reach gives way to this cap, and the
  // reason text then says so.
  const double phase_cap = healthy_pp_sq / 2.25 / 1.1025;
  float phase_floor = static_cast<float>(std::min(phase_needed, phase_cap));
  add(f32_setting("phase_select_floor", phase_floor),
      phase_needed <= phase_cap
          ? fmt::format("1.05^2 x loop_sq of bolted L12 and L123 at {:g} % (the farthest reach): "
                        "their faulted loops pass the phase test",
                        farthest)
          : fmt::format("capped at the healthy load loop_sq {} / 2.25 / 1.1025: faults near {:g} "
                        "% may lose their loop",
                        pu(healthy_pp_sq), farthest));
  double earth_cap = 1e30;
  for (const zone_request &z : line.zones) {
    const fault_solution sol = solve(line, fault_type::L1E, z.reach_percent, 0.0);
    // Slots 6 and 8 are the L12 and L31 loops, the two that share the faulted phase L1 in an earth
    // fault. The smallest voltage over the zones sets the cap. Unlike the phase floor, the earth
    // floor is not cut to it; passing it only adds a note.
    for (int slot : {6, 8}) {
      complex_d v, i;
      loop_quantities(sol.v_relay, sol.i_relay, line.k0, slot, v, i);
      earth_cap = std::min(earth_cap, std::norm(v) / 2.25 / 1.1025);
    }
  }
  // The faulted phase loops of the farthest phase faults contain the phase
  // with the smallest earth loop: without a floor the earth test drops them.
  add(f32_setting("earth_select_floor", static_cast<float>(earth_needed)),
      fmt::format("1.05^2 x loop_sq / 2.25 of bolted L12 and L123 at {:g} % (the farthest "
                  "reach): their faulted loops pass the earth test",
                  farthest));
  if (earth_needed > earth_cap) {
    d.notes.push_back(fmt::format(
        "the earth floor {} also lets the L12 and L31 loops of earth faults pass the earth test "
        "(their loop_sq from {}): `varnel check` shows whether a healthy loop operates",
        pu(earth_needed), pu(earth_cap * 2.25 * 1.1025)));
  }

  // Current presence and the earth-fault detector, from the weakest earth
  // reference fault (the farthest, through its resistance).
  double i0_min = 1e30, v0_min = 1e30, ratio_min = 1e30, i_min = 1e30;
  std::string weakest;
  for (const zone_request &z : line.zones) {
    // Each zone is tried bolted and through its resistance; where none was asked, the bolted fault
    // is simply solved twice.
    for (double rf : {0.0, z.r_fault_pu.value_or(0.0)}) {
      const fault_solution sol = solve(line, fault_type::L1E, z.reach_percent, rf);
      const complex_d i0 = (sol.i_relay[0] + sol.i_relay[1] + sol.i_relay[2]) / 3.0;
      const complex_d v0 = (sol.v_relay[0] + sol.v_relay[1] + sol.v_relay[2]) / 3.0;
      double imax = 0;
      for (const complex_d &c : sol.i_relay) imax = std::max(imax, maths::abs(c));
      // Has to come before i0_min is lowered, or the comparison would fail and the text would not
      // follow the weakest fault.
      if (maths::abs(i0) < i0_min) {
        weakest = fmt::format("L1E at {:g} % through {} pu", z.reach_percent, pu(rf));
      }
      i0_min = std::min(i0_min, maths::abs(i0));
      v0_min = std::min(v0_min, maths::abs(v0));
      ratio_min = std::min(ratio_min, maths::abs(i0) / imax);
      // Phase 0 is the faulted one in an L1E fault.
      i_min = std::min(i_min, maths::abs(sol.i_relay[0]));
    }
  }
  add(f32_setting("i_presence_set_level", 0.01f),
      fmt::format("creation's 0.01 pu, below the faulted phase current {} of the weakest earth "
                  "reference fault",
                  pu(i_min)));
  add(f32_setting("i_presence_clear_level", 0.011024999f), "creation's 0.01 x 1.1025");
  // Half leaves room for the reset level: for an |I0| of 0.8 the setting is 0.4 and the reset
  // level 0.441, still well under the fault.
  add(f32_setting("ef_i0_min", static_cast<float>(0.5 * i0_min)),
      fmt::format("half |I0| {} of {} (the detector resets below 1.1025 x)", pu(i0_min), weakest));
  add(f32_setting("ef_v0_min", static_cast<float>(0.5 * v0_min)),
      fmt::format("half the smallest |V0| {} of the earth reference faults", pu(v0_min)));
  // A smallest ratio of 0.15 gives 0.075; from 0.2 upwards the setting stays at 0.1.
  add(f32_setting("ef_i0_ratio", static_cast<float>(std::min(0.1, 0.5 * ratio_min))),
      fmt::format("0.1, or half the smallest |I0| / Imax {} when that is less", pu(ratio_min)));

  // The load area, for zones whose characteristic holds a load point: loop
  // voltage min_load_voltage (earth) or sqrt(3) times it (phase) at the
  // load angle either way of the loop_re axis, import or export.
  const double phi = line.max_load_angle * pi / 180.0;
  std::vector<int> blocked;
  for (const auto &[zone, halves] : reaches) {
    // One half that holds a load point is enough, as load_block_enable exists once per zone; the
    // loops stop looking after the first hit.
    bool holds = false;
    for (int half = 0; half < 2 && !holds; ++half) {
      // Rebuilds the characteristic from the kept reaches, so that operates_at judges the zone by
      // the values just written. For a circle the reach members carry the centre, in the same way
      // as the entries do.
      zone_shape s{};
      if (halves[half].circle) {
        s.circle = true;
        s.x_reach = halves[half].centre.imag();
        s.r_reach = halves[half].centre.real();
        s.radius_sq = std::norm(halves[half].centre);
        s.x_reach_drop = halves[half].centre_drop.imag();
        s.r_reach_drop = halves[half].centre_drop.real();
        s.radius_sq_drop = std::norm(halves[half].centre_drop);
      }
      s.x_reach = s.circle ? s.x_reach : halves[half].x;
      if (!s.circle) {
        s.r_reach = halves[half].r;
        s.x_reach_drop = halves[half].x / drop_off_ratio;
        s.r_reach_drop = halves[half].r / drop_off_ratio;
      }
      s.r_reach_tan = halves[half].r * tan_angle;
      s.r_reach_tan_drop = s.r_reach_drop * tan_angle;
      s.tan_angle = tan_angle;
      s.tan_85deg = tan_85deg;
      // The extra line only cuts area off, so leaving it out can block a zone too many but does
      // not miss one that holds the load.
      s.extra_line = false;
      const double v = line.min_load_voltage * (half == 1 ? std::sqrt(3.0) : 1.0);
      // Export and import, each with the angle to either side of the axis: 30 deg is tried at -30,
      // 30, 150 and 210 deg. With a load angle of 0 the points fall together in pairs.
      for (double a : {-phi, phi, pi - phi, pi + phi})
        holds = holds || operates_at(s, maths::polar(v, a));
    }
    if (holds) blocked.push_back(zone);
  }
  for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
    const bool b = std::find(blocked.begin(), blocked.end(), zone) != blocked.end();
    add(integer_setting("load_block_enable", b ? 1 : 0, static_cast<uint32_t>(zone)),
        b ? fmt::format("zone {} holds the load point ({} pu at {:g} deg): blocked in the load "
                        "area",
                        zone, pu(line.min_load_voltage), line.max_load_angle)
          : "clear of the load");
  }
  if (!blocked.empty()) {
    // The load area has to contain the load points tested above. For 30 deg and 0.9 pu the slope
    // is tan 35 deg = 0.70, over the load's 0.58, and the band starts at 0.9 x 0.9 x 0.866 = 0.70,
    // under the load's loop_re of 0.78. The earth loop voltage is the lower one, so the band also
    // covers the phase loops, which are sqrt(3) times larger.
    const double wedge = maths::tan((line.max_load_angle + 5.0) * pi / 180.0);
    const double band = 0.9 * line.min_load_voltage * maths::cos(phi);
    add(f32_setting("load_slope", static_cast<float>(wedge)),
        fmt::format("tan({:g} + 5 deg): the wedge holds load up to {:g} deg", line.max_load_angle,
                    line.max_load_angle));
    add(f32_setting("load_re_upper", static_cast<float>(band)),
        fmt::format("0.9 x {} pu x cos {:g} deg: the lowest load's loop_re, with margin",
                    pu(line.min_load_voltage), line.max_load_angle));
    add(f32_setting("load_re_lower", static_cast<float>(-band)), "the same for import");
    add(f32_setting("load_slope_reset_factor", 1.05f), "resets outside a wedge 5 % wider");
    add(f32_setting("load_re_reset_factor", 0.95f), "resets inside a band 5 % narrower");
    d.notes.push_back(fmt::format(
        "zones {} are blocked in the load area: resistive faults beyond loop_re {} at low angles "
        "are not seen",
        fmt::join(blocked, ", "), pu(band)));
  } else {
    for (const char *name : {"load_slope", "load_re_upper", "load_re_lower",
                             "load_slope_reset_factor", "load_re_reset_factor"}) {
      add(f32_setting(name, 0.0f), "no zone holds the load point");
    }
  }

  // Without a zone 1 the creation reaches keep the defaults of derived_relay.
  const auto z1 = reaches.find(1);
  if (z1 != reaches.end()) {
    d.reach_x = z1->second[0].x;
    d.reach_r = z1->second[0].r;
  }
  d.direction_mode = 0;
  d.creation_reason = "zone 1's earth reaches and the line angle; every entry is written below";
  return d;
}

// Writes the settings as a relay file with the reasons as comments. The order is bound by TOML:
// keys after a table header belong to that table, so the relay's own keys must come before
// [relay.settings], and that before the zone tables.
std::string derived_settings_toml(const line_data &line, const derived_relay &d,
                                  const std::string &name) {
  std::string out;
  out += fmt::format("# Derived from the line in {}\n", line.source);
  out += fmt::format("#   z1 = {} pu, z0 = {} pu for the whole line", point_text(line.z1_line),
                     point_text(line.z0_line));
  if (line.base_ohm > 0) out += fmt::format(" (base {:.4g} ohm)", line.base_ohm);
  out += '\n';
  const fault_system &s = line.reference;
  out += fmt::format(
      "#   The reference faults' system, as a study's [fault] table:\n"
      "#   z1 = [{:.15g}, {:.15g}]\n#   z0 = [{:.15g}, {:.15g}]\n#   length = {:g}\n"
      "#   zs1 = [{:.15g}, {:.15g}]\n#   zs0 = [{:.15g}, {:.15g}]\n"
      "#   zr1 = [{:.15g}, {:.15g}]\n#   zr0 = [{:.15g}, {:.15g}]\n"
      "#   load_angle = {:g}   # SIR {:.3g}\n",
      s.z1.real(), s.z1.imag(), s.z0.real(), s.z0.imag(), s.length, s.zs1.real(), s.zs1.imag(),
      s.zs0.real(), s.zs0.imag(), s.zr1.real(), s.zr1.imag(), s.zr0.real(), s.zr0.imag(),
      s.load_angle, line.sir);
  out += "#   Reaches are loop voltages (conj(V) I / |I|): a reach in % holds for this source.\n";
  // The comment sign goes in once per note, so a note has to stay on one line.
  for (const std::string &note : d.notes) out += "# Note: " + note + "\n";
  out += "\n[[relay]]\n";
  out += fmt::format("name = \"{}\"\n", name);
  out += fmt::format("reach_r = {}  # {}\n", format_float(static_cast<float>(d.reach_r)),
                     d.creation_reason);
  out += fmt::format("reach_x = {}\n", format_float(static_cast<float>(d.reach_x)));
  // 17 significant digits give back exactly the same double when the file is read.
  out += fmt::format("angle_deg = {:.17g}  # the line angle\n", d.angle_deg);
  out +=
      fmt::format("direction_mode = {}  # each zone's mode is written below\n", d.direction_mode);

  const auto value_text = [](const setting_value &v) {
    return v.field->type == varnel::field_type::f32 ? format_float(v.f32)
                                                    : std::to_string(v.integer);
  };
  out += "\n[relay.settings]\n";
  // An array field has one entry per element. The first of them writes the whole array, and this
  // set skips the others. The zone entries are left for the second pass, which gives them tables
  // of their own.
  std::set<const varnel::field *> done;
  for (const derived_entry &e : d.entries) {
    const varnel::field *f = e.value.field;
    if (f == &zone_settings_field() || done.count(f)) continue;
    done.insert(f);
    if (f->count == 1) {
      out += fmt::format("{} = {}  # {}\n", f->name, value_text(e.value), e.reason);
      continue;
    }
    // Elements without an entry are written as 0. Array reasons go on lines above the value,
    // marked with their index such as [2], because the array itself takes a single line.
    std::vector<std::string> values(f->count, "0");
    std::vector<std::string> reasons;
    for (const derived_entry &other : d.entries) {
      if (other.value.field != f) continue;
      values[other.value.element] = value_text(other.value);
      reasons.push_back(fmt::format("[{}] {}", other.value.element, other.reason));
    }
    for (const std::string &r : reasons) out += "# " + r + "\n";
    out += fmt::format("{} = [{}]\n", f->name, fmt::join(values, ", "));
  }
  // A new header is written whenever zone or half changes, starting from -1 so that the first
  // entry gets one. This relies on derive_settings adding the entries of a half in one run: if
  // they came back later, the header would appear twice, and TOML refuses a table defined twice.
  int current = -1;
  for (const derived_entry &e : d.entries) {
    if (e.value.field != &zone_settings_field()) continue;
    // The reverse of zone_value: with 8 entries per half, element 43 is zone 2, half 1, entry 3.
    const int zone = static_cast<int>(e.value.element / 16);
    const int half = static_cast<int>(e.value.element % 16) / zone_entries_per_half;
    const int entry = static_cast<int>(e.value.element % zone_entries_per_half);
    if (zone * 2 + half != current) {
      current = zone * 2 + half;
      out += fmt::format("\n[relay.zone.{}.{}]\n", zone, zone_half_names[half]);
    }
    out += fmt::format("{} = {}  # {}\n", varnel::zone_entry_names[entry],
                       format_float(e.value.f32), e.reason);
  }
  return out;
}

// Reads a file whose line stands either at the top level or in a [line] table, and returns the
// relay text. `table` points into `root`, which therefore has to live until the end.
std::string settings_from_line_file(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw host_error("cannot open " + file.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const toml::table root = parse_toml(text, file.string());
  const toml::table *table = &root;
  if (const toml::node *n = root.get("line")) {
    if (!n->is_table()) throw host_error(file.string() + ": line must be a table");
    table = n->as_table();
  }
  const line_data line = read_line_data(*table, text, file.string());
  std::string name = file.stem().string();
  // A name that is missing or not a string leaves the file name without its extension.
  if (const toml::node *n = table->get("name")) name = n->value<std::string>().value_or(name);
  return derived_settings_toml(line, derive_settings(line), name);
}

// Registers `line` as a key of a relay table. The handler derives the settings and fills in only
// those creation values the table does not give itself, so an explicit reach_r or angle_deg wins.
void add_line_relay_key() {
  add_relay_key("line", true,
                [](const toml::node &node, relay_definition &relay, const relay_key_context &c) {
                  if (!node.is_table()) throw host_error(c.where + ": line must be a table");
                  const line_data line = read_line_data(*node.as_table(), c.text, c.where);
                  const derived_relay d = derive_settings(line);
                  const toml::table &t = *c.relay_table;
                  if (!t.contains("reach_r")) relay.reach_r = d.reach_r;
                  if (!t.contains("reach_x")) relay.reach_x = d.reach_x;
                  if (!t.contains("angle_deg")) relay.angle_deg = d.angle_deg;
                  if (!t.contains("direction_mode")) relay.direction_mode = d.direction_mode;
                  std::vector<setting_value> settings;
                  for (const derived_entry &e : d.entries) settings.push_back(e.value);
                  // The relay's own settings go behind the derived ones: applied in order, an
                  // explicit setting then has the last word.
                  settings.insert(settings.end(), relay.settings.begin(), relay.settings.end());
                  relay.settings = std::move(settings);
                  // Secondary ohms are primary ohms times the current ratio over the voltage
                  // ratio: 121 ohm with ratios of 600 and 1100 is 66 ohm. Without a base neither
                  // branch runs and the relay's base stays as it was.
                  if (line.base_ohm > 0 && line.ct_ratio > 0) {
                    relay.base_ohm = line.base_ohm * line.ct_ratio / line.vt_ratio;
                    relay.base_side = "secondary";
                  } else if (line.base_ohm > 0) {
                    relay.base_ohm = line.base_ohm;
                    relay.base_side = "primary";
                  }
                });
}

}  // namespace varnel_host
