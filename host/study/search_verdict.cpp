/*
 * Compares each edge a search measured with the edge of the characteristic as set and, where a
 * line fails, runs one more probe at a value where the two are expected to disagree. The relay's
 * record from that probe goes to decision_reason, which follows the decision stages of each
 * position in order and names the one that held it back. Verdicts share their index with the
 * search's lines and results, and format_verdicts needs that order to name a failing line.
 */
#include "host/study/search_verdict.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <varnel/loop_map.h>
#include "host/outputs.h"
#include "host/run.h"
#include "host/study/probe.h"

namespace varnel_host {

namespace {

const char *const phase_names[3] = {"L1", "L2", "L3"};

// The first stage that fails gives the text, so a later stage is named only when the earlier ones
// have passed. Positions 0 to 2 are the single phases, those from 3 on the phase loops.
std::string position_reason(const Varnel_instance &r, int zone, int p) {
  const int k = varnel::measured_slot[zone][p];
  const std::string loop = varnel::loop_names[k];
  const std::string where =
      fmt::format("loop {} at ({:.4g}, {:.4g})", loop, r.loop_re[k], r.loop_im[k]);
  const uint8_t release = p < 3 ? r.current_present[p] : r.phase_loop_selected[p - 3];
  if (!release) {
    return p < 3 ? fmt::format("current presence: no current present in {}", phase_names[p])
                 : fmt::format("phase selection: loop {} not selected", loop);
  }
  if (r.no_current_countdown) return "the no-current countdown still runs";
  if (!r.zone_pick[zone][p]) {
    // The phase loops have their own block of limits, starting at element 8 of the zone's
    // settings. A circle zone returns before any of these limits is read.
    const float *e = r.zone_settings[zone] + (p < 3 ? 0 : 8);
    if (r.zone_circle[zone])
      return fmt::format("{} lies outside the circle of zone {}", where, zone);
    const float x = r.loop_im[k], xl = r.line_axis_offset[k];
    if (zone < 2 && p < 3) {
      const float limit = zone == 0 ? r.zone0_extra_limit : r.zone1_extra_limit;
      // The negated comparison makes a NaN, like equality, count as beyond the line; the reach and
      // slant tests below are built the same way.
      if (!(limit > r.tilt_axis_offset[k])) {
        return fmt::format("extra line: {} beyond it (tilt_axis_offset {:.4g}, limit {:.4g})",
                           where, r.tilt_axis_offset[k], limit);
      }
    }
    if (!(e[0] > r.loop_im_abs[k])) {
      return fmt::format("reactance reach: {} (|loop_im| {:.4g}, x_reach {:.4g})", where,
                         r.loop_im_abs[k], e[0]);
    }
    // The sign of x picks the side to test. With e[6] = 2, a point with x >= 0 is cut off at xl <=
    // -2, one with x < 0 at xl >= 2. A point that passes here is put down to the resistive reach
    // by elimination.
    const bool upper = x >= 0;
    const bool slanted = upper ? !(xl > -e[6]) : !(e[6] > xl);
    if (slanted) return fmt::format("slanted side: {} beyond it", where);
    return fmt::format("resistive reach: {} (r_reach {:.4g})", where, e[1]);
  }
  if (!r.zone_operate[zone][p]) {
    return fmt::format("zone timer: {} picks but has counted {} so far", where,
                       r.zone_count[zone][p]);
  }
  if (!r.zone_result[zone][p]) {
    if (p < 3 && !r.earth_fault_detected) return "earth-fault detector not set";
    return fmt::format("load blocking: {} in the load area", where);
  }
  const int i = zone * VARNEL_POSITIONS + p;
  if (!r.released_result[i]) {
    return fmt::format(
        "direction release: mode {} holds zone {} (sector_1 {}, sector_2 {}, sequence "
        "directions {} {}; the module-wide countdowns gate it too)",
        r.zone_direction_mode[zone], zone, r.sector_1[zone][k], r.sector_2[zone][k], r.seq_dir_1,
        r.seq_dir_2);
  }
  // decision_reason recognises an operation by the words " operated (", so the two texts must
  // change together.
  return fmt::format("{} operated ({})", output_name(i), where);
}

}  // namespace

// Bit p of positions selects position p. If none of them operated, the lowest selected position
// speaks for the zone; an empty mask gives an empty string.
std::string decision_reason(const Varnel_instance &r, int zone, unsigned positions) {
  std::string first;
  for (int p = 0; p < VARNEL_POSITIONS; ++p) {
    if (!(positions >> p & 1u)) continue;
    const std::string why = position_reason(r, zone, p);
    // An operated position explains an operation on its own.
    if (why.find(" operated (") != std::string::npos) return why;
    if (first.empty()) first = why;
  }
  return first;
}

namespace {

// The record after the last step of the probe's fault at value.
Varnel_instance probe_record(const relay_library &lib, const search &s, const search_line &line,
                             double value) {
  settle_countdowns(lib, s.relay);
  scenario sc;
  sc.source = s.source;
  sc.relays.push_back(s.relay);
  sc.relays.back().input = probe_input(s, line, value);
  // With 100 prefault and 50 fault steps the record of step 150 is kept, before the steps after
  // the fault can change it.
  const std::size_t last =
      static_cast<std::size_t>(s.base.profile.prefault_steps + s.base.profile.fault_steps);
  Varnel_instance kept{};
  run_scenario(lib, sc, [&](std::size_t step, std::size_t, const Varnel_instance &record) {
    if (step == last) kept = record;
  });
  return kept;
}

std::string value_text(const search &s, double v) {
  return s.method == search_method::plane ? fmt::format("{:.4g} pu", v)
                                          : fmt::format("{:.4g} %", v);
}

}  // namespace

// results must hold an entry for each line of s, in the same order.
std::vector<edge_verdict> judge_search(const relay_library &lib, const search &s,
                                       const std::vector<search_result> &results) {
  bool any = false;
  for (const edge_tolerance &t : s.tolerance) any = any || t.given();
  if (!any) return {};
  std::vector<edge_verdict> verdicts(s.lines.size());
  for (std::size_t k = 0; k < s.lines.size(); ++k) {
    const search_line &line = s.lines[k];
    const search_result &r = results[k];
    const edge_tolerance &t = s.tolerance[line.zone];
    edge_verdict &v = verdicts[k];
    if (!t.given()) continue;
    v.judged = true;
    const bool measured = r.status == found, set = std::isfinite(r.computed);
    double probe_at = s.from;
    if (measured && set) {
      // A tolerance not given counts as 0, so the other one decides. With 5 per cent, 0.02
      // absolute and an edge set at 0.55, allowed is 0.0275; an edge measured at 0.52 deviates by
      // -0.03 and fails, and the extra probe goes to 0.535.
      const double relative =
          std::isnan(t.relative) ? 0.0 : t.relative / 100.0 * std::fabs(r.computed);
      v.allowed = std::max(relative, std::isnan(t.absolute) ? 0.0 : t.absolute);
      const double d = r.boundary - r.computed;
      v.pass = std::fabs(d) <= v.allowed;
      v.what = fmt::format("edge {} against {} as set (deviation {:+.4g}, allowed {:.4g})",
                           value_text(s, r.boundary), value_text(s, r.computed), d, v.allowed);
      probe_at = (r.boundary + r.computed) / 2;
    } else if (set) {
      v.pass = false;
      v.what = fmt::format(
          "missing edge: {} as set, the relay {}", value_text(s, r.computed),
          r.status == not_at_start ? "does not operate at from" : "still operates at to");
      probe_at = r.status == not_at_start ? s.from : s.to;
    } else if (measured) {
      v.pass = false;
      v.what = fmt::format("extra edge at {}: the characteristic as set has none on this line",
                           value_text(s, r.boundary));
      // A measured edge means the relay operates at from and not at to. A characteristic that
      // operates at from, with no edge on the line, therefore disagrees at to; otherwise the
      // disagreement is at from.
      probe_at = characteristic_operates(s, line, s.from) ? s.to : s.from;
    } else {
      v.what = "no edge, as set";
    }
    // Only failing lines cost another run of the relay.
    if (v.pass) continue;
    const Varnel_instance record = probe_record(lib, s, line, probe_at);
    const bool expected = characteristic_operates(s, line, probe_at);
    v.reason = fmt::format("at {} the characteristic as set {}; the relay's record: {}",
                           value_text(s, probe_at), expected ? "operates" : "does not",
                           decision_reason(record, line.zone, probe_positions(s, line)));
  }
  return verdicts;
}

std::string format_verdicts(const search &s, const std::vector<edge_verdict> &verdicts) {
  if (verdicts.empty()) return {};
  std::size_t judged = 0, failed = 0;
  std::string out = "\n";
  for (std::size_t k = 0; k < verdicts.size(); ++k) {
    const edge_verdict &v = verdicts[k];
    if (!v.judged) continue;
    ++judged;
    if (v.pass) continue;
    ++failed;
    const search_line &line = s.lines[k];
    out += fmt::format("FAIL {} zone {} at {} {}: {}\n  reason: {}\n", fault_type_name(line.type),
                       line.zone, s.method == search_method::plane ? "angle" : "r_fault",
                       line.parameter, v.what, v.reason);
  }
  // Lines of zones without a tolerance enter neither count.
  out += failed ? fmt::format("{} of {} edges outside their tolerance\n", failed, judged)
                : fmt::format("all {} edges within their tolerance\n", judged);
  return out;
}

}  // namespace varnel_host
