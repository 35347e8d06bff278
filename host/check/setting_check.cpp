/*
 * Turns a study file into a grid of simulated faults, runs the relay on each and judges the
 * outcomes. The reader fixes the order of the points, the runner returns one outcome per point in
 * that order, and the analysis pairs the two by index, so neither list may be reordered or
 * filtered in between. The analysis gathers operations by zone once, then draws the reach table,
 * the findings and the criteria from those shared maps. When the relay has scheme timers, their
 * trip times are reported as well but decide no criterion.
 */
#include "host/check/setting_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/line/line_settings.h"
#include "host/outputs.h"
#include "host/run.h"
#include "host/study/workers.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

// Given to check_study_keys as the keys of [check], so a key newly read below has to be added here
// too.
const std::vector<std::string> check_keys = {"sir",           "load_angle", "r_fault",
                                             "location_step", "types",      "forward_zones",
                                             "reverse_zones", "criteria"};
const std::vector<std::string> criteria_keys = {"zone1_max_reach",       "zone1_min_reach",
                                                "reverse_secure_export", "forward_secure",
                                                "no_healthy_loops",      "all_zones_operate"};

// Accepts integers from 0 to 5. An empty list is valid and yields no zones, which is how a file
// can clear a list taken from the relay. The code after each f.fail relies on it not returning.
std::vector<int> zone_list(const study_file &f, const toml::node &node, const std::string &what) {
  std::vector<int> zones;
  const toml::array *a = node.as_array();
  if (!a) f.fail(node, what + " takes a list of zones such as [1, 2]");
  for (const toml::node &n : *a) {
    if (!n.is_integer() || n.as_integer()->get() < 0 || n.as_integer()->get() > 5) {
      f.fail(n, what + ": zones are 0 to 5");
    }
    zones.push_back(static_cast<int>(n.as_integer()->get()));
  }
  return zones;
}

