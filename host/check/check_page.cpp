// The setting check's HTML page: plain SVG drawn here, so that the page
// opens offline and needs no script.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "host/check/setting_check.h"
#include "host/phasor_table.h"

namespace varnel_host {

namespace {

// Indexed by a type's place in the check's list, modulo ten, so an eleventh entry would take the
// first colour again.
const char *palette[10] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                           "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

// Works character by character, so an ampersand it has just written is not escaped again. Quotes
// pass unchanged: the result fits element text, where write_check_page puts it, but not an
// attribute value.
std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// Reach (farthest forward location operated) against SIR, per type: the
// largest over load angles solid, the smallest dashed.
std::string reach_chart(const setting_check &c, const std::vector<probe_outcome> &results,
                        int zone) {
  std::map<std::tuple<int, double, double>, double> farthest;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const check_point &p = c.points[i];
    // Comparing doubles for equality works here because each point's r_fault is a copy of a value
    // in r_faults.
    if (p.reverse || p.r_fault != c.r_faults.front()) continue;
    const auto key = std::make_tuple(static_cast<int>(p.type), p.sir, p.load_angle);
    // -1 records a load angle that was tried without any operation. It has to differ from 0, which
    // is a real reach: a fault right at the relay.
    double &f = farthest.try_emplace(key, -1.0).first->second;
    if (zone_operated(results[i], zone, involved_positions(p.type))) f = std::max(f, p.location);
  }
  const double w = 520, h = 260, left = 50, bottom = 30;
  std::string svg = fmt::format("<svg width='{}' height='{}'>", w + 130, h + 20);
  // SIRs are spaced evenly by index, not by value: the first at x = 50, the last at 500. A single
  // SIR is centred at 285, which also avoids dividing by zero.
  const auto x_of = [&](std::size_t k) {
    return left + (c.sirs.size() == 1 ? (w - left) / 2
                                      : static_cast<double>(k) * (w - left - 20) /
                                            static_cast<double>(c.sirs.size() - 1));
  };
  // SVG's y grows downwards, so 0 % lands at 230, 100 % at 120 and 200 % at 10.
  const auto y_of = [&](double pct) { return h - bottom - pct / 200.0 * (h - bottom - 10); };
  for (double pct : {0.0, 50.0, 100.0, 150.0, 200.0}) {
    svg += fmt::format(
        "<line x1='{}' x2='{}' y1='{:.1f}' y2='{:.1f}' stroke='#ddd'/>"
        "<text x='5' y='{:.1f}' font-size='11'>{:g} %</text>",
        left, w, y_of(pct), y_of(pct), y_of(pct) + 4, pct);
  }
  for (std::size_t k = 0; k < c.sirs.size(); ++k) {
    svg +=
        fmt::format("<text x='{:.1f}' y='{}' font-size='11' text-anchor='middle'>SIR {:g}</text>",
                    x_of(k), h - 8, c.sirs[k]);
  }
  for (std::size_t t = 0; t < c.types.size(); ++t) {
    std::string hi, lo;
    for (std::size_t k = 0; k < c.sirs.size(); ++k) {
      // Both start outside the range of real reaches, so the first load angle replaces them.
      double a = 1e9, b = -1;
      for (double angle : c.load_angles) {
        const double f = farthest[{static_cast<int>(c.types[t]), c.sirs[k], angle}];
        a = std::min(a, f);
        b = std::max(b, f);
      }
      // No load angle operated here, so the SIR gets no vertex and the line joins its neighbours
      // directly.
      if (b < 0) continue;
      hi += fmt::format("{:.1f},{:.1f} ", x_of(k), y_of(b));
      // Reaches of 80, 90 and -1 draw the solid line at 90 and the dashed one at 0: an angle
      // without operation pulls the smallest reach down to the axis.
      lo += fmt::format("{:.1f},{:.1f} ", x_of(k), y_of(std::max(a, 0.0)));
    }
    const char *colour = palette[t % 10];
    svg +=
        fmt::format("<polyline points='{}' fill='none' stroke='{}' stroke-width='2'/>", hi, colour);
    svg += fmt::format("<polyline points='{}' fill='none' stroke='{}' stroke-dasharray='4 3'/>", lo,
                       colour);
    svg += fmt::format("<text x='{}' y='{}' font-size='11' fill='{}'>{}</text>", w + 10,
                       20 + 14 * static_cast<int>(t), colour, fault_type_name(c.types[t]));
  }
  return svg + "</svg>";
}

// Where the zone operates over load angle (across) and location (up; behind
// the relay below the axis): the share of fault types, SIRs and fault
// resistances that operate it.
std::string security_map(const setting_check &c, const std::vector<probe_outcome> &results,
                         int zone) {
  // Ascending from farthest behind to farthest out: steps of 5 give -100 to -5, then 0 to 200, 61
  // rows in all. Location 0 belongs to the forward faults only.
  std::vector<double> rows;  // signed locations, reverse negative
  for (auto it = c.reverse_locations.rbegin(); it != c.reverse_locations.rend(); ++it) {
    rows.push_back(-*it);
  }
  rows.insert(rows.end(), c.forward_locations.begin(), c.forward_locations.end());
  std::map<std::pair<double, double>, std::pair<int, int>> cells;  // (angle, loc) -> (ops, all)
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const check_point &p = c.points[i];
    // The same negation as in rows, so the keys match exactly. Unlike the reach chart, this counts
    // every fault resistance.
    auto &cell = cells[{p.load_angle, p.reverse ? -p.location : p.location}];
    cell.second++;
    if (zone_operated(results[i], zone, involved_positions(p.type))) cell.first++;
  }
  // Cells share 480 by 360 pixels until they reach a minimum size; after that the drawing grows.
  // At a location step of 0.5 there are 601 rows of 3 pixels, 1803 in height.
  const double cw = std::max(8.0, 480.0 / static_cast<double>(c.load_angles.size()));
  const double ch = std::max(3.0, 360.0 / static_cast<double>(rows.size()));
  const double left = 60;
  const double width = left + cw * static_cast<double>(c.load_angles.size()) + 10;
  const double height = ch * static_cast<double>(rows.size()) + 40;
  std::string svg = fmt::format("<svg width='{:.0f}' height='{:.0f}'>", width, height);
  for (std::size_t a = 0; a < c.load_angles.size(); ++a) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto &cell = cells[{c.load_angles[a], rows[r]}];
      // The guard keeps a cell without points from dividing by zero.
      const double share = cell.second ? static_cast<double>(cell.first) / cell.second : 0.0;
      // The last row, the farthest fault out, is drawn at the top, and row 0 at the bottom.
      const double y = ch * static_cast<double>(rows.size() - 1 - r);
      // A cell that never operates stays faintly visible at opacity 0.04. The others start from
      // 0.25, so that even a rare operation stands out: a share of 0.2 gives 0.40 and a full share
      // 1.
      svg += fmt::format(
          "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='{}' "
          "fill-opacity='{:.2f}'><title>load {:g} deg, {:g} %: {} of {}</title></rect>",
          left + cw * static_cast<double>(a), y, cw, ch, rows[r] < 0 ? "#d62728" : "#1f77b4",
          share == 0 ? 0.04 : 0.25 + 0.75 * share, c.load_angles[a], rows[r], cell.first,
          cell.second);
    }
    svg +=
        fmt::format("<text x='{:.1f}' y='{:.0f}' font-size='10' text-anchor='middle'>{:g}</text>",
                    left + cw * (static_cast<double>(a) + 0.5), height - 24, c.load_angles[a]);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Only multiples of 50 are labelled, as rows can be 3 pixels high. Negative rows pass too,
    // since the remainder of -50 compares equal to 0.
    if (std::fmod(rows[r], 50.0) != 0) continue;
    svg += fmt::format("<text x='2' y='{:.1f}' font-size='10'>{:g} %</text>",
                       ch * static_cast<double>(rows.size() - 1 - r) + ch, rows[r]);
  }
  svg += fmt::format(
      "<text x='{:.0f}' y='{:.0f}' font-size='11'>load angle, deg (export "
      "positive); blue: faults out, red: behind the relay</text>",
      left, height - 8);
  return svg + "</svg>";
}

}  // namespace

