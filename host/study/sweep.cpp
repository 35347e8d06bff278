/*
 * Lays a grid of faults over six parameters, runs the relay at each point and reports the outcomes
 * as CSV rows or as a table of reaches. read_sweep checks the axes up front; after that a point is
 * just an index, which sweep_point_at decodes and point_input turns into the generator's input.
 * Outcomes must reach the summary in index order, because it closes a group as soon as a parameter
 * other than location changes. CSV and summary both count times from the inception step held in
 * sweep_times.
 */
#include "host/study/sweep.h"
#include "host/maths.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/outputs.h"
#include "host/study/workers.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

// The keys read_fault_base takes out of [fault]. read_sweep must read each of them itself: one
// listed here but not read there would be dropped without an error, and one read there but not
// listed here would reach the generator's reader, possibly as a list.
const std::vector<std::string> axis_keys = {"type", "location",   "r_fault",
                                            "sir",  "load_angle", "direction"};

}  // namespace

sweep read_sweep(const study_file &f) {
  check_study_keys(f, f.root, {"description", "step_seconds", "fault", "relay"}, "a sweep");
  sweep s;
  s.source = f.source;
  if (const toml::node *n = f.root.get("description")) {
    if (!n->is_string()) f.fail(*n, "description must be a string");
    s.description = n->as_string()->get();
  }
  s.relay = read_study_relay(f);
  s.step_seconds = read_step_seconds(f);
  if (!s.relay.scheme.empty() && !s.step_seconds) {
    throw host_error(f.source + ": the relay's [relay.scheme] timers in ms need step_seconds");
  }
  s.base = read_fault_base(f, axis_keys);

  // read_fault_base has already refused a fault that is not a table, so null here means that the
  // section is absent.
  const toml::table *fault = f.root.get("fault") ? f.root.get("fault")->as_table() : nullptr;
  const auto axis = [&](const char *key) -> const toml::node * {
    return fault ? fault->get(key) : nullptr;
  };

  std::vector<fault_type> types;
  if (const toml::node *n = axis("type")) {
    for (const std::string &name : read_names(f, *n, "type")) {
      const std::optional<fault_type> t = parse_fault_type(name);
      if (!t) {
        f.fail(*n, fmt::format("unknown fault type '{}' (L1E L2E L3E L12 L23 L31 L12E L23E "
                               "L31E L123)",
                               name));
      }
      types.push_back(*t);
    }
  } else {
    // The base holds a placeholder type, so a missing key has to be caught here; otherwise the
    // sweep would quietly run L1E. The same goes for location below.
    throw host_error(f.source + ": [fault] needs type, one fault type or a list");
  }
  const toml::node *location_node = axis("location");
  if (!location_node) throw host_error(f.source + ": [fault] needs location, in per cent");
  const std::vector<double> locations = read_axis(f, *location_node, "location");
  for (double v : locations) {
    if (v < 0.0) f.fail(*location_node, "location must be >= 0 (behind the relay: direction)");
    // Locations are in per cent here, max_location in line lengths, hence the factor of 100.
    if (v > max_location * 100.0) {
      f.fail(*location_node,
             fmt::format("location {:g} % lies more than {:g} line lengths away", v, max_location));
    }
  }
  // An axis the file leaves out becomes a list of one, the value in the base. With read_axis and
  // read_names refusing empty lists, each axis then has at least one value, so the product of
  // sizes is not zero and sweep_point_at does not divide by zero.
  std::vector<double> r_faults = {s.base.fault.r_fault};
  if (const toml::node *n = axis("r_fault")) {
    r_faults = read_axis(f, *n, "r_fault");
    for (double v : r_faults) {
      if (v < 0.0) f.fail(*n, "r_fault must be >= 0");
    }
  }
  std::vector<double> sirs = {sir_of(s.base.system)};
  if (const toml::node *n = axis("sir")) {
    sirs = read_axis(f, *n, "sir");
    for (double v : sirs) {
      if (v < 0.0) f.fail(*n, "sir must be >= 0");
    }
    // Scaling a zero impedance cannot give it another ratio: its present SIR is 0, and apply_sir
    // would divide by that.
    if (maths::abs(s.base.system.zs1) == 0.0) f.fail(*n, "sir scales zs1, which is zero");
  }
  std::vector<double> angles = {s.base.system.load_angle};
  if (const toml::node *n = axis("load_angle")) angles = read_axis(f, *n, "load_angle");
  std::vector<bool> reverse = {s.base.fault.reverse};
  if (const toml::node *n = axis("direction")) {
    reverse.clear();
    for (const std::string &d : read_names(f, *n, "direction")) {
      if (d != "forward" && d != "reverse") {
        f.fail(*n, fmt::format("direction '{}' must be \"forward\" or \"reverse\"", d));
      }
      reverse.push_back(d == "reverse");
    }
  }
  // Memory no longer grows with the grid (points are computed from their
  // index); the cap keeps indices and counts exact in a double.
  constexpr double max_points = 1e12;
  // Multiplied as doubles, since a product of integers could wrap round and slip under the cap.
  const double count = static_cast<double>(types.size()) * static_cast<double>(sirs.size()) *
                       static_cast<double>(r_faults.size()) * static_cast<double>(angles.size()) *
                       static_cast<double>(reverse.size()) * static_cast<double>(locations.size());
  if (count > max_points) {
    throw host_error(
        fmt::format("{}: the grid has {:.0f} points, more than {:.0f}: split the sweep", f.source,
                    count, max_points));
  }
  s.types = std::move(types);
  s.sirs = std::move(sirs);
  s.r_faults = std::move(r_faults);
  s.load_angles = std::move(angles);
  s.reverse = std::move(reverse);
  s.locations = locations;
  s.points = static_cast<std::size_t>(count);
  return s;
}