bool contains(const std::vector<int> &v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

std::string g(double v) {
  return fmt::format("{:g}", v);
}

// Gives for example "80 % out, SIR 0.5, load 10 deg" after the type's name; the resistance is
// added only when it is above 0.
std::string point_text(const check_point &p) {
  return fmt::format("{} {} % {}, SIR {}, load {} deg{}", fault_type_name(p.type), g(p.location),
                     p.reverse ? "behind" : "out", g(p.sir), g(p.load_angle),
                     p.r_fault > 0 ? fmt::format(", r_fault {}", g(p.r_fault)) : "");
}

// Positions a fault does not involve; a three-phase fault's earth loops are
// faulted too, though the earth-fault detector holds them.
unsigned healthy_positions(fault_type t) {
  if (t == fault_type::L123) return 0;
  // The complement within the six position bits: involved positions 0x09 would leave 0x36.
  return 0x3fu & ~involved_positions(t);
}

// The host's scheme over the forward faults at the first fault resistance:
// per type and SIR, runs of locations the same zone's timer trips (its
// slowest over the load angles, ms from inception), the time-distance
// steps of the grading; and the reverse faults it trips for.
std::string scheme_findings(const setting_check &c, const std::vector<probe_outcome> &results) {
  // step_seconds must be set. read_setting_check refuses a relay with a scheme but no step, and
  // the caller comes here only when there is a scheme.
  const double step_ms = *c.step_seconds * 1e3;
  // The number of the first step with the fault. With 10 prefault steps it is 11, so a trip at
  // step 31 with steps of 5 ms is reported as 100 ms.
  const double inception = c.base.profile.prefault_steps + 1;
  // Collects one location's outcomes over the load angles. As long as lo is above hi, no angle has
  // tripped.
  struct worst {
    bool trips = true;
    uint32_t zone = 0;
    double lo = 1e300, hi = -1e300;  // ms from inception over the load angles
    bool mixed = false;              // the load angles trip by different zones
  };
  std::map<std::tuple<int, double, double>, worst> at;  // (type, SIR, location)
  std::size_t reverse_trips = 0;
  std::size_t first_reverse = 0;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const check_point &p = c.points[i];
    const probe_outcome &o = results[i];
    if (p.reverse) {
      // The post-increment is tested against zero, so only the first trip stores its index while
      // every trip is counted. Reverse faults are handled before the resistance filter below and
      // so count at every r_fault.
      if (o.scheme_trip && !reverse_trips++) first_reverse = i;
      continue;
    }
    if (p.r_fault != c.r_faults.front()) continue;
    worst &w = at[{static_cast<int>(p.type), p.sir, p.location}];
    if (!o.scheme_trip) {
      // A single angle without a trip rules the location out for good; later angles do not set
      // this back.
      w.trips = false;
      continue;
    }
    // lo <= hi means that an earlier angle has tripped, so w.zone is a real zone to compare with.
    // The test must come before the next line overwrites it. Zone 1 and then zone 2 gives mixed
    // with zone 2.
    if (w.lo <= w.hi && w.zone != o.scheme_zone) w.mixed = true;
    w.zone = std::max(w.zone, o.scheme_zone);
    // Done in floating point, so a trip before inception comes out negative instead of wrapping
    // round.
    const double ms = (o.scheme_trip - inception) * step_ms;
    w.lo = std::min(w.lo, ms);
    w.hi = std::max(w.hi, ms);
  }
  std::string t = fmt::format(
      "\nThe host's scheme ({}), not the relay's: trip times in ms from fault inception,\n"
      "forward faults at r_fault {} pu, over the load angles (a location counts where every angle "
      "trips):\n",
      scheme_timers_text(c.relay), g(c.r_faults.front()));
  for (fault_type type : c.types) {
    for (double sir : c.sirs) {
      std::string steps;
      // Points into the map, whose elements stay in place when others are inserted.
      const worst *run = nullptr;
      double from = 0, to = 0, lo = 0, hi = 0;
      // Writes the open run and clears it; does nothing when none is open. Locations 0 to 80 that
      // all trip by zone 1 at 20 ms become "0-80 %: z1 (20 ms)".
      const auto close = [&] {
        if (!run) return;
        steps += fmt::format("{}{} %: {} ({}{})", steps.empty() ? "" : "; ",
                             from == to ? g(from) : g(from) + "-" + g(to),
                             run->mixed ? "zones" : fmt::format("z{}", run->zone),
                             lo == hi ? g(lo) : g(lo) + "-" + g(hi), " ms");
        run = nullptr;
      };
      for (double loc : c.forward_locations) {
        const worst &w = at[{static_cast<int>(type), sir, loc}];
        // The second test rejects an entry that holds no trip time, as trips alone starts out
        // true.
        const bool trips = w.trips && w.lo <= w.hi;
        // A run ends at a gap or where the zone changes, but not where only the time changes: that
        // widens its lo to hi, so one step can read 20-35 ms.
        if (run && (!trips || w.zone != run->zone || w.mixed != run->mixed)) close();
        if (!trips) continue;
        if (!run) {
          run = &w;
          from = loc;
          lo = w.lo;
          hi = w.hi;
        }
        to = loc;
        lo = std::min(lo, w.lo);
        hi = std::max(hi, w.hi);
      }
      // A run that reaches the last location has nothing after it to end it.
      close();
      t += fmt::format("  {:<6}SIR {:<6} {}\n", fault_type_name(type), g(sir),
                       steps.empty() ? "no trip" : steps);
    }
  }
  t += reverse_trips ? fmt::format("  the scheme trips for {} reverse faults, e.g. {}\n",
                                   reverse_trips, point_text(c.points[first_reverse]))
                     : "  the scheme trips for no reverse fault\n";
  return t;
}

}  // namespace

// True when there are no criteria at all.
bool check_findings::passed() const {
  for (const criterion_result &c : criteria) {
    if (!c.passed) return false;
  }
  return true;
}