// Expects results in the order of c.points, since both charts pair them by index. The page is
// built in memory first and then handed to write_file_atomically in one piece.
void write_check_page(const std::filesystem::path &file, const setting_check &c,
                      const std::vector<probe_outcome> &results, const check_findings &findings) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Setting check</title>"
      "<style>body{font-family:sans-serif;margin:20px} pre{background:#f6f6f6;padding:8px}"
      " .fail{color:#b00;font-weight:bold} .pass{color:#070}</style></head><body>";
  page += fmt::format("<h1>Setting check: relay {}</h1><p>{}</p>", escape(c.relay.name),
                      escape(c.description.empty() ? c.source : c.description));
  page += "<h2>Criteria</h2><ul>";
  for (const criterion_result &r : findings.criteria) {
    page += fmt::format("<li class='{}'>{} {}: {}</li>", r.passed ? "pass" : "fail",
                        r.passed ? "pass" : "FAIL", escape(r.name), escape(r.text));
  }
  page += "</ul>";
  // Zones that operated at any of the six positions for at least one fault, in ascending order.
  // The rest get no chart, which would be empty.
  std::vector<int> zones;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (zone_operated(results[i], z, 0x3f)) {
        zones.push_back(z);
        break;
      }
    }
  }
  page +=
      "<h2>Reach against SIR</h2><p>Farthest location operated, per fault type: the largest "
      "over the load angles solid, the smallest dashed.</p>";
  for (int z : zones) page += fmt::format("<h3>Zone {}</h3>", z) + reach_chart(c, results, z);
  page +=
      "<h2>Security map</h2><p>Where each zone operates over load angle and location: the "
      "share of fault types, SIRs and fault resistances that operate it.</p>";
  for (int z : zones) page += fmt::format("<h3>Zone {}</h3>", z) + security_map(c, results, z);
  page += "<h2>Report</h2><pre>" + escape(findings.text) + "</pre></body></html>\n";
  write_file_atomically(file, [&](std::ostream &out) { out << page; });
}

}  // namespace varnel_host
