#include "host/study/study_charts.h"
#include "host/numbers.h"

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

using chart = study_chart;

std::string charts_json(const std::vector<chart> &charts) {
  std::string out = "[";
  for (std::size_t c = 0; c < charts.size(); ++c) {
    const chart &ch = charts[c];
    out += fmt::format("{}{{\"title\":{},\"x\":{},\"y\":{},\"equal\":{},\"series\":[", c ? "," : "",
                       json_string(ch.title), json_string(ch.x_title), json_string(ch.y_title),
                       ch.equal_scale ? "true" : "false");
    for (std::size_t k = 0; k < ch.series_list.size(); ++k) {
      const chart::series &s = ch.series_list[k];
      out += fmt::format("{}{{\"name\":{},\"line\":{},\"points\":[", k ? "," : "",
                         json_string(s.name), s.line ? "true" : "false");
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

sweep_report start_sweep_report(const sweep &s) {
  sweep_report report;
  report.source = s.source;
  report.description = s.description;
  report.onset = s.base.profile.prefault_steps;
  return report;
}

void add_to_report(sweep_report &report, const sweep_point &p, const probe_outcome &r) {
  // One chart per parameter set apart from location, in grid order.
  const std::tuple<int, double, double, double, bool> id{static_cast<int>(p.type), p.sir, p.r_fault,
                                                         p.load_angle, p.reverse};
  auto found = report.index.find(id);
  if (found == report.index.end()) {
    chart c;
    c.title =
        fmt::format("{}, SIR {}, r_fault {} pu, load angle {} degrees, {}", fault_type_name(p.type),
                    p.sir, p.r_fault, p.load_angle, p.reverse ? "reverse" : "forward");
    c.x_title = "fault location, per cent of the line";
    c.y_title = "operate step after fault inception";
    c.series_list.push_back({"trip", {}, true});
    for (int z = 0; z < VARNEL_ZONES; ++z)
      c.series_list.push_back({fmt::format("zone {}", z), {}, true});
    found = report.index.emplace(id, report.charts.size()).first;
    report.charts.push_back(std::move(c));
  }
  chart &c = report.charts[found->second];
  const double onset = report.onset;
  // A zone counts where it operated on a loop the fault involves.
  const unsigned involved = involved_positions(p.type);
  if (r.trip) c.series_list[0].points.push_back({p.location, r.trip - onset});
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    uint32_t first = 0;
    for (int q = 0; q < VARNEL_POSITIONS; ++q) {
      const uint32_t f = r.first[z * VARNEL_POSITIONS + q];
      if ((involved >> q & 1u) && f && (!first || f < first)) first = f;
    }
    if (first) c.series_list[1 + z].points.push_back({p.location, first - onset});
  }
}

void write_sweep_report(const std::filesystem::path &file, const sweep_report &report) {
  write_chart_page(file, "sweep " + report.source, report.description, charts_json(report.charts));
}

void write_sweep_report(const std::filesystem::path &file, const sweep &s,
                        const std::vector<probe_outcome> &results) {
  sweep_report report = start_sweep_report(s);
  for (std::size_t k = 0; k < s.points && k < results.size(); ++k) {
    add_to_report(report, sweep_point_at(s, k), results[k]);
  }
  write_sweep_report(file, report);
}

void write_search_report(const std::filesystem::path &file, const search &s,
                         const std::vector<search_result> &results) {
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
      c.series_list = {{"characteristic as set", {}, true}, {"measured edge", {}, false}};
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
  }
  write_chart_page(file, "search " + s.source, s.description, charts_json(charts));
}

}  // namespace varnel_host