// Reads the whole check before any fault is run, so that errors in the file surface early. The
// relay comes first, because later steps need its scheme, its line and the zone modes it holds
// after its settings.
setting_check read_setting_check(const study_file &f, const relay_library &lib) {
  check_study_keys(f, f.root, {"description", "step_seconds", "fault", "relay", "check"},
                   "a setting check");
  setting_check c;
  c.source = f.source;
  if (const toml::node *n = f.root.get("description")) {
    if (!n->is_string()) f.fail(*n, "description must be a string");
    c.description = n->as_string()->get();
  }
  c.relay = read_study_relay(f);
  c.step_seconds = read_step_seconds(f);
  if (!c.relay.scheme.empty() && !c.step_seconds) {
    throw host_error(f.source + ": the relay's [relay.scheme] timers in ms need step_seconds");
  }
  // Apart from the SIR, these are the values that run_setting_check sets anew for each point, so
  // the [fault] table supplies only the rest of the base.
  c.base = read_fault_base(f, {"type", "location", "r_fault", "direction", "load_angle"});
  // A relay described by its line is checked on the line's own system
  // unless the [fault] table gives one.
  const toml::table *fault_table = f.root["fault"].as_table();
  const toml::table *line_table = f.root["relay"][0]["line"].as_table();
  // A [fault] table without z1 does not count as giving a system; the line's reference system then
  // replaces the one just read.
  if (line_table && !(fault_table && fault_table->contains("z1"))) {
    c.base.system = read_line_data(*line_table, f.text, f.source).reference;
  }
  // Stands in for a missing [check] table, so that the defaults take the same path. It must
  // outlive the pointer to it.
  toml::table empty;
  const toml::table *check = &empty;
  if (const toml::node *n = f.root.get("check")) {
    if (!n->is_table()) f.fail(*n, "check must be a table");
    check = n->as_table();
  }
  check_study_keys(f, *check, check_keys, "[check]");
  const auto axis = [&](const char *key, std::vector<double> fallback) {
    if (const toml::node *n = check->get(key)) return read_axis(f, *n, key);
    return fallback;
  };
  c.sirs = axis("sir", {0.2, 0.5, 1.0, 2.0});
  for (double s : c.sirs) {
    // Written as a negation so that NaN fails too. The key is sure to exist here, since the
    // fallback values are all positive.
    if (!(s > 0)) f.fail(*check->get("sir"), "sir must be positive");
  }
  c.load_angles = axis("load_angle", {-30, -20, -10, -5, 0, 5, 10, 20, 30});
  c.r_faults = axis("r_fault", {0.0});
  for (double r : c.r_faults) {
    if (!(r >= 0)) f.fail(*check->get("r_fault"), "r_fault must be >= 0");
  }
  double step = 5.0;
  if (const toml::node *n = check->get("location_step")) {
    // If several values are given, the first one is used.
    step = read_axis(f, *n, "location_step").front();
    if (!(step >= 0.5 && step <= 50)) f.fail(*n, "location_step must be 0.5 to 50 per cent");
  }
  // Each location is a product, not a running sum, so rounding errors do not build up, and the
  // 1e-9 keeps an end point that lands slightly high. A step of 5 gives 41 forward locations from
  // 0 to 200 and 20 reverse ones from 5 to 100; a step of 30 ends at 180 and 90. The reverse list
  // starts at one step, as 0 is already a forward fault.
  for (int i = 0; i * step <= 200.0 + 1e-9; ++i) c.forward_locations.push_back(i * step);
  for (int i = 1; i * step <= 100.0 + 1e-9; ++i) c.reverse_locations.push_back(i * step);
  if (const toml::node *n = check->get("types")) {
    for (const std::string &name : read_names(f, *n, "types")) {
      const std::optional<fault_type> t = parse_fault_type(name);
      if (!t) f.fail(*n, fmt::format("unknown fault type '{}'", name));
      c.types.push_back(*t);
    }
  } else {
    c.types = {fault_type::L1E,  fault_type::L2E, fault_type::L3E,  fault_type::L12,
               fault_type::L23,  fault_type::L31, fault_type::L12E, fault_type::L23E,
               fault_type::L31E, fault_type::L123};
  }

  // The zones' modes and reaches as the relay holds them after its settings.
  {
    connected_relay r(lib, c.relay);
    const bool bus_to_line = c.base.system.reference == current_reference::bus_to_line;
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      const int mode = r.record->zone_direction_mode[z];
      // Which mode looks into the line depends on the current's reference direction: mode 1 is
      // forward for bus_to_line and mode 2 otherwise, with the other one reverse. Any other mode
      // puts the zone in neither list, so its operations are not held against a direction.
      if (mode == (bus_to_line ? 1 : 2)) c.forward_zones.push_back(z);
      if (mode == (bus_to_line ? 2 : 1)) c.reverse_zones.push_back(z);
      // Either setting being nonzero makes the zone count as set. Only all_zones_operate uses
      // this, to excuse zones left unset.
      if (r.record->zone_settings[z][0] != 0.0f || r.record->zone_settings[z][8] != 0.0f) {
        c.set_zones.push_back(z);
      }
    }
  }
  // A list in the file replaces the one derived from the relay and is not merged with it;
  // set_zones keeps what the relay holds.
  if (const toml::node *n = check->get("forward_zones")) {
    c.forward_zones = zone_list(f, *n, "forward_zones");
  }
  if (const toml::node *n = check->get("reverse_zones")) {
    c.reverse_zones = zone_list(f, *n, "reverse_zones");
  }

  // Giving the table, even an empty one, switches off the defaults in the else branch: a key left
  // out of it is not filled in with 100 or 90.
  if (const toml::node *n = check->get("criteria")) {
    if (!n->is_table()) f.fail(*n, "criteria must be a table");
    const toml::table &t = *n->as_table();
    check_study_keys(f, t, criteria_keys, "[check.criteria]");
    const auto number = [&](const char *key, std::optional<double> &target) {
      // The target is left untouched when the key is absent.
      if (const toml::node *v = t.get(key)) target = read_axis(f, *v, key).front();
    };
    number("zone1_max_reach", c.criteria.zone1_max_reach);
    number("zone1_min_reach", c.criteria.zone1_min_reach);
    number("reverse_secure_export", c.criteria.reverse_secure_export);
    const auto boolean = [&](const char *key, bool &target) {
      if (const toml::node *v = t.get(key)) {
        if (!v->is_boolean()) f.fail(*v, std::string(key) + " takes true or false");
        target = v->as_boolean()->get();
      }
    };
    boolean("forward_secure", c.criteria.forward_secure);
    boolean("no_healthy_loops", c.criteria.no_healthy_loops);
    boolean("all_zones_operate", c.criteria.all_zones_operate);
  } else {
    c.criteria.zone1_max_reach = 100.0;
    c.criteria.reverse_secure_export = 90.0;
  }

  // The nesting fixes the order of the points and so which fault the report names first. The
  // defaults give 10 types, 4 SIRs, 9 load angles, 1 resistance and 61 locations: 21960 faults.
  for (fault_type t : c.types) {
    for (double sir : c.sirs) {
      for (double angle : c.load_angles) {
        for (double rf : c.r_faults) {
          for (double loc : c.forward_locations)
            c.points.push_back({t, loc, false, sir, angle, rf});
          for (double loc : c.reverse_locations) c.points.push_back({t, loc, true, sir, angle, rf});
        }
      }
    }
  }
  if (c.points.size() > 2000000) {
    throw host_error(fmt::format("{}: the check has {} faults, more than 2000000: use fewer values",
                                 c.source, c.points.size()));
  }
  return c;
}

