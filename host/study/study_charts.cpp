#include "host/study/study_charts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "host/report/report.h"

namespace varnel_host {
namespace {

std::string number(double v) {
  return std::isfinite(v) ? fmt::format("{}", v) : "null";
}

// One chart of the page: series of [x, y] points.
struct chart {
  std::string title, x_title, y_title;
  bool equal_scale = false;
  struct series {
    std::string name;
    std::vector<std::pair<double, double>> points;
    bool line = true;
    std::string marker;  // a point style of its own ("none": no points); empty: the page's
    std::string colour;  // empty: the page's
  };
  std::vector<series> series_list;
};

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

namespace {

// Operate times of one series along the locations of a group, as runs of
// equal value: [first index, last index, steps after inception]. A sweep of
// fine locations holds long runs, so the page carries a few numbers per
// zone instead of every point, and a location where the zone did not
// operate ends a run: a hole stays a hole.
struct runs {
  std::string json = "[";
  bool open = false;
  std::size_t first = 0, last = 0;
  long long value = 0;

  void close() {
    if (!open) return;
    json += fmt::format("{}[{},{},{}]", json.size() > 1 ? "," : "", first, last, value);
    open = false;
  }
  void add(std::size_t index, bool operated, long long v) {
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
  std::string done() {
    close();
    return json + "]";
  }
};

}  // namespace

void write_sweep_report(const std::filesystem::path &file, const sweep &s,
                        const std::vector<probe_outcome> &results) {
  // The grid's locations once; each group indexes them.
  std::vector<double> locations;
  for (const sweep_point &p : s.points) locations.push_back(p.location);
  std::sort(locations.begin(), locations.end());
  locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
  const auto location_index = [&](double v) {
    return static_cast<std::size_t>(std::lower_bound(locations.begin(), locations.end(), v) -
                                    locations.begin());
  };
  const long long onset = s.base.profile.prefault_steps;
  long long latest = 0;
  std::string groups = "[";
  // Points differ in location only within a group: location is innermost.
  for (std::size_t k = 0; k < s.points.size() && k < results.size();) {
    const sweep_point &head = s.points[k];
    const auto same_group = [&](const sweep_point &p) {
      return p.type == head.type && p.sir == head.sir && p.r_fault == head.r_fault &&
             p.load_angle == head.load_angle && p.reverse == head.reverse;
    };
    runs series[1 + VARNEL_ZONES];
    double reach[1 + VARNEL_ZONES];
    std::fill(std::begin(reach), std::end(reach), std::nan(""));
    const unsigned involved = involved_positions(head.type);
    for (; k < s.points.size() && k < results.size() && same_group(s.points[k]); ++k) {
      const sweep_point &p = s.points[k];
      const probe_outcome &r = results[k];
      const std::size_t at = location_index(p.location);
      uint32_t first[1 + VARNEL_ZONES] = {r.trip};
      for (int z = 0; z < VARNEL_ZONES; ++z) {
        first[1 + z] = 0;
        for (int q = 0; q < VARNEL_POSITIONS; ++q) {
          const uint32_t f = r.first[z * VARNEL_POSITIONS + q];
          if ((involved >> q & 1u) && f && (!first[1 + z] || f < first[1 + z])) first[1 + z] = f;
        }
      }
      for (int n = 0; n <= VARNEL_ZONES; ++n) {
        const long long after = static_cast<long long>(first[n]) - onset;
        series[n].add(at, first[n] != 0, after);
        if (first[n]) {
          latest = std::max(latest, after);
          if (!(reach[n] >= p.location)) reach[n] = p.location;
        }
      }
    }
    groups +=
        fmt::format("{}{{\"title\":{},\"type\":{},\"reach\":[", groups.size() > 1 ? "," : "",
                    json_string(fmt::format("{}, SIR {}, r_fault {} pu, load angle {} degrees, {}",
                                            fault_type_name(head.type), head.sir, head.r_fault,
                                            head.load_angle, head.reverse ? "reverse" : "forward")),
                    json_string(std::string(fault_type_name(head.type))));
    for (int n = 0; n <= VARNEL_ZONES; ++n) groups += (n ? "," : "") + number(reach[n]);
    groups += "],\"series\":[";
    for (int n = 0; n <= VARNEL_ZONES; ++n) {
      groups +=
          fmt::format("{}{{\"name\":{},\"runs\":{}}}", n ? "," : "",
                      json_string(n ? fmt::format("zone {}", n - 1) : "trip"), series[n].done());
    }
    groups += "]}";
  }
  groups += "]";
  std::string data = "{\"kind\":\"sweep\",\"title\":" + json_string("sweep " + s.source) +
                     ",\"description\":" + json_string(s.description) +
                     ",\"points\":" + std::to_string(s.points.size()) +
                     ",\"latest\":" + std::to_string(latest) + ",\"locations\":[";
  for (std::size_t i = 0; i < locations.size(); ++i) data += (i ? "," : "") + number(locations[i]);
  data += "],\"groups\":" + groups + "}";
  write_data_page(file, data);
}

void write_search_report(const std::filesystem::path &file, const search &s,
                         const std::vector<search_result> &results) {
  constexpr double pi = 3.14159265358979323846;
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
      c.x_title = plane ? "loop_re" : "fault resistance, pu";
      c.y_title = plane ? "loop_im" : "edge: fault location, per cent of the line";
      c.equal_scale = plane;
      c.series_list = {{"characteristic as set", {}, true, {}, {}},
                       {"measured edge", {}, false, {}, {}}};
      if (s.tolerance[line.zone].given()) {
        c.series_list.push_back({"tolerance, inner", {}, true, "none", "#9a9a9a"});
        c.series_list.push_back({"tolerance, outer", {}, true, "none", "#9a9a9a"});
      }
      c.series_list.push_back({"missing edge", {}, false, "triangle", "#1f77b4"});
      found = index.emplace(id, charts.size()).first;
      charts.push_back(std::move(c));
    }
    chart &c = charts[found->second];
    const search_result &r = results[k];
    const auto at = [&](double value) -> std::pair<double, double> {
      if (!plane) return {line.parameter, value};
      const double a = line.parameter * pi / 180.0;
      return {value * std::cos(a), value * std::sin(a)};
    };
    if (std::isfinite(r.computed)) c.series_list[0].points.push_back(at(r.computed));
    if (std::isfinite(r.boundary)) c.series_list[1].points.push_back(at(r.boundary));
    const edge_tolerance &t = s.tolerance[line.zone];
    if (t.given() && std::isfinite(r.computed)) {
      // The band a test set accepts: the wider of the two bounds.
      const double allowed =
          std::max(std::isnan(t.relative) ? 0.0 : t.relative / 100.0 * std::fabs(r.computed),
                   std::isnan(t.absolute) ? 0.0 : t.absolute);
      c.series_list[2].points.push_back(at(std::max(0.0, r.computed - allowed)));
      c.series_list[3].points.push_back(at(r.computed + allowed));
    }
    if (std::isfinite(r.computed) && !std::isfinite(r.boundary)) {
      c.series_list.back().points.push_back(at(r.computed));
    }
  }
  write_chart_page(file, "search " + s.source, s.description, charts_json(charts));
}

}  // namespace varnel_host