// Reads index as a number with mixed bases, the innermost axis being the lowest digit. With 3
// locations, 2 directions and single values elsewhere, index 4 gives location 4 % 3 = 1, leaving 4
// / 3 = 1, and direction 1 % 2 = 1, leaving 0. An index past the grid wraps round to an earlier
// point instead of failing.
sweep_point sweep_point_at(const sweep &s, std::size_t index) {
  sweep_point p{};
  const auto digit = [&index](std::size_t size) {
    const std::size_t d = index % size;
    index /= size;
    return d;
  };
  // Each call to digit uses up part of index, so the order of these lines is the grid order.
  // Changing it would reorder the CSV and break up the summary's groups.
  p.location = s.locations[digit(s.locations.size())];
  p.reverse = s.reverse[digit(s.reverse.size())];
  p.load_angle = s.load_angles[digit(s.load_angles.size())];
  p.r_fault = s.r_faults[digit(s.r_faults.size())];
  p.sir = s.sirs[digit(s.sirs.size())];
  p.type = s.types[digit(s.types.size())];
  return p;
}

fault_input point_input(const sweep &s, const sweep_point &p) {
  fault_input in = s.base;
  in.fault.type = p.type;
  in.fault.location = p.location / 100.0;  // as the [fault] table reads it
  in.fault.r_fault = p.r_fault;
  in.fault.reverse = p.reverse;
  in.system.load_angle = p.load_angle;
  const double sir = sir_of(in.system);
  // Without a sir axis p.sir is the base's own ratio, so the impedances stay exactly as given,
  // with no rounding from a factor near 1. It also keeps a zero source away from the division 0 /
  // 0.
  if (p.sir != sir) apply_sir(in.system, p.sir, sir);
  return in;
}

probe_outcome run_sweep_point(const relay_library &lib, const sweep &s, std::size_t i) {
  const sweep_point p = sweep_point_at(s, i);
  const fault_input in = point_input(s, p);
  fault_sets sets;
  try {
    sets = generate_sets(in.system, in.fault, in.profile);
  } catch (const std::exception &e) {
    // Points are counted from 1 in the message, while i counts from 0.
    throw host_error(fmt::format("{}: point {} ({} at {} %, r_fault {}, sir {}): {}", s.source,
                                 i + 1, fault_type_name(p.type), p.location, p.r_fault, p.sir,
                                 e.what()));
  }
  // The steps generate gives: checked above, none negative.
  const time_profile &t = in.profile;
  // The three stretches follow one another in time, which is why the fault's first step is
  // prefault_steps + 1 in times_of.
  const phasor_run runs[3] = {{sets.prefault, static_cast<std::size_t>(t.prefault_steps)},
                              {sets.fault, static_cast<std::size_t>(t.fault_steps)},
                              {sets.post_fault, static_cast<std::size_t>(t.postfault_steps)}};
  return run_probe(lib, s.relay, runs, 3, s.source, s.step_seconds.value_or(0.0));
}

