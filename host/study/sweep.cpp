#include "host/study/sweep.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/outputs.h"
#include "host/study/workers.h"

namespace varnel_host {

namespace {

const std::vector<std::string> axis_keys = {"type", "location",   "r_fault",
                                            "sir",  "load_angle", "direction"};

std::string number_text(double v) {
  return fmt::format("{}", v);
}

}  // namespace

sweep read_sweep(const study_file &f) {
  check_study_keys(f, f.root, {"description", "fault", "relay"}, "a sweep");
  sweep s;
  s.source = f.source;
  if (const toml::node *n = f.root.get("description")) {
    if (!n->is_string()) f.fail(*n, "description must be a string");
    s.description = n->as_string()->get();
  }
  s.relay = read_study_relay(f);
  s.base = read_fault_base(f, axis_keys);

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
    throw host_error(f.source + ": [fault] needs type, one fault type or a list");
  }
  const toml::node *location_node = axis("location");
  if (!location_node) throw host_error(f.source + ": [fault] needs location, in per cent");
  const std::vector<double> locations = read_axis(f, *location_node, "location");
  for (double v : locations) {
    if (v < 0.0) f.fail(*location_node, "location must be >= 0 (behind the relay: direction)");
    if (v > max_location * 100.0) {
      f.fail(*location_node,
             fmt::format("location {:g} % lies more than {:g} line lengths away", v, max_location));
    }
  }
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
    if (std::abs(s.base.system.zs1) == 0.0) f.fail(*n, "sir scales zs1, which is zero");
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
  // Each point's results take 148 bytes in memory until the CSV is written.
  constexpr double max_points = 2e7;
  const double count = static_cast<double>(types.size()) * static_cast<double>(sirs.size()) *
                       static_cast<double>(r_faults.size()) * static_cast<double>(angles.size()) *
                       static_cast<double>(reverse.size()) * static_cast<double>(locations.size());
  if (count > max_points) {
    throw host_error(
        fmt::format("{}: the grid has {:.0f} points, more than {:.0f}: split the sweep", f.source,
                    count, max_points));
  }
  s.points.reserve(static_cast<std::size_t>(count));
  for (fault_type t : types) {
    for (double sir : sirs) {
      for (double rf : r_faults) {
        for (double angle : angles) {
          for (bool rev : reverse) {
            for (double location : locations) {
              s.points.push_back({t, location, rf, sir, angle, rev});
            }
          }
        }
      }
    }
  }
  return s;
}

fault_input point_input(const sweep &s, const sweep_point &p) {
  fault_input in = s.base;
  in.fault.type = p.type;
  in.fault.location = p.location / 100.0;  // as the [fault] table reads it
  in.fault.r_fault = p.r_fault;
  in.fault.reverse = p.reverse;
  in.system.load_angle = p.load_angle;
  if (p.sir != sir_of(in.system)) apply_sir(in.system, p.sir);
  return in;
}

std::vector<probe_outcome> run_sweep(const relay_library &lib, const sweep &s, unsigned jobs,
                                     bool progress) {
  const auto work = [&](std::size_t i, unsigned char *result) {
    const sweep_point &p = s.points[i];
    const fault_input in = point_input(s, p);
    std::vector<phasor_set> sets;
    try {
      sets = generate(in.system, in.fault, in.profile);
    } catch (const std::exception &e) {
      throw host_error(fmt::format("{}: point {} ({} at {} %, r_fault {}, sir {}): {}", s.source,
                                   i + 1, fault_type_name(p.type), p.location, p.r_fault, p.sir,
                                   e.what()));
    }
    const probe_outcome o = run_probe(
        lib, s.relay, std::make_shared<const phasor_table>(fault_phasor_table(sets, s.source)));
    std::memcpy(result, &o, sizeof o);
  };
  const std::vector<unsigned char> bytes =
      run_in_workers(s.points.size(), sizeof(probe_outcome), jobs, work, progress ? "points" : "");
  std::vector<probe_outcome> results(s.points.size());
  if (!bytes.empty()) std::memcpy(results.data(), bytes.data(), bytes.size());
  return results;
}