// Runs one probe per point and returns the outcomes in the order of c.points, whatever the number
// of jobs.
std::vector<probe_outcome> run_setting_check(const relay_library &lib, const setting_check &c,
                                             unsigned jobs, bool progress) {
  // Runs in a worker process, so the bytes at result are its way to hand back an outcome. Each
  // call starts from a fresh copy of the base, and nothing carries over from one point to the
  // next.
  const auto work = [&](std::size_t i, unsigned char *result) {
    const check_point &p = c.points[i];
    fault_input in = c.base;
    in.fault.type = p.type;
    // Points hold per cent, the generator takes a fraction: 80 becomes 0.8.
    in.fault.location = p.location / 100.0;
    in.fault.reverse = p.reverse;
    in.fault.r_fault = p.r_fault;
    in.system.load_angle = p.load_angle;
    apply_sir(in.system, p.sir);
    std::vector<phasor_set> sets;
    try {
      sets = generate(in.system, in.fault, in.profile);
    } catch (const std::exception &e) {
      // Rethrown with the fault's description, since the generator's own message does not say
      // which of the many points failed.
      throw host_error(fmt::format("{}: {}: {}", c.source, point_text(p), e.what()));
    }
    const probe_outcome o = run_probe(
        lib, c.relay, std::make_shared<const phasor_table>(fault_phasor_table(sets, "check")),
        c.step_seconds.value_or(0.0));
    // Outcomes travel as raw bytes, so probe_outcome has to stay trivially copyable: a string or
    // vector member would carry a pointer that means nothing in the parent process.
    std::memcpy(result, &o, sizeof o);
  };
  const std::vector<unsigned char> bytes =
      run_in_workers(c.points.size(), sizeof(probe_outcome), jobs, work, progress ? "check" : "");
  // Sized by the points; the copy relies on the workers returning exactly one outcome's bytes for
  // each.
  std::vector<probe_outcome> out(c.points.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// Needs one result per point, in the same order. The maps filled in the first loop serve both the
// findings and the criteria, so the two cannot disagree.
check_findings analyse_setting_check(const setting_check &c,
                                     const std::vector<probe_outcome> &results) {
  check_findings f;
  std::string &t = f.text;
  t += fmt::format("Setting check of relay {} ({}): {} faults\n", c.relay.name, c.source,
                   c.points.size());
  t += fmt::format(
      "  {} types; 0 to 200 % out and {} to 100 % behind in steps of {} %; SIR {}; "
      "load angle {} deg (export positive); r_fault {} pu\n",
      c.types.size(), g(c.reverse_locations.empty() ? 0 : c.reverse_locations[0]),
      g(c.forward_locations.size() > 1 ? c.forward_locations[1] : 0), fmt::join(c.sirs, ", "),
      fmt::join(c.load_angles, ", "), fmt::join(c.r_faults, ", "));
  t += fmt::format(
      "  forward zones: {}; reverse zones: {}\n",
      c.forward_zones.empty() ? "none" : fmt::format("{}", fmt::join(c.forward_zones, ", ")),
      c.reverse_zones.empty() ? "none" : fmt::format("{}", fmt::join(c.reverse_zones, ", ")));

  // Reach per zone, type and SIR: the farthest forward location operated,
  // min and max over the load angles, at the first fault resistance.
  struct range {
    double lo = 1e9, hi = -1;
    bool any = false;
  };
  std::map<std::tuple<int, int, double>, range> reach;
  std::map<std::tuple<int, int, double, double>, double> farthest;
  std::vector<bool> zone_operates(VARNEL_ZONES, false);
  // Stays at -1 when zone 1 operates for no forward fault at the first resistance.
  double z1_max = -1;
  std::string z1_max_at;
  std::map<int, std::vector<std::size_t>> reverse_ops, forward_ops, healthy_ops;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const check_point &p = c.points[i];
    const probe_outcome &o = results[i];
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      const bool op = zone_operated(o, z, involved_positions(p.type));
      // Counts operation at any position and for any fault, healthy loops and reverse faults
      // included, so "never operates" means exactly that.
      if (op || zone_operated(o, z, 0x3f)) zone_operates[static_cast<std::size_t>(z)] = true;
      // Indices are added in ascending order, so front() is each zone's earliest fault in point
      // order. A zone that never offends gets no entry, which lets empty() serve as the test later
      // on.
      if (op && p.reverse && contains(c.forward_zones, z)) reverse_ops[z].push_back(i);
      if (op && !p.reverse && contains(c.reverse_zones, z)) forward_ops[z].push_back(i);
      if (zone_operated(o, z, healthy_positions(p.type))) healthy_ops[z].push_back(i);
      if (!p.reverse && p.r_fault == c.r_faults.front()) {
        const auto key = std::make_tuple(z, static_cast<int>(p.type), p.sir, p.load_angle);
        // Creates the entry even when the zone does not operate, so that a combination tried
        // without success is present as -1.
        if (!farthest.count(key)) farthest[key] = -1;
        if (op) farthest[key] = std::max(farthest[key], p.location);
        // Strictly greater, so of several faults at the same farthest location the first one is
        // named.
        if (op && z == 1 && p.location > z1_max) {
          z1_max = p.location;
          z1_max_at = point_text(p);
        }
      }
    }
  }
  // Folds the load angles into one range per zone, type and SIR.
  for (const auto &[key, loc] : farthest) {
    const auto [z, type, sir, angle] = key;
    range &r = reach[{z, type, sir}];
    // Farthest locations of 80, 85 and -1 give the range 80-85: an angle without operation does
    // not widen it. The entry itself already exists by now and prints as "-" if no angle operates.
    if (loc < 0) continue;
    r.any = true;
    r.lo = std::min(r.lo, loc);
    r.hi = std::max(r.hi, loc);
  }
  t += "\nReach in % of the line (bolted at the first r_fault; farthest location operated, min-max "
       "over load angles):\n";
  t += fmt::format("  {:<6}{:<6}", "zone", "type");
  for (double s : c.sirs) t += fmt::format("{:>14}", "SIR " + g(s));
  t += '\n';
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    // Zones that operated for no fault get no rows; the findings list them instead.
    if (!zone_operates[static_cast<std::size_t>(z)]) continue;
    for (fault_type type : c.types) {
      t += fmt::format("  {:<6}{:<6}", "z" + std::to_string(z), fault_type_name(type));
      for (double s : c.sirs) {
        const range &r = reach[{z, static_cast<int>(type), s}];
        t += fmt::format("{:>14}",
                         !r.any ? "-" : (r.lo == r.hi ? g(r.hi) : g(r.lo) + "-" + g(r.hi)));
      }
      t += '\n';
    }
  }

  t += "\nFindings:\n";
  if (z1_max > 100) {
    t += fmt::format("  zone 1 overreaches the remote bus: operates up to {} % ({})\n", g(z1_max),
                     z1_max_at);
  } else {
    t += fmt::format("  zone 1 stays inside the line: farthest {} %\n", g(z1_max));
  }
  // The smallest load angle at which each forward zone operates for a reverse fault; the
  // reverse_secure_export text uses it again.
  std::map<int, double> reverse_start;
  for (const auto &[z, ops] : reverse_ops) {
    double start = 1e9;
    std::size_t first = ops.front();
    std::map<int, int> by_type;
    for (std::size_t i : ops) {
      by_type[static_cast<int>(c.points[i].type)]++;
      // The strict comparison keeps the first fault at the smallest angle, so angles of 20, 10 and
      // 10 report the second.
      if (c.points[i].load_angle < start) {
        start = c.points[i].load_angle;
        first = i;
      }
    }
    reverse_start[z] = start;
    std::vector<std::string> types;
    for (const auto &[type, n] : by_type) {
      types.push_back(fmt::format("{} ({})", fault_type_name(static_cast<fault_type>(type)), n));
    }
    t += fmt::format(
        "  forward zone {} operates for {} reverse faults: {}; from a load angle of {} "
        "deg ({})\n",
        z, ops.size(), fmt::join(types, ", "), g(start), point_text(c.points[first]));
  }
  if (reverse_ops.empty()) t += "  no forward zone operates for a reverse fault\n";
  for (const auto &[z, ops] : forward_ops) {
    t += fmt::format("  reverse zone {} operates for {} forward faults, e.g. {}\n", z, ops.size(),
                     point_text(c.points[ops.front()]));
  }
  for (const auto &[z, ops] : healthy_ops) {
    const check_point &p = c.points[ops.front()];
    std::string loops;
    for (int q = 0; q < VARNEL_POSITIONS; ++q) {
      // Outputs are laid out as six positions per zone, so zone 2 and position 3 is index 15. Only
      // the loops of the zone's first such fault are named, to match the example given with them.
      if ((healthy_positions(p.type) >> q & 1u) && results[ops.front()].first[z * 6 + q]) {
        loops += (loops.empty() ? "" : ", ") + output_name(z * 6 + q);
      }
    }
    t += fmt::format("  zone {}: healthy loops operate in {} faults, e.g. {} for {}\n", z,
                     ops.size(), loops, point_text(p));
  }
  if (healthy_ops.empty()) t += "  no healthy loop operates\n";
  // Kept as a list because all_zones_operate narrows it down further below.
  std::vector<int> never;
  {
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      if (!zone_operates[static_cast<std::size_t>(z)]) never.push_back(z);
    }
  }
  t += never.empty() ? "  every zone operates for some fault\n"
                     : fmt::format("  zones that never operate: {}\n", fmt::join(never, ", "));

  if (!c.relay.scheme.empty()) t += scheme_findings(c, results);

  const check_criteria &k = c.criteria;
  // Tests whether a limit was given, not its value, so a limit of 0 is still checked.
  if (k.zone1_max_reach) {
    criterion_result r{fmt::format("zone1_max_reach = {}", g(*k.zone1_max_reach)), {}, true};
    // The limit itself passes: a reach of exactly 100 meets zone1_max_reach = 100.
    r.passed = z1_max <= *k.zone1_max_reach;
    r.text = r.passed ? fmt::format("zone 1 operates at most {} % out", g(z1_max))
                      : fmt::format("zone 1 operates {} % out ({})", g(z1_max), z1_max_at);
    f.criteria.push_back(r);
  }
  if (k.zone1_min_reach) {
    double lowest = 1e9;
    std::string at;
    for (fault_type type : c.types) {
      for (double s : c.sirs) {
        const range &r = reach[{1, static_cast<int>(type), s}];
        // A type and SIR with no operation at any load angle counts as -1, below every real reach,
        // so it is the one reported and fails any limit of 0 or more.
        const double lo = r.any ? r.lo : -1;
        if (lo < lowest) {
          lowest = lo;
          at = fmt::format("{} at SIR {}", fault_type_name(type), g(s));
        }
      }
    }
    criterion_result r{fmt::format("zone1_min_reach = {}", g(*k.zone1_min_reach)), {}, true};
    r.passed = lowest >= *k.zone1_min_reach;
    r.text = lowest < 0 ? fmt::format("zone 1 does not operate for {}", at)
                        : fmt::format("zone 1's shortest reach is {} % ({})", g(lowest), at);
    f.criteria.push_back(r);
  }
  if (k.reverse_secure_export) {
    criterion_result r{
        fmt::format("reverse_secure_export = {}", g(*k.reverse_secure_export)), {}, true};
    for (const auto &[z, ops] : reverse_ops) {
      for (std::size_t i : ops) {
        // The bound is inclusive and covers import as well, as negative angles lie below it. With
        // a limit of 90 and angles from -30 to 30, every reverse operation counts.
        if (c.points[i].load_angle <= *k.reverse_secure_export) {
          r.passed = false;
          r.text += fmt::format("{}zone {} operates for the reverse fault {} (from {} deg)",
                                r.text.empty() ? "" : "; ", z, point_text(c.points[i]),
                                g(reverse_start[z]));
          // One example per zone is enough. It is the first offending fault in point order, which
          // need not be the one at the smallest angle printed beside it.
          break;
        }
      }
    }
    // A passing criterion has collected no text in the loop above.
    if (r.passed) {
      r.text = fmt::format("no forward zone operates for a reverse fault up to {} deg of export",
                           g(*k.reverse_secure_export));
    }
    f.criteria.push_back(r);
  }
  if (k.forward_secure) {
    criterion_result r{"forward_secure = true", {}, forward_ops.empty()};
    r.text = r.passed ? "no reverse zone operates for a forward fault"
                      : fmt::format("reverse zone {} operates for {}", forward_ops.begin()->first,
                                    point_text(c.points[forward_ops.begin()->second.front()]));
    f.criteria.push_back(r);
  }
  if (k.no_healthy_loops) {
    criterion_result r{"no_healthy_loops = true", {}, healthy_ops.empty()};
    r.text = r.passed ? "no healthy loop operates"
                      : fmt::format("healthy loops of zone {} operate ({} faults)",
                                    healthy_ops.begin()->first, healthy_ops.begin()->second.size());
    f.criteria.push_back(r);
  }
  if (k.all_zones_operate) {
    std::vector<int> set_never;
    // A zone that never operates fails the criterion only if it is set: with zones 4 and 5 silent
    // and only 4 set, the text names zone 4 alone.
    for (int z : never) {
      if (contains(c.set_zones, z)) set_never.push_back(z);
    }
    criterion_result r{"all_zones_operate = true", {}, set_never.empty()};
    r.text = r.passed ? "every zone with a reach operates for some fault"
                      : fmt::format("zones {} have a reach and never operate",
                                    fmt::join(set_never, ", "));
    f.criteria.push_back(r);
  }
  t += "\nCriteria:\n";
  int failed = 0;
  for (const criterion_result &r : f.criteria) {
    t += fmt::format("  {} {}: {}\n", r.passed ? "pass" : "FAIL", r.name, r.text);
    // Adds 1 for each criterion not passed; a count of 0 selects the "check passed" line and
    // agrees with passed().
    failed += !r.passed;
  }
  t += failed ? fmt::format("\ncheck failed: {} of {} criteria\n", failed, f.criteria.size())
              : fmt::format("\ncheck passed: {} criteria\n", f.criteria.size());
  return f;
}

}  // namespace varnel_host