void stream_sweep(const relay_library &lib, const sweep &s, std::size_t first, std::size_t last,
                  unsigned jobs, bool progress,
                  const std::function<void(std::size_t, const probe_outcome &)> &consume) {
  const auto work = [&](std::size_t i, unsigned char *result) {
    const probe_outcome o = run_sweep_point(lib, s, i);
    // The outcome travels as raw bytes, so probe_outcome must stay trivially copyable and hold no
    // pointer or string: an address from a worker would mean nothing to the receiver.
    std::memcpy(result, &o, sizeof o);
  };
  stream_in_workers(
      first, last, sizeof(probe_outcome), jobs, work,
      [&](std::size_t i, const unsigned char *result) {
        // Copied into a real object rather than cast, as a byte buffer need not have the alignment
        // of probe_outcome.
        probe_outcome o;
        std::memcpy(&o, result, sizeof o);
        consume(i, o);
      },
      progress ? "points" : "");
}

std::vector<probe_outcome> run_sweep(const relay_library &lib, const sweep &s, unsigned jobs,
                                     bool progress) {
  // Sized for the whole grid before a point runs, so memory grows with the number of points,
  // unlike in stream_sweep.
  std::vector<probe_outcome> results(s.points);
  stream_sweep(lib, s, 0, s.points, jobs, progress,
               [&](std::size_t i, const probe_outcome &o) { results[i] = o; });
  return results;
}

sweep_times times_of(const sweep &s) {
  sweep_times t;
  // Steps count from 1: with 3 prefault steps the fault begins in step 4.
  t.inception = static_cast<uint32_t>(s.base.profile.prefault_steps) + 1;
  t.step_seconds = s.step_seconds.value_or(0.0);
  t.scheme = scheme_timers_text(s.relay);
  return t;
}

// Takes the earliest step among the positions whose bit is set in positions. o.first holds
// VARNEL_POSITIONS entries per zone, one zone after another. If a zone's entries begin 0, 7, 5 and
// the mask is binary 011, the result is 7: the 0 means never and the 5 is masked out.
uint32_t zone_first(const probe_outcome &o, int zone, unsigned positions) {
  uint32_t first = 0;
  for (int q = 0; q < VARNEL_POSITIONS; ++q) {
    const uint32_t n = o.first[zone * VARNEL_POSITIONS + q];
    if ((positions >> q & 1u) && n && (!first || n < first)) first = n;
  }
  return first;
}

// The columns, their order and the conditions for the ms and scheme parts must match
// append_sweep_csv_row, which writes the cells without names.
std::string sweep_csv_header(const sweep_times &t) {
  std::string text = "type,location,r_fault,sir,load_angle,direction";
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) text += "," + output_name(i);
  text += ",trip";
  for (const char *unit : {"steps", "ms"}) {
    if (unit[0] == 'm' && !t.step_seconds) continue;
    for (int z = 0; z < VARNEL_ZONES; ++z) text += fmt::format(",z{}_{}_from_inception", z, unit);
    text += fmt::format(",trip_{}_from_inception", unit);
  }
  if (!t.scheme.empty()) {
    // The ms column needs no test of its own, since read_sweep refuses a relay with a scheme but
    // no step_seconds.
    text += ",scheme_trip_steps_from_inception,scheme_trip_ms_from_inception,scheme_zone";
  }
  return text + "\n";
}