void write_sweep_csv(std::ostream &out, const sweep &s, const std::vector<probe_outcome> &results) {
  std::string text = "type,location,r_fault,sir,load_angle,direction";
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) text += "," + output_name(i);
  text += ",trip\n";
  const auto step = [](uint32_t n) { return n ? std::to_string(n) : std::string(); };
  for (std::size_t k = 0; k < s.points.size(); ++k) {
    const sweep_point &p = s.points[k];
    text += fmt::format("{},{},{},{},{},{}", fault_type_name(p.type), number_text(p.location),
                        number_text(p.r_fault), number_text(p.sir), number_text(p.load_angle),
                        p.reverse ? "reverse" : "forward");
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) text += "," + step(results[k].first[i]);
    text += "," + step(results[k].trip) + "\n";
    if (text.size() > (1u << 20)) {
      out << text;
      text.clear();
    }
  }
  out << text;
}

std::string format_sweep_summary(const sweep &s, const std::vector<probe_outcome> &results) {
  struct reach {
    bool any = false;
    double farthest = 0.0;
    uint32_t fastest = 0, slowest = 0;  // steps from inception
    void add(double location, uint32_t step, uint32_t onset) {
      const uint32_t t = step > onset ? step - onset : 0;
      if (!any || location > farthest) farthest = location;
      if (!any || t < fastest) fastest = t;
      if (!any || t > slowest) slowest = t;
      any = true;
    }
    std::string text() const {
      if (!any) return "-";
      if (fastest == slowest) return fmt::format("{} ({})", farthest, fastest);
      return fmt::format("{} ({}-{})", farthest, fastest, slowest);
    }
  };
  struct group {
    const sweep_point *first;
    reach zones[VARNEL_ZONES];
    reach trip;
  };
  const uint32_t onset = static_cast<uint32_t>(s.base.profile.prefault_steps);
  std::vector<group> groups;
  for (std::size_t k = 0; k < s.points.size(); ++k) {
    const sweep_point &p = s.points[k];
    // Points differ in location only within a group: location is innermost.
    if (groups.empty() || groups.back().first->type != p.type ||
        groups.back().first->sir != p.sir || groups.back().first->r_fault != p.r_fault ||
        groups.back().first->load_angle != p.load_angle ||
        groups.back().first->reverse != p.reverse) {
      groups.push_back(group{&p, {}, {}});
    }
    group &g = groups.back();
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      uint32_t first = 0;
      const unsigned involved = involved_positions(p.type);
      for (int q = 0; q < VARNEL_POSITIONS; ++q) {
        if (!(involved >> q & 1u)) continue;
        const uint32_t n = results[k].first[z * VARNEL_POSITIONS + q];
        if (n && (!first || n < first)) first = n;
      }
      if (first) g.zones[z].add(p.location, first, onset);
    }
    if (results[k].trip) g.trip.add(p.location, results[k].trip, onset);
  }

  std::string out;
  if (!s.description.empty()) out += s.description + "\n";
  out += fmt::format(
      "{} points. Reach: the farthest location (per cent of the line) at which the zone operated\n"
      "on a loop the fault involves; in brackets its operate times, steps from fault inception "
      "(the fault starts after step "
      "{}).\n\n",
      s.points.size(), onset);
  out += fmt::format("{:<5} {:>7} {:>8} {:>6} {:<8}", "fault", "SIR", "r_fault", "load", "dir");
  for (int z = 0; z < VARNEL_ZONES; ++z) out += fmt::format(" {:>14}", fmt::format("z{}", z));
  out += fmt::format(" {:>14}\n", "trip");
  for (const group &g : groups) {
    const sweep_point &p = *g.first;
    out += fmt::format("{:<5} {:>7.4g} {:>8.4g} {:>6.4g} {:<8}", fault_type_name(p.type), p.sir,
                       p.r_fault, p.load_angle, p.reverse ? "reverse" : "forward");
    for (const reach &r : g.zones) out += fmt::format(" {:>14}", r.text());
    out += fmt::format(" {:>14}\n", g.trip.text());
  }
  return out;
}

}  // namespace varnel_host
