/*
 * Turns sweep and search results into the JSON data of report pages. A sweep report is fed point
 * by point: points that differ only in location form a group, whose operate times collect as runs
 * until a point of another group, or the writing of the page, closes it and appends its text. A
 * search report makes one chart for each fault type and zone and addresses the chart's series by
 * position, so the order in which they are created matters. Coordinates and reaches that are not
 * finite become null.
 */
#include "host/study/study_charts.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "host/report/report.h"

namespace varnel_host {
namespace {

// JSON has no NaN or infinity, so a reach or an edge that was not found is written as null.
std::string number(double v) {
  return std::isfinite(v) ? fmt::format("{}", v) : "null";
}

using chart = study_chart;

// A marker, colour or size left at its default is omitted from the object, which leaves the choice
// to the page.
std::string charts_json(const std::vector<chart> &charts) {
  std::string out = "[";
  for (std::size_t c = 0; c < charts.size(); ++c) {
    const chart &ch = charts[c];
    out += fmt::format("{}{{\"title\":{},\"x\":{},\"y\":{},\"equal\":{},\"series\":[", c ? "," : "",
                       json_string(ch.title), json_string(ch.x_title), json_string(ch.y_title),
                       ch.equal_scale ? "true" : "false");
    for (std::size_t k = 0; k < ch.series_list.size(); ++k) {
      const chart::series &s = ch.series_list[k];
      out += fmt::format("{}{{\"name\":{},\"line\":{},", k ? "," : "", json_string(s.name),
                         s.line ? "true" : "false");
      if (!s.marker.empty()) out += "\"marker\":" + json_string(s.marker) + ",";
      if (!s.colour.empty()) out += "\"colour\":" + json_string(s.colour) + ",";
      if (s.size) out += fmt::format("\"size\":{},", s.size);
      out += "\"points\":[";
      for (std::size_t i = 0; i < s.points.size(); ++i) {
        out += fmt::format("{}[{},{}]", i ? "," : "", number(s.points[i].first),
                           number(s.points[i].second));
      }
      out += "]}";
    }
    out += "]}";
  }
  return out + "]";
}

}  // namespace

// The text starts as a lone "[", so a length above 1 means a run was written before and a comma is
// due. With no open run nothing is added, so a series that never operated ends as "[]".
void operate_runs::close() {
  if (!open) return;
  json += fmt::format("{}[{},{},{}]", json.size() > 1 ? "," : "", first, last, value);
  open = false;
}

// Steps 20, 20, 25, none, 25 at indexes 0 to 4 give [0,1,20],[2,2,25],[4,4,25]. An index that does
// not directly follow the last one also starts a new run.
void operate_runs::add(std::size_t index, bool operated, long long v) {
  if (open && (!operated || v != value || index != last + 1)) close();
  if (!operated) return;
  if (open) {
    last = index;
    return;
  }
  open = true;
  first = last = index;
  value = v;
}

std::string operate_runs::done() {
  close();
  return json + "]";
}

namespace {

// Location is not compared, since it is what varies within a group. The doubles are compared
// exactly, so the slightest difference in a parameter begins another group.
bool same_group(const sweep_point &a, const sweep_point &b) {
  return a.type == b.type && a.sir == b.sir && a.r_fault == b.r_fault &&
         a.load_angle == b.load_angle && a.reverse == b.reverse;
}

// The place of a location on the page's axis, added when new.
std::size_t location_of(sweep_report &report, double location) {
  // The size is read before the push, so it is the index the new location is about to take: with 3
  // held, a fourth gets 3. For a known location emplace changes nothing and returns the old index.
  const auto [at, added] = report.location_index.emplace(location, report.locations.size());
  if (added) report.locations.push_back(location);
  return at->second;
}

// The trip, the zones and, with a scheme, its trip.
int series_count(const sweep_report &report) {
  return report.times.scheme.empty() ? 1 + VARNEL_ZONES : 2 + VARNEL_ZONES;
}

// Appends the parameter set being filled to the finished ones.
void finish_group(sweep_report &report) {
  // Lets write_sweep_report call this for a report that received no points.
  if (!report.open) return;
  const sweep_point &head = report.head;
  std::string &groups = report.groups;
  groups +=
      fmt::format("{}{{\"title\":{},\"type\":{},\"reach\":[", groups.size() > 1 ? "," : "",
                  json_string(fmt::format("{}, SIR {}, r_fault {} pu, load angle {} degrees, {}",
                                          fault_type_name(head.type), head.sir, head.r_fault,
                                          head.load_angle, head.reverse ? "reverse" : "forward")),
                  json_string(std::string(fault_type_name(head.type))));
  const int series = series_count(report);
  for (int n = 0; n < series; ++n) groups += (n ? "," : "") + number(report.reach[n]);
  groups += "],\"series\":[";
  for (int n = 0; n < series; ++n) {
    // The order is that of first[] in add_to_report: the trip at 0, zone z at 1 + z, the scheme
    // trip last. Index 1 is thus named zone 0.
    const std::string name = n == 0              ? "trip"
                             : n <= VARNEL_ZONES ? fmt::format("zone {}", n - 1)
                                                 : "the host's scheme trip";
    groups += fmt::format("{}{{\"name\":{},\"runs\":{}}}", n ? "," : "", json_string(name),
                          report.series[n].done());
  }
  groups += "]}";
  report.open = false;
}

}  // namespace

// The sweep's locations are placed before any point arrives, so a shard that starts in the middle
// of a set still gets indexes along the whole axis.
sweep_report start_sweep_report(const sweep &s) {
  sweep_report report;
  report.source = s.source;
  report.description = s.description;
  report.times = times_of(s);
  for (double location : s.locations) location_of(report, location);
  return report;
}

// Points must arrive in grid order: a finished group is not reopened, so a later point with its
// parameters would begin a second entry.
void add_to_report(sweep_report &report, const sweep_point &p, const probe_outcome &r) {
  // Points differ in location only within a group: location is innermost.
  if (report.open && !same_group(report.head, p)) finish_group(report);
  if (!report.open) {
    report.open = true;
    report.head = p;
    // done() leaves the finished group's text in each series, so the series are replaced, not
    // continued. NaN marks a reach not found yet.
    for (operate_runs &runs : report.series) runs = operate_runs{};
    std::fill(std::begin(report.reach), std::end(report.reach), std::nan(""));
  }
  ++report.points;
  const std::size_t at = location_of(report, p.location);
  // A zone counts where it operated on a loop the fault involves.
  const unsigned involved = involved_positions(p.type);
  // A step of 0 means did not operate. Without a scheme the last entry is filled but not used, as
  // series_count leaves it out.
  uint32_t first[2 + VARNEL_ZONES] = {r.trip};
  for (int z = 0; z < VARNEL_ZONES; ++z) first[1 + z] = zone_first(r, z, involved);
  first[1 + VARNEL_ZONES] = r.scheme_trip;
  for (int n = 0; n < series_count(report); ++n) {
    // The steps are made signed before the subtraction, so an operation ahead of inception gives a
    // negative number instead of wrapping round. Step 1250 with inception at 1000 gives 250.
    const long long after =
        static_cast<long long>(first[n]) - static_cast<long long>(report.times.inception);
    report.series[n].add(at, first[n] != 0, after);
    if (first[n]) {
      report.latest = std::max(report.latest, after);
      // The negated >= is also true for NaN, so the first operation sets the reach and later ones
      // can only raise it. It is the farthest location that operated, even beyond a hole.
      if (!(report.reach[n] >= p.location)) report.reach[n] = p.location;
    }
  }
}

// Closing the last group changes the report, so this works on a copy and leaves the caller's as it
// was.
void write_sweep_report(const std::filesystem::path &file, const sweep_report &finished) {
  sweep_report report = finished;
  finish_group(report);
  std::string data = "{\"kind\":\"sweep\",\"title\":" + json_string("sweep " + report.source) +
                     ",\"description\":" + json_string(report.description) +
                     ",\"points\":" + std::to_string(report.points) +
                     ",\"latest\":" + std::to_string(report.latest) + ",\"locations\":[";
  for (std::size_t i = 0; i < report.locations.size(); ++i) {
    data += (i ? "," : "") + number(report.locations[i]);
  }
  data += "],\"groups\":" + report.groups + "]";
  // Runs hold steps from inception; the page draws ms where the step length
  // is known.
  data += ",\"step_ms\":" +
          (report.times.step_seconds ? number(report.times.step_seconds * 1e3) : "null") +
          ",\"scheme\":" + json_string(report.times.scheme) + "}";
  write_data_page(file, data);
}

void write_sweep_report(const std::filesystem::path &file, const sweep &s,
                        const std::vector<probe_outcome> &results) {
  sweep_report report = start_sweep_report(s);
  for (std::size_t k = 0; k < s.points && k < results.size(); ++k) {
    add_to_report(report, sweep_point_at(s, k), results[k]);
  }
  write_sweep_report(file, report);
}

namespace {

// Where a zone position operates, as its settings make it: inside its pick
// figure and its drop-off figure at once; loop-plane vertices, closed.
std::vector<std::pair<double, double>> operating_outline(const zone_shape &z) {
  const outline o = z.circle
                        ? circle_region({{z.r_reach, z.x_reach, z.radius_sq},
                                         {z.r_reach_drop, z.x_reach_drop, z.radius_sq_drop}})
                        : quadrilateral_region(
                              {{z.x_reach, z.r_reach, z.r_reach_tan, z.extra_line, z.extra_limit},
                               {z.x_reach_drop, z.r_reach_drop, z.r_reach_tan_drop, z.extra_line,
                                z.extra_limit_drop}},
                              z.tan_angle, z.tan_85deg);
  std::vector<std::pair<double, double>> points;
  for (const auto &p : o) points.emplace_back(p[0], p[1]);
  if (!points.empty()) points.push_back(points.front());
  return points;
}

// The edge as set against fault resistance, at fine steps between the
// chart's smallest and largest resistance: the generator's solution of each
// fault, not a probe of the relay.
// The lines' own resistances are among the steps.
std::vector<std::pair<double, double>> location_edge_curve(const search &s, fault_type type,
                                                           int zone, std::vector<double> r_faults) {
  constexpr int steps = 64;
  // r_faults must not be empty, as both iterators are dereferenced. The values are copied out
  // before the loop appends, since a reallocation would invalidate the iterators.
  const auto [low, high] = std::minmax_element(r_faults.begin(), r_faults.end());
  const double r_low = *low, r_high = *high;
  // Adds 65 evenly spaced values, both ends included: from 0 to 6.4 they lie 0.1 apart. A single
  // resistance adds none.
  for (int i = 0; r_high > r_low && i <= steps; ++i) {
    r_faults.push_back(r_low + (r_high - r_low) * i / steps);
  }
  std::sort(r_faults.begin(), r_faults.end());
  r_faults.erase(std::unique(r_faults.begin(), r_faults.end()), r_faults.end());
  std::vector<std::pair<double, double>> points;
  for (double r_fault : r_faults) {
    const search_line line{type, zone, r_fault};
    const auto operates = [&](double v) { return characteristic_operates(s, line, v); };
    double edge = std::nan("");
    // An edge is sought only where the characteristic operates at from and not at to. Otherwise
    // the NaN stays and becomes a null in the page.
    if (operates(s.from) && !operates(s.to)) {
      double lo = s.from, hi = s.to;
      // lo operates and hi does not throughout, so the edge stays between them. From 0 to 100 at
      // resolution 0.1 the loop needs 20 halvings to get below 0.0001.
      while (hi - lo > s.resolution * 1e-3) {
        const double mid = lo + (hi - lo) / 2;
        (operates(mid) ? lo : hi) = mid;
      }
      edge = lo + (hi - lo) / 2;
    }
    points.emplace_back(line.parameter, edge);
  }
  return points;
}

}  // namespace

void write_search_report(const std::filesystem::path &file, const search &s,
                         const std::vector<search_result> &results, bool settings_known) {
  const bool plane = s.method == search_method::plane;
  std::map<std::pair<int, int>, std::size_t> index;  // (type, zone) -> chart
  std::vector<chart> charts;
  for (std::size_t k = 0; k < s.lines.size() && k < results.size(); ++k) {
    const search_line &line = s.lines[k];
    const std::pair<int, int> id{static_cast<int>(line.type), line.zone};
    auto found = index.find(id);
    if (found == index.end()) {
      chart c;
      c.title = fmt::format("zone {}, {}", line.zone, fault_type_name(line.type));
      c.x_title = plane ? "loop_re, pu of voltage (the model's plane)" : "fault resistance, pu";
      c.y_title = plane ? "loop_im, pu of voltage" : "edge: fault location, per cent of the line";
      c.equal_scale = plane;
      // Later code relies on these positions: 0 the characteristic, 1 the measured edge, 2 the
      // edge as set. The optional tolerance pair takes 3 and 4, and the missing edge comes last,
      // where back() finds it.
      c.series_list = {{"characteristic as set", {}, true, "none", "#000"},
                       {"measured edge", {}, false, {}, {}},
                       {"edge as set on the line", {}, false, "circle", "#7f7f7f", 3}};
      if (plane && settings_known) {
        // The first position the line counts: every one of them has the same half.
        const unsigned positions = probe_positions(s, line);
        // Finds the lowest set bit: a mask of binary 10 gives position 1. The bound keeps the
        // index within range even for an empty mask.
        int position = 0;
        while (position < VARNEL_POSITIONS - 1 && !(positions >> position & 1u)) ++position;
        c.series_list[0].points = operating_outline(s.shapes[line.zone][position]);
      }
      if (s.tolerance[line.zone].given()) {
        c.series_list.push_back({"tolerance, inner", {}, true, "none", "#9a9a9a"});
        c.series_list.push_back({"tolerance, outer", {}, true, "none", "#9a9a9a"});
      }
      c.series_list.push_back({"missing edge", {}, false, "triangle", "#1f77b4"});
      // Read before the push, the size is the place the chart takes. The map holds indexes because
      // growing the vector moves the charts.
      found = index.emplace(id, charts.size()).first;
      charts.push_back(std::move(c));
    }
    chart &c = charts[found->second];
    const search_result &r = results[k];
    const auto at = [&](double value) -> std::pair<double, double> {
      if (!plane) return {line.parameter, value};
      const double a = line.parameter * pi / 180.0;
      // At constant current the value is the radius itself: angle 90 and value 2 give about (0,
      // 2). A value of 0 or less is placed this way under each model.
      if (s.model == test_model::constant_current || value <= 0.0) {
        return {value * maths::cos(a), value * maths::sin(a)};
      }
      // Where the relay measured the shot: the test model's loop point.
      const std::complex<double> p = plane_probe_point(s, line, value).loop;
      return {p.real(), p.imag()};
    };
    if (std::isfinite(r.computed)) c.series_list[2].points.push_back(at(r.computed));
    // Without settings there is no figure to draw, so the characteristic passes through the
    // computed edges in line order.
    if (!settings_known && std::isfinite(r.computed)) {
      c.series_list[0].points.push_back(at(r.computed));
    }
    if (std::isfinite(r.boundary)) c.series_list[1].points.push_back(at(r.boundary));
    const edge_tolerance &t = s.tolerance[line.zone];
    // The same given() test created series 3 and 4. With 5 per cent relative and 0.01 absolute, an
    // edge computed at 0.1 allows 0.01 (0.09 to 0.11) and one at 0.8 allows 0.04 (0.76 to 0.84).
    if (t.given() && std::isfinite(r.computed)) {
      // The band a test set accepts: the wider of the two bounds.
      const double allowed =
          std::max(std::isnan(t.relative) ? 0.0 : t.relative / 100.0 * std::fabs(r.computed),
                   std::isnan(t.absolute) ? 0.0 : t.absolute);
      c.series_list[3].points.push_back(at(std::max(0.0, r.computed - allowed)));
      c.series_list[4].points.push_back(at(r.computed + allowed));
    }
    if (std::isfinite(r.computed) && !std::isfinite(r.boundary)) {
      c.series_list.back().points.push_back(at(r.computed));
    }
  }
  // Runs after the loop over the lines because a curve spans all resistances of its chart. Each
  // chart came from a line, so its list has at least the one value location_edge_curve needs.
  if (!plane && settings_known) {
    std::map<std::pair<int, int>, std::vector<double>> resistances;
    for (const search_line &line : s.lines) {
      resistances[{static_cast<int>(line.type), line.zone}].push_back(line.parameter);
    }
    for (const auto &[id, chart_at] : index) {
      charts[chart_at].series_list[0].points =
          location_edge_curve(s, static_cast<fault_type>(id.first), id.second, resistances[id]);
    }
  }
  write_chart_page(file, "search " + s.source, s.description, charts_json(charts));
}

}  // namespace varnel_host