void append_sweep_csv_row(std::string &text, const sweep_times &t, const sweep_point &p,
                          const probe_outcome &o) {
  auto out = std::back_inserter(text);
  fmt::format_to(out, "{},{},{},{},{},{}", fault_type_name(p.type), p.location, p.r_fault, p.sir,
                 p.load_angle, p.reverse ? "reverse" : "forward");
  // A step of 0 means never and leaves the cell empty, but the comma is still written so that
  // later cells stay in their columns.
  const auto step = [&](uint32_t n) {
    text += ',';
    if (n) fmt::format_to(out, "{}", n);
  };
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) step(o.first[i]);
  step(o.trip);
  // A fault that ends before the zone operates still has a time after its
  // inception; a step before it (a prefault operate) counts negative.
  const auto after = [&](uint32_t n, bool ms) {
    text += ',';
    if (!n) return;
    // Widened to signed before subtracting. With inception 4, an operate in step 2 gives -2, where
    // uint32_t would wrap to 4294967294; step 4 itself gives 0. At 0.001 s a step, step 10 comes
    // out as 6 ms.
    const long long steps = static_cast<long long>(n) - static_cast<long long>(t.inception);
    if (ms) {
      fmt::format_to(out, "{:.9g}", static_cast<double>(steps) * t.step_seconds * 1e3);
    } else {
      fmt::format_to(out, "{}", steps);
    }
  };
  // Limits just the zone times below. The first-step cells above cover all outputs, and the trip
  // is taken whatever loop caused it.
  const unsigned involved = involved_positions(p.type);
  for (bool ms : {false, true}) {
    if (ms && !t.step_seconds) continue;
    for (int z = 0; z < VARNEL_ZONES; ++z) after(zone_first(o, z, involved), ms);
    after(o.trip, ms);
  }
  if (!t.scheme.empty()) {
    after(o.scheme_trip, false);
    after(o.scheme_trip, true);
    text += ',';
    if (o.scheme_trip) fmt::format_to(out, "{}", o.scheme_zone);
  }
  text += '\n';
}

void write_sweep_csv(std::ostream &out, const sweep &s, const std::vector<probe_outcome> &results) {
  const sweep_times t = times_of(s);
  std::string text = sweep_csv_header(t);
  // Stops at the shorter of the two, so a partial result list gives a CSV of the points it covers.
  for (std::size_t k = 0; k < s.points && k < results.size(); ++k) {
    append_sweep_csv_row(text, t, sweep_point_at(s, k), results[k]);
    // Passed on in pieces of about 1 MiB, so the text of a large sweep is not held in memory
    // whole; what remains goes out after the loop.
    if (text.size() > (1u << 20)) {
      out << text;
      text.clear();
    }
  }
  out << text;
}

namespace {

// Location and times are tracked separately: fastest and slowest range over all locations of the
// group, not just the farthest. Farthest does not mean an unbroken reach either: a zone that
// operates at 50 and 80 but not at 60 shows 80.
void add_reach(zone_reach &r, double location, uint32_t step, uint32_t inception) {
  // Negative before the fault (a zone operating on the load), as in the CSV.
  const int64_t t = static_cast<int64_t>(step) - static_cast<int64_t>(inception);
  // The zeros in a fresh zone_reach are not measurements. Without the test of any, a fastest of 0
  // would beat each positive time and a slowest of 0 each negative one.
  if (!r.any || location > r.farthest) r.farthest = location;
  if (!r.any || t < r.fastest) r.fastest = t;
  if (!r.any || t > r.slowest) r.slowest = t;
  r.any = true;
}

std::string reach_text(const zone_reach &r, double step_seconds) {
  if (!r.any) return "-";
  const auto time = [&](int64_t steps) {
    if (!step_seconds) return fmt::format("{}", steps);
    return fmt::format("{:.4g}", static_cast<double>(steps) * step_seconds * 1e3);
  };
  // A single time is shown once, as in "80 (12)". A range reads "80 (12-20)", but with a negative
  // start "80 (-3 to 20)", because a dash after a minus sign would be hard to read.
  if (r.fastest == r.slowest) return fmt::format("{} ({})", r.farthest, time(r.fastest));
  return fmt::format("{} ({}{}{})", r.farthest, time(r.fastest), r.fastest < 0 ? " to " : "-",
                     time(r.slowest));
}

// The field widths and their order must match the heading row in summary_text, or the columns no
// longer line up.
std::string group_line(const sweep_summary &summary) {
  const sweep_point &p = summary.first;
  const double step = summary.times.step_seconds;
  std::string out = fmt::format("{:<5} {:>7.4g} {:>8.4g} {:>6.4g} {:<8}", fault_type_name(p.type),
                                p.sir, p.r_fault, p.load_angle, p.reverse ? "reverse" : "forward");
  for (const zone_reach &r : summary.zones) out += fmt::format(" {:>14}", reach_text(r, step));
  out += fmt::format(" {:>14}", reach_text(summary.trip, step));
  if (!summary.times.scheme.empty())
    out += fmt::format(" {:>14}", reach_text(summary.scheme, step));
  return out + "\n";
}

}  // namespace

sweep_summary start_sweep_summary(const sweep_times &times, const std::string &description,
                                  std::size_t points) {
  sweep_summary summary;
  summary.description = description;
  summary.points = points;
  summary.times = times;
  return summary;
}

void add_to_summary(sweep_summary &summary, const sweep_point &p, const probe_outcome &o) {
  // Points differ in location only within a group: location is innermost.
  const sweep_point &g = summary.first;
  // Comparing doubles exactly works because the points of a group copy the same axis element. open
  // is tested too, since the first point could equal the zeroed initial first.
  if (!summary.open || g.type != p.type || g.sir != p.sir || g.r_fault != p.r_fault ||
      g.load_angle != p.load_angle || g.reverse != p.reverse) {
    // The finished group is turned into text before the lines below overwrite its parameters and
    // reaches.
    if (summary.open) summary.lines += group_line(summary);
    summary.open = true;
    summary.first = p;
    for (zone_reach &r : summary.zones) r = {};
    summary.trip = {};
    summary.scheme = {};
  }
  const unsigned involved = involved_positions(p.type);
  const uint32_t inception = summary.times.inception;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    // A zone that did not operate on an involved loop adds nothing; if that holds for the whole
    // group, its cell shows "-".
    if (const uint32_t first = zone_first(o, z, involved)) {
      add_reach(summary.zones[z], p.location, first, inception);
    }
  }
  if (o.trip) add_reach(summary.trip, p.location, o.trip, inception);
  if (o.scheme_trip) add_reach(summary.scheme, p.location, o.scheme_trip, inception);
}

std::string summary_text(const sweep_summary &summary) {
  const sweep_times &t = summary.times;
  std::string out;
  if (!summary.description.empty()) out += summary.description + "\n";
  out += fmt::format(
      "{} points. Reach: the farthest location (per cent of the line) at which the zone operated\n"
      "on a loop the fault involves; in brackets its operate times, {} from fault inception\n"
      "(step {}, the fault's first{}), as the CSV's *_from_inception columns count them.\n",
      summary.points, t.step_seconds ? "ms" : "steps", t.inception,
      t.step_seconds ? fmt::format("; steps of {:.6g} ms", t.step_seconds * 1e3) : "");
  if (!t.scheme.empty()) {
    out += fmt::format(
        "scheme: the host's scheme ({}), not the relay's: a zone trips once its output has held "
        "for its time.\n",
        t.scheme);
  }
  out += '\n';
  out += fmt::format("{:<5} {:>7} {:>8} {:>6} {:<8}", "fault", "SIR", "r_fault", "load", "dir");
  for (int z = 0; z < VARNEL_ZONES; ++z) out += fmt::format(" {:>14}", fmt::format("z{}", z));
  out += fmt::format(" {:>14}", "trip");
  if (!t.scheme.empty()) out += fmt::format(" {:>14}", "scheme");
  out += '\n';
  out += summary.lines;
  // The last group has no successor to close it, so its line is added here. It goes into out and
  // not into summary.lines, which leaves the summary unchanged: the text can be asked for midway
  // and points added afterwards.
  if (summary.open) out += group_line(summary);
  return out;
}

// Replays stored outcomes through the same steps a streaming caller would use, in index order as
// add_to_summary needs.
std::string format_sweep_summary(const sweep &s, const std::vector<probe_outcome> &results) {
  sweep_summary summary = start_sweep_summary(times_of(s), s.description, s.points);
  for (std::size_t k = 0; k < s.points && k < results.size(); ++k) {
    add_to_summary(summary, sweep_point_at(s, k), results[k]);
  }
  return summary_text(summary);
}

}  // namespace varnel_host
