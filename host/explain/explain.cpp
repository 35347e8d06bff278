/*
 * Explains, from copies of the relay's record, why a zone position did or did not operate at each
 * step. The collector must first be shown the run step by step; it keeps the requested steps and
 * the one before them. Each pair of neighbouring records then goes through a chain of gates, from
 * blocking and release through characteristic, timer and zone result to output block and
 * direction, and the first gate that stops the position names the reason. Since the record holds
 * results but not their causes, the recompute functions repeat the zone, phase selection and
 * earth-fault comparisons from the stored values. Steps with alike reasons are joined into runs,
 * which the text and HTML writers print.
 */
#include "host/explain/explain.h"
#include "host/maths.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <varnel/field_table.h>
#include <varnel/loop_map.h>
#include "host/host_error.h"
#include "host/numbers.h"
#include "host/outputs.h"
#include "host/record_fields.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

// The fields the explanation reads, found once by name in the field table.
struct explained_fields {
  // The order of these pointers must match the list of names in fields(), which fills them by
  // position. They all have the same type, so a swapped pair would compile and read the wrong
  // field.
  const varnel::field *loop_re, *loop_im, *loop_sq, *loop_im_abs, *line_axis_offset,
      *tilt_axis_offset, *current_present, *phase_loop_selected, *earth_fault_detected,
      *zone_operate, *zone_pick, *zone_result, *released_result, *load_area_flag, *sector_1,
      *sector_2, *sector_1_count, *sector_2_count, *loop_low_voltage, *zone_count,
      *earth_fault_count, *seq_dir_1, *seq_dir_2, *no_current_countdown, *zone_settings,
      *zone_circle, *zone_direction_mode, *short_count_zone, *load_block_enable, *zone0_extra_limit,
      *zone0_extra_limit_drop, *zone1_extra_limit, *zone1_extra_limit_drop, *earth_select_floor,
      *phase_select_floor, *current_mag_snapshot, *voltage_mag_snapshot, *i0_mag, *v0_mag,
      *ef_i0_min, *ef_i0_ratio, *ef_v0_min, *drop_off_ratio_sq, *evaluation_enable,
      *output_block_enable, *v_re, *v_im, *v2_re, *v2_im, *i2_re, *i2_im, *i2_mag, *v2_mag,
      *sector_slope_1, *sector_slope_2;
};

// A name missing from the table throws here, which spares the readers below a null check.
const varnel::field *must_find(const char *name) {
  const varnel::field *f = find_field(name);
  if (!f) throw host_error(std::string("the field table has no ") + name);
  return f;
}

const explained_fields &fields() {
  // Built on the first call and shared afterwards. If a lookup throws, the object stays unbuilt
  // and the next call tries again.
  static const explained_fields f = {
      must_find("loop_re"),
      must_find("loop_im"),
      must_find("loop_sq"),
      must_find("loop_im_abs"),
      must_find("line_axis_offset"),
      must_find("tilt_axis_offset"),
      must_find("current_present"),
      must_find("phase_loop_selected"),
      must_find("earth_fault_detected"),
      must_find("zone_operate"),
      must_find("zone_pick"),
      must_find("zone_result"),
      must_find("released_result"),
      must_find("load_area_flag"),
      must_find("sector_1"),
      must_find("sector_2"),
      must_find("sector_1_count"),
      must_find("sector_2_count"),
      must_find("loop_low_voltage"),
      must_find("zone_count"),
      must_find("earth_fault_count"),
      must_find("seq_dir_1"),
      must_find("seq_dir_2"),
      must_find("no_current_countdown"),
      must_find("zone_settings"),
      must_find("zone_circle"),
      must_find("zone_direction_mode"),
      must_find("short_count_zone"),
      must_find("load_block_enable"),
      must_find("zone0_extra_limit"),
      must_find("zone0_extra_limit_drop"),
      must_find("zone1_extra_limit"),
      must_find("zone1_extra_limit_drop"),
      must_find("earth_select_floor"),
      must_find("phase_select_floor"),
      must_find("current_mag_snapshot"),
      must_find("voltage_mag_snapshot"),
      must_find("i0_mag"),
      must_find("v0_mag"),
      must_find("ef_i0_min"),
      must_find("ef_i0_ratio"),
      must_find("ef_v0_min"),
      must_find("drop_off_ratio_sq"),
      must_find("evaluation_enable"),
      must_find("output_block_enable"),
      must_find("v_re"),
      must_find("v_im"),
      must_find("v2_re"),
      must_find("v2_im"),
      must_find("i2_re"),
      must_find("i2_im"),
      must_find("i2_mag"),
      must_find("v2_mag"),
      must_find("sector_slope_1"),
      must_find("sector_slope_2"),
  };
  return f;
}

// Reads element i of a field by its byte offset in the record. Copying the bytes avoids alignment
// and aliasing trouble. T must have the size of the field's element type, and neither that nor the
// index is checked.
template <class T>
T get(const Varnel_instance &r, const varnel::field *f, uint32_t i = 0) {
  T v;
  std::memcpy(
      &v,
      reinterpret_cast<const unsigned char *>(&r) + f->offset + i * varnel::element_size(f->type),
      sizeof v);
  return v;
}
float f32(const Varnel_instance &r, const varnel::field *f, uint32_t i = 0) {
  return get<float>(r, f, i);
}
bool flag(const Varnel_instance &r, const varnel::field *f, uint32_t i = 0) {
  return get<uint8_t>(r, f, i) != 0;
}
int i16(const Varnel_instance &r, const varnel::field *f, uint32_t i = 0) {
  return get<int16_t>(r, f, i);
}

std::string num(float v) {
  return format_float(v);
}
std::string num3(double v) {
  return fmt::format("{:.4g}", v);
}
uint32_t u(int v) {
  return static_cast<uint32_t>(v);
}

// Loop l joins phases l and (l + 1) % 3 counted from 0, so the last one, L31, joins phases 2 and
// 0. The selection code relies on this order.
const char *phase_loop_names[3] = {"L12", "L23", "L31"};

std::string position_name(int zone, int position) {
  return varnel::loop_names[varnel::measured_slot[zone][position]];
}

// Names the first condition that kept the loop out, in the order current, earth test, phase test.
// If none of them failed, only the list of selected loops is returned.
std::string phase_selection_text(const Varnel_instance &r, int loop) {
  const explained_fields &F = fields();
  const phase_selection_decision d = recompute_phase_selection(r);
  const int a = loop, b = (loop + 1) % 3;
  std::vector<std::string> selected;
  for (int l = 0; l < 3; ++l) {
    if (d.selected[l]) selected.emplace_back(phase_loop_names[l]);
  }
  const std::string chose =
      selected.empty() ? "selected no loop" : fmt::format("selected {}", fmt::join(selected, ", "));
  // The nine loop values hold two sets of three earth loops at 0 to 5 and the phase loops at 6 to
  // 8, hence the offset of 6.
  const float sq = f32(r, F.loop_sq, u(6 + loop));
  if (!flag(r, F.current_present, u(a)) || !flag(r, F.current_present, u(b))) {
    return fmt::format(
        "phase selection {}: {} needs current in phases {} and {} (current_present "
        "{}, {})",
        chose, phase_loop_names[loop], a + 1, b + 1, int(flag(r, F.current_present, u(a))),
        int(flag(r, F.current_present, u(b))));
  }
  if (!d.earth_flag[loop]) {
    // The choices count from 1, array indexes from 0. Phase 2 gives e = 1, and its two earth loops
    // are at 1 and 4.
    const int e = d.earth_choice - 1;
    const float ee = std::min(f32(r, F.loop_sq, u(e)), f32(r, F.loop_sq, u(e + 3)));
    return fmt::format(
        "phase selection {}: {} failed the earth test: phase {} has the smallest earth loop_sq "
        "{}, and {}'s loop_sq {} > 2.25 x max(earth_select_floor {}, {}) = {}",
        chose, phase_loop_names[loop], d.earth_choice, num(ee), phase_loop_names[loop], num(sq),
        num(f32(r, F.earth_select_floor)), num(ee), num(d.earth_threshold));
  }
  if (!d.phase_flag[loop]) {
    const int p = d.phase_choice - 1;
    return fmt::format(
        "phase selection {}: {} failed the phase test: the smallest phase loop is {} (loop_sq "
        "{}), and {}'s loop_sq {} > 2.25 x max(phase_select_floor {}, {}) = {}",
        chose, phase_loop_names[loop], phase_loop_names[p], num(f32(r, F.loop_sq, u(6 + p))),
        phase_loop_names[loop], num(sq), num(f32(r, F.phase_select_floor)),
        num(f32(r, F.loop_sq, u(6 + p))), num(d.phase_threshold));
  }
  return fmt::format("phase selection {}", chose);
}

// Meant for a detector that is not set. Reset is tested before pick because both can hold at once
// when the drop-off factor is above 1, and then the reset is the reason to report.
std::string earth_fault_text(const Varnel_instance &r) {
  const explained_fields &F = fields();
  const earth_fault_decision d = recompute_earth_fault(r);
  std::string why;
  if (d.reset) {
    std::vector<std::string> causes;
    const float k = f32(r, F.drop_off_ratio_sq);
    // These three tests repeat the terms of d.reset one by one, so at least one cause is listed
    // whenever the decision says reset. A change to the terms in recompute_earth_fault must be
    // made here too.
    if (f32(r, F.ef_i0_min) * k > d.i0) {
      causes.push_back(
          fmt::format("|I0| {} < 1.1025 x ef_i0_min {}", num(d.i0), num(f32(r, F.ef_i0_min))));
    }
    if (f32(r, F.ef_v0_min) > d.v0) {
      causes.push_back(fmt::format("|V0| {} < ef_v0_min {}", num(d.v0), num(f32(r, F.ef_v0_min))));
    }
    if (k * d.ratio_level > d.i0) {
      causes.push_back(fmt::format("|I0| {} < 1.1025 x ef_i0_ratio x Imax = {}", num(d.i0),
                                   num(k * d.ratio_level)));
    }
    why = "resets: " + fmt::format("{}", fmt::join(causes, "; "));
  } else if (d.pick) {
    why = fmt::format("counting: {} of 3 (|I0| {}, |V0| {})", i16(r, F.earth_fault_count),
                      num(d.i0), num(d.v0));
  } else {
    why = fmt::format("neither picks nor resets: count {} (|I0| {}, |V0| {})",
                      i16(r, F.earth_fault_count), num(d.i0), num(d.v0));
  }
  return "earth-fault detector not set: " + why;
}

// Makes a key for comparing two reasons while ignoring their values: "count 3 of 10" and "count 4
// of 10" become equal. Digits within names go as well, so L12 and L23 both become L.
std::string without_numbers(const std::string &text) {
  std::string key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An 'e' counts as part of a number only straight after a digit, which removes 1e-05 whole but
    // keeps the letter in words.
    const bool digit = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' ||
                       ((c == 'e') && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9');
    if (!digit) key += c;
  }
  return key;
}

// True when all three voltage magnitudes lie strictly within the band below and neighbouring
// angles differ by less than 5 degrees. One phase outside the band is enough for false.
bool in_phase(const Varnel_instance &r) {
  const explained_fields &F = fields();
  double deg[3];
  for (uint32_t k = 0; k < 3; ++k) {
    const float m = f32(r, F.voltage_mag_snapshot, k);
    if (!(m > 0.0001f && m < 0.0225f)) return false;
    deg[k] = maths::atan2(f32(r, F.v_im, k), f32(r, F.v_re, k)) * 180.0 / pi;
  }
  // Brings a difference back into -180 to 180: angles of 179 and -179 differ by 358, which becomes
  // -2 and counts as close.
  const auto wrap = [](double d) { return d > 180 ? d - 360 : (d < -180 ? d + 360 : d); };
  return std::fabs(wrap(deg[0] - deg[1])) < 5 && std::fabs(wrap(deg[1] - deg[2])) < 5;
}

// The angle is that of I2 minus that of V2. Each lies within half a turn, so adding or taking off
// 360 once is enough to bring the difference into -180 to 180.
std::string negative_sequence_text(const Varnel_instance &r) {
  const explained_fields &F = fields();
  const double a = maths::atan2(f32(r, F.i2_im), f32(r, F.i2_re)) -
                   maths::atan2(f32(r, F.v2_im), f32(r, F.v2_re));
  double d = a * 180.0 / pi;
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return fmt::format("I2 {} at {} deg from V2 {}", num3(f32(r, F.i2_mag)), num3(d),
                     num3(f32(r, F.v2_mag)));
}

}  // namespace

// Repeats the pick and reset comparisons for one position and keeps a text for each one that
// decided against it. Pick and reset are worked out separately and can both be true. The release
// byte is not listed in pick_failed, which holds geometry only, so callers look at release
// themselves.
zone_decision recompute_zone(const Varnel_instance &r, int zone, int position) {
  const explained_fields &F = fields();
  const int k = varnel::measured_slot[zone][position];
  // A zone has 16 settings, eight for its phase-to-earth positions and eight for its
  // phase-to-phase ones. Zone 2, position 4 starts at 2 * 16 + 8 = 40.
  const uint32_t base = u(zone * 16 + (position >= 3 ? 8 : 0));
  // The meaning of a setting depends on the shape. For a circle, 0 to 2 are centre X, centre R and
  // squared radius, and 3 to 5 the same for drop-off. For a quadrilateral, 0 and 1 are the X and R
  // reach, 3 and 4 their drop-off values, and 6 and 7 the limits on the line axis offset for pick
  // and drop-off.
  const auto S = [&](int e) { return f32(r, F.zone_settings, base + u(e)); };
  const float R = f32(r, F.loop_re, u(k)), X = f32(r, F.loop_im, u(k));
  const float AX = f32(r, F.loop_im_abs, u(k)), XL = f32(r, F.line_axis_offset, u(k));
  // Positions 0 to 2 are released by current in their own phase, 3 to 5 by the phase selection.
  const bool E = position < 3 ? flag(r, F.current_present, u(position))
                              : flag(r, F.phase_loop_selected, u(position - 3));
  // The additional tilted limit applies only to the earth positions of zones 0 and 1. Elsewhere
  // the limits read below go unused.
  const bool extra = zone <= 1 && position < 3;
  const float XT = extra ? f32(r, F.tilt_axis_offset, u(k)) : 0.0f;
  const float Kp = zone == 0 ? f32(r, F.zone0_extra_limit) : f32(r, F.zone1_extra_limit);
  const float Kd = zone == 0 ? f32(r, F.zone0_extra_limit_drop) : f32(r, F.zone1_extra_limit_drop);
  const int ncc = get<uint8_t>(r, F.no_current_countdown);
  zone_decision d;
  d.release = E;
  // A circle returns early and leaves out the no-current countdown, which affects only the
  // quadrilateral.
  if (flag(r, F.zone_circle, u(zone))) {
    const float dr = R - S(1), dx = X - S(0);
    const float dist = dr * dr + dx * dx;
    const float drd = R - S(4), dxd = X - S(3);
    const float dist_drop = drd * drd + dxd * dxd;
    // Strict, so a point exactly on the circle does not pick. Nor does it reset in the drop-off
    // test below, which asks for a distance beyond the radius.
    d.geometry = S(2) > dist;
    d.pick = d.geometry && E;
    if (!d.geometry) {
      d.pick_failed.push_back(
          fmt::format("circle: squared distance {} from the centre ({}, {}) "
                      "not below radius_sq {}",
                      num(dist), num(S(1)), num(S(0)), num(S(2))));
    }
    if (dist_drop > S(5)) {
      d.reset_causes.push_back(fmt::format("outside the drop-off circle: {} > radius_sq_drop {}",
                                           num(dist_drop), num(S(5))));
    }
    if (!E) d.reset_causes.emplace_back("release byte 0");
    d.reset = !d.reset_causes.empty();
    return d;
  }
  // The half decides which side of each limit is tested, and X = 0 belongs to the upper one. With
  // an r_reach of 5, R = -6 fails in the upper half, but in the lower half it passes the R test,
  // which asks only for R below 5.
  const bool upper = X >= 0.0f;
  bool ok = true;
  // Failed conditions are collected instead of stopping at the first, so the explanation shows all
  // limits the point violates.
  const auto need = [&](bool holds, std::string what) {
    if (!holds) {
      ok = false;
      d.pick_failed.push_back(std::move(what));
    }
  };
  if (upper) {
    need(XL > -S(6), fmt::format("upper half: line_axis_offset {} not above -r_reach_tan {}",
                                 num(XL), num(-S(6))));
    need(R > -S(1),
         fmt::format("upper half: loop_re {} not above -r_reach {}", num(R), num(-S(1))));
  } else {
    need(S(6) > XL, fmt::format("lower half: line_axis_offset {} not below r_reach_tan {}", num(XL),
                                num(S(6))));
    need(S(1) > R, fmt::format("lower half: loop_re {} not below r_reach {}", num(R), num(S(1))));
  }
  if (extra) {
    need(Kp > XT, fmt::format("extra line: tilt_axis_offset {} not below zone{}_extra_limit {}",
                              num(XT), zone, num(Kp)));
  }
  need(S(0) > AX, fmt::format("|loop_im| {} not below x_reach {}", num(AX), num(S(0))));
  d.geometry = ok;
  // Geometry alone does not pick: the release byte must be set and the no-current countdown must
  // have run out.
  d.pick = ok && E && ncc == 0;

  // Drop-off uses its own limits, and a single cause is enough to reset. A value equal to a limit
  // does not reset.
  if (upper) {
    if (-S(7) > XL) {
      d.reset_causes.push_back(
          fmt::format("line_axis_offset {} below -r_reach_tan_drop {}", num(XL), num(-S(7))));
    }
    if (-S(4) > R) {
      d.reset_causes.push_back(
          fmt::format("loop_re {} below -r_reach_drop {}", num(R), num(-S(4))));
    }
  } else {
    if (XL > S(7)) {
      d.reset_causes.push_back(
          fmt::format("line_axis_offset {} above r_reach_tan_drop {}", num(XL), num(S(7))));
    }
    if (R > S(4)) {
      d.reset_causes.push_back(fmt::format("loop_re {} above r_reach_drop {}", num(R), num(S(4))));
    }
  }
  if (!E) d.reset_causes.emplace_back("release byte 0");
  if (extra && XT > Kd) {
    d.reset_causes.push_back(fmt::format("tilt_axis_offset {} above zone{}_extra_limit_drop {}",
                                         num(XT), zone, num(Kd)));
  }
  if (AX > S(3)) {
    d.reset_causes.push_back(fmt::format("|loop_im| {} above x_reach_drop {}", num(AX), num(S(3))));
  }
  if (ncc != 0) d.reset_causes.push_back(fmt::format("no-current countdown {}", ncc));
  d.reset = !d.reset_causes.empty();
  return d;
}

// Repeats the phase selection: an earth test around the phase with the smallest earth loop, then a
// phase test around the smallest phase loop. A loop must pass both and have current in its two
// phases.
phase_selection_decision recompute_phase_selection(const Varnel_instance &r) {
  const explained_fields &F = fields();
  float sq[9];
  for (uint32_t i = 0; i < 9; ++i) sq[i] = f32(r, F.loop_sq, i);
  // Written out because the result on equal or unordered values depends on the form of the
  // comparison: when it is false, as with NaN, the second argument is returned.
  const auto min_f = [](float a, float b) { return a < b ? a : b; };
  const auto max_f = [](float a, float b) { return a > b ? a : b; };
  // Each phase has two earth loops, three places apart, and the smaller one stands for the phase.
  const float e1 = min_f(sq[0], sq[3]), e2 = min_f(sq[1], sq[4]), e3 = min_f(sq[2], sq[5]);
  phase_selection_decision d;
  // A tie goes to the lower phase number: equal e1 and e2 below e3 choose phase 1.
  if (e1 <= e2 && e1 <= e3) {
    d.earth_choice = 1;
  } else if (e2 <= e1 && e2 <= e3) {
    d.earth_choice = 2;
  } else {
    d.earth_choice = 3;
  }
  const float ee = d.earth_choice == 1 ? e1 : (d.earth_choice == 2 ? e2 : e3);
  // The floor keeps the threshold from shrinking to nothing when the smallest loop is near zero.
  // With a floor of 1 and a smallest value of 4 it is 2.25 * 4 = 9; with a smallest value of 0.2
  // it is 2.25.
  d.earth_threshold = 2.25f * max_f(f32(r, F.earth_select_floor), ee);
  // The loop without the chosen phase passes the earth test.
  for (int l = 0; l < 3; ++l) {
    // Choosing phase 1 puts loops L12 and L31 to the test and lets L23 through.
    const bool contains = l == d.earth_choice - 1 || (l + 1) % 3 == d.earth_choice - 1;
    d.earth_flag[l] = !contains || !(sq[6 + l] > d.earth_threshold);
  }
  // Strict on both sides, unlike the earth choice, so a tie for the smallest ends in the last
  // branch. Values 4, 4 and 9 choose loop 3, the threshold becomes 20.25 and all three pass this
  // test.
  if (sq[6] < sq[7] && sq[6] < sq[8]) {
    d.phase_choice = 1;
  } else if (sq[7] < sq[6] && sq[7] < sq[8]) {
    d.phase_choice = 2;
  } else {
    d.phase_choice = 3;
  }
  // The choice runs from 1 to 3, so 5 plus the choice lands on the phase loops at 6 to 8.
  d.phase_threshold = 2.25f * max_f(f32(r, F.phase_select_floor), sq[5 + d.phase_choice]);
  for (int l = 0; l < 3; ++l) {
    d.phase_flag[l] = l == d.phase_choice - 1 || !(sq[6 + l] > d.phase_threshold);
    d.selected[l] = d.earth_flag[l] && d.phase_flag[l] && flag(r, F.current_present, u(l)) &&
                    flag(r, F.current_present, u((l + 1) % 3));
  }
  return d;
}

// Pick needs all three conditions, reset just one. With a drop-off factor of 1.1025 and an
// ef_i0_min of 0.1, an i0 of 0.105 exceeds the pick level yet still resets, because 0.11025 is
// above it.
earth_fault_decision recompute_earth_fault(const Varnel_instance &r) {
  const explained_fields &F = fields();
  const float x1 = f32(r, F.current_mag_snapshot, 0), x2 = f32(r, F.current_mag_snapshot, 1),
              x3 = f32(r, F.current_mag_snapshot, 2);
  const float m = x1 > x2 ? x1 : x2;
  // The ratio level follows the largest of the three phase currents, so the i0 needed grows with
  // the load or fault current.
  const float imax = x3 > m ? x3 : m;
  earth_fault_decision d;
  d.ratio_level = imax * f32(r, F.ef_i0_ratio);
  d.i0 = f32(r, F.i0_mag);
  d.v0 = f32(r, F.v0_mag);
  const float i0_min = f32(r, F.ef_i0_min), v0_min = f32(r, F.ef_v0_min);
  const float k = f32(r, F.drop_off_ratio_sq);
  d.pick = d.i0 > i0_min && d.v0 > v0_min && d.i0 > d.ratio_level;
  d.reset = i0_min * k > d.i0 || v0_min > d.v0 || k * d.ratio_level > d.i0;
  return d;
}

// The row counts from 0, so step n is row n - 1. An input without a column uses its fixed value
// for the whole run; otherwise a non-zero cell means set.
step_bits relay_bits(const relay_definition &relay, std::size_t row) {
  step_bits b;
  const auto bit = [&](const bit_input &in) {
    if (in.column.empty()) return in.value;
    return relay.input->at(row, relay.input->column(in.column)) != 0.0f;
  };
  b.block = bit(relay.block);
  b.long_timing = bit(relay.long_timing);
  b.bypass = bit(relay.bypass);
  b.output_block = bit(relay.output_block);
  return b;
}

// Gives the timer limit that the count is shown against. The short count applies to the one zone
// named in the record and to zones with a direction mode other than 0: 5 instead of 10, or 15
// instead of 20 with long timing.
int zone_limit(const Varnel_instance &r, int zone, bool long_timing) {
  const explained_fields &F = fields();
  const bool short_count =
      get<uint8_t>(r, F.short_count_zone) == zone || i16(r, F.zone_direction_mode, u(zone)) != 0;
  if (short_count) return long_timing ? 15 : 5;
  return long_timing ? 20 : 10;
}

// Builds the full chain of findings for one step, then walks the gates in order and returns at the
// first that explains the result. The earlier record serves only to show the timer count before
// the step. The order of the returns matters, since several gates can be closed at once and the
// first one named becomes the summary.
step_explanation explain_step(const Varnel_instance &before, const Varnel_instance &r, int zone,
                              int position, const step_bits &bits) {
  const explained_fields &F = fields();
  step_explanation x;
  const int k = varnel::measured_slot[zone][position];
  const uint32_t zp = u(zone * 6 + position);
  const std::string loop = varnel::loop_names[k];
  const float R = f32(r, F.loop_re, u(k)), X = f32(r, F.loop_im, u(k));
  // Must come first: a skipped evaluation has no decisions of its own to explain, so the chain is
  // just this one line.
  if (bits.block || get<uint8_t>(r, F.evaluation_enable) == 0) {
    x.gate = "blocked";
    x.summary = bits.block ? "the block input is set: the evaluation was skipped, outputs cleared"
                           : "evaluation_enable is 0: the evaluation was skipped, outputs cleared";
    x.chain.push_back(x.summary);
    return x;
  }
  const zone_decision zd = recompute_zone(r, zone, position);
  // These come from the record, not from the recomputation, so the summary follows what the relay
  // really did; the recomputed decision supplies the reasons.
  const bool pick = flag(r, F.zone_pick, zp), operate = flag(r, F.zone_operate, zp);
  const bool result = flag(r, F.zone_result, zp), released = flag(r, F.released_result, zp);
  const int count = i16(r, F.zone_count, zp), limit = zone_limit(r, zone, bits.long_timing);
  // The input clears outputs only when the setting that enables it is on.
  const bool out_blocked = get<uint8_t>(r, F.output_block_enable) != 0 && bits.output_block;
  const int mode = i16(r, F.zone_direction_mode, u(zone));

  x.chain.push_back(fmt::format("loop {} point ({}, {}), loop_sq {}", loop, num(R), num(X),
                                num(f32(r, F.loop_sq, u(k)))));
  std::string release_text;
  if (position < 3) {
    release_text = fmt::format("current_present[{}] = {}", position + 1, int(zd.release));
  } else {
    release_text = fmt::format("phase_loop_selected[{}] = {}: {}", loop, int(zd.release),
                               phase_selection_text(r, position - 3));
  }
  x.chain.push_back("release byte: " + release_text);
  x.chain.push_back(
      zd.geometry ? "characteristic: the point is inside the pick figure"
                  : fmt::format("characteristic: outside: {}", fmt::join(zd.pick_failed, "; ")));
  x.chain.push_back(
      fmt::format("no-current countdown {}", get<uint8_t>(r, F.no_current_countdown)));
  x.chain.push_back(fmt::format(
      "pick {}, reset {}{}", int(pick), int(zd.reset),
      zd.reset ? " (" + fmt::format("{}", fmt::join(zd.reset_causes, "; ")) + ")" : std::string()));
  x.chain.push_back(fmt::format("timer: count {} ({} before the step) of limit {}, operate {}",
                                count, i16(before, F.zone_count, zp), limit, int(operate)));
  // Only the phase-to-earth positions depend on the earth-fault detector.
  if (position < 3) {
    x.chain.push_back(flag(r, F.earth_fault_detected) ? "earth-fault detector set"
                                                      : earth_fault_text(r));
  }
  const bool load_block = flag(r, F.load_block_enable, u(zone)) && flag(r, F.load_area_flag, u(k));
  x.chain.push_back(fmt::format("load blocking: load_block_enable {}, load_area_flag {}",
                                int(flag(r, F.load_block_enable, u(zone))),
                                int(flag(r, F.load_area_flag, u(k)))));
  x.chain.push_back(fmt::format("zone result {}", int(result)));
  std::string direction;
  // The text follows the release path in order: bypass overrides the mode, mode 0 passes the zone
  // result, and modes 1 and 2 each read their own flags.
  if (bits.bypass) {
    direction = position < 3 ? "result bypass: phase-to-earth outputs held"
                             : "result bypass: the zone result passes";
  } else if (mode == 0) {
    direction = "mode 0: the zone result passes";
  } else if (mode == 1 || mode == 2) {
    const bool low = flag(r, F.loop_low_voltage, u(k));
    const varnel::field *sector = mode == 1 ? F.sector_1 : F.sector_2;
    const varnel::field *sector_count = mode == 1 ? F.sector_1_count : F.sector_2_count;
    // At low voltage the flag comes from seq_dir, one value for the whole relay. Otherwise it is
    // the sector flag of this zone and loop, nine to a zone: zone 2, slot 4 is at 22.
    const bool dflag =
        low ? flag(r, mode == 1 ? F.seq_dir_1 : F.seq_dir_2) : flag(r, sector, u(zone * 9 + k));
    if (in_phase(r)) {
      direction = fmt::format("mode {}: held while the voltages are in phase", mode);
    } else if (low) {
      direction =
          fmt::format("mode {}: low voltage on {}: seq_dir_{} = {}", mode, loop, mode, int(dflag));
    } else {
      direction = fmt::format(
          "mode {}: sector_{} of zone {} on {} = {} (count {} of 7; sector "
          "lines {} and {})",
          mode, mode, zone, loop, int(dflag), i16(r, sector_count, u(zone * 9 + k)),
          num(f32(r, F.sector_slope_1)), num(f32(r, F.sector_slope_2)));
    }
    // The zone result and the direction flag are both set and the voltages are not in phase, yet
    // nothing was released. What remains is the negative-sequence countdown, so it is named with
    // the angle behind it.
    if (result && dflag && !released && !in_phase(r)) {
      direction += fmt::format("; held by the negative-sequence {} countdown ({})",
                               mode == 1 ? "lag" : "lead", negative_sequence_text(r));
    }
  } else {
    direction = fmt::format("mode {} (neither 0, 1 nor 2): outputs held as they were", mode);
  }
  x.chain.push_back("direction: " + direction + fmt::format(", released {}", int(released)));
  x.chain.push_back(
      fmt::format("output block: {}", out_blocked ? "set: all outputs cleared" : "off"));

  // Tested before the gates below because an output can be held: it may still be on in a step
  // whose own pick conditions fail.
  if (released && !out_blocked) {
    x.operated = true;
    x.gate = "operated";
    x.summary = fmt::format("operated (timer {} of {}, {})", count, limit, direction);
    return x;
  }
  if (!zd.release) {
    x.gate = position < 3 ? "current presence" : "phase selection";
    x.summary = position < 3 ? fmt::format("released 0: no current in phase {} ({})", position + 1,
                                           release_text)
                             : fmt::format("released 0: {}", phase_selection_text(r, position - 3));
    // The missing release is the reason, but the point is checked too, so that nobody expects the
    // position to operate once the release is there.
    if (!zd.geometry) {
      x.summary += fmt::format("; the point ({}, {}) is also outside: {}", num(R), num(X),
                               fmt::join(zd.pick_failed, "; "));
    }
    return x;
  }
  if (get<uint8_t>(r, F.no_current_countdown) != 0) {
    x.gate = "no-current countdown";
    x.summary = fmt::format("no-current countdown {}: the quadrilateral resets",
                            get<uint8_t>(r, F.no_current_countdown));
    // The countdown resets only the quadrilateral. For a circle the walk goes on, and a later gate
    // replaces the gate and summary set here.
    if (!flag(r, F.zone_circle, u(zone))) return x;
  }
  if (!zd.geometry) {
    x.gate = "outside the characteristic";
    x.summary = fmt::format("outside the characteristic: point ({}, {}): {}", num(R), num(X),
                            fmt::join(zd.pick_failed, "; "));
    return x;
  }
  // The point lies inside the pick edges and beyond a drop-off edge at the same time, so the timer
  // is held back although the zone picks.
  if (pick && zd.reset) {
    x.gate = "between pick and drop-off";
    x.summary = fmt::format("picks but resets between pick and drop-off edges: {}",
                            fmt::join(zd.reset_causes, "; "));
    return x;
  }
  if (!operate) {
    x.gate = "timer counting";
    // The limits 5 and 15 are the short counts, 10 and 20 the long ones. A long count occurs only
    // in mode 0, see zone_limit.
    x.summary = fmt::format("timer counting: {} of {} ({})", count, limit,
                            limit <= 5 || limit == 15 ? "short count" : "long count: mode 0");
    return x;
  }
  // The timer has run out but the zone result is still 0. The detector is asked before load
  // blocking, and the plain text is left for when neither explains it.
  if (!result) {
    if (position < 3 && !flag(r, F.earth_fault_detected)) {
      x.gate = "earth-fault detector";
      x.summary = earth_fault_text(r);
    } else if (load_block) {
      x.gate = "load blocking";
      x.summary =
          fmt::format("load blocking: zone {} blocks and {} is in the load area", zone, loop);
    } else {
      x.gate = "zone result";
      x.summary = "zone result 0";
    }
    return x;
  }
  if (out_blocked) {
    x.gate = "output block";
    x.summary = "the output block input cleared every output";
    return x;
  }
  // Release, characteristic, timer, zone result and output block have all let the position
  // through, so only the direction stage can have stopped it.
  x.gate = "direction";
  x.summary = "direction: " + direction;
  return x;
}

// Fixes the range of steps and reserves the records before the run. The scenario must have at
// least one relay, as the first one's input gives the number of steps.
explain_collector::explain_collector(const scenario &s, const explain_request &request)
    : records(s.relays.size()) {
  const std::size_t steps = s.relays.front().input->rows();
  first = request.first;
  // A last step of 0 means up to the end, and one past the end is cut back to it. A first step
  // past the end is an error instead.
  last = request.last == 0 ? steps : std::min(request.last, steps);
  if (first < 1 || first > last) {
    throw host_error(fmt::format("--steps: the run has steps 1 to {}", steps));
  }
  // One slot more than the steps asked for, since the first step needs its predecessor: steps 3 to
  // 5 take four records, for 2 to 5. The limit covers all relays together, so ten relays may have
  // 4999 steps each.
  const double kept = static_cast<double>(last - first + 2) * static_cast<double>(s.relays.size());
  if (kept > 50000) {
    throw host_error(fmt::format(
        "explaining {:.0f} relay steps keeps a record each; ask for fewer with `varnel explain "
        "--steps A..B`",
        kept));
  }
  // Slots start out as all zero bytes, and this is what step 1 sees as the state before it.
  Varnel_instance zero;
  std::memset(&zero, 0, sizeof zero);
  for (auto &r : records) r.assign(last - first + 2, zero);
}

void explain_collector::observe(std::size_t step, std::size_t relay,
                                const Varnel_instance &record) {
  // Accepts the step before the range as well and places it in slot 0. With first = 3, step 2 goes
  // to slot 0 and step 5 to slot 3; other steps are dropped, so the caller may pass the whole run.
  if (step + 1 < first || step > last) return;
  records[relay][step + 1 - first] = record;
}

// Goes through relay, zone and position in that order, which the writers need to print each
// relay's heading once. Each position is explained in full before it is known whether it is worth
// showing.
std::vector<position_explanation> explain_positions(const scenario &s, const explain_collector &c,
                                                    const explain_request &request) {
  std::vector<position_explanation> out;
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    const auto &recs = c.records[k];
    for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
      if (request.zone && *request.zone != zone) continue;
      for (int p = 0; p < VARNEL_POSITIONS; ++p) {
        if (request.position && *request.position != p) continue;
        position_explanation e{k, zone, p, {}, {}};
        // A zone or position asked for by the user is shown even if nothing happened there.
        // Otherwise at least one step must make it interesting.
        bool interesting = request.zone.has_value() || request.position.has_value();
        for (std::size_t step = c.first; step <= c.last; ++step) {
          const Varnel_instance &before = recs[step - c.first];
          const Varnel_instance &after = recs[step - c.first + 1];
          // Records are offset by one from steps, so index step - first is the state before and
          // the next one the state after. The input row counts from 0, hence step - 1.
          e.steps.push_back(
              explain_step(before, after, zone, p, relay_bits(s.relays[k], step - 1)));
          // A loop without current reads the origin, inside every
          // quadrilateral: that alone does not make a position worth showing.
          const zone_decision zd = recompute_zone(after, zone, p);
          const int slot = varnel::measured_slot[zone][p];
          const bool at_origin = f32(after, fields().loop_re, u(slot)) == 0.0f &&
                                 f32(after, fields().loop_im, u(slot)) == 0.0f;
          interesting =
              interesting || (zd.geometry && !at_origin) || zd.pick || e.steps.back().operated;
        }
        if (!interesting) continue;
        // Steps that fail alike form one run: the same text apart from its values.
        std::size_t run_start = 0;
        // Runs one past the last step so that the final run is closed too. Each step is compared
        // with the start of the run, not its neighbour. With first = 10 and five steps of which
        // the first three are alike, the runs are 10 to 12 and 13 to 14.
        for (std::size_t i = 1; i <= e.steps.size(); ++i) {
          if (i < e.steps.size() &&
              without_numbers(e.steps[i].summary) == without_numbers(e.steps[run_start].summary)) {
            continue;
          }
          e.runs.emplace_back(c.first + run_start, c.first + i - 1);
          run_start = i;
        }
        out.push_back(std::move(e));
      }
    }
  }
  return out;
}

std::string format_explanation(const scenario &s, const explain_collector &c,
                               const explain_request &request) {
  std::string out;
  // The number of relays is no valid index, so the first position is sure to print its heading.
  std::size_t relay = s.relays.size();
  for (const position_explanation &e : explain_positions(s, c, request)) {
    if (e.relay != relay) {
      relay = e.relay;
      out += fmt::format("relay {}: why each zone position did or did not operate\n",
                         s.relays[relay].name);
    }
    out += fmt::format("  zone {} {}:\n", e.zone, position_name(e.zone, e.position));
    // With an explicit range, each step is listed with its whole chain. Without one, only the runs
    // are printed.
    if (request.steps_given) {
      for (std::size_t i = 0; i < e.steps.size(); ++i) {
        out += fmt::format("    {}: {}\n", step_label(s, c.first + i), e.steps[i].summary);
        for (const std::string &line : e.steps[i].chain) out += "      " + line + "\n";
      }
      continue;
    }
    for (const auto &[a, b] : e.runs) {
      const std::string range =
          a == b ? fmt::format("step {}", a) : fmt::format("steps {}-{}", a, b);
      // A run shows the summary of its first step. The values may change within the run, which is
      // why the line below says whose they are.
      out += fmt::format("    {}: {}\n", range, e.steps[a - c.first].summary);
      if (b > a) out += fmt::format("      (values of step {})\n", a);
    }
  }
  return out;
}

namespace {

// Works character by character, so the ampersands it adds are not escaped again. Quotes are left
// alone: the result is for element text, not for attribute values.
std::string html_escape(const std::string &text) {
  std::string out;
  for (char ch : text) {
    if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else if (ch == '&') {
      out += "&amp;";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string explanation_page(const scenario &s, const explain_collector &c,
                             const explain_request &request) {
  // This is a plain string because the braces of the style rules would be taken as placeholders by
  // fmt::format.
  std::string page =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Explanation</title><style>"
      "body{font-family:sans-serif;margin:20px} td{vertical-align:top;padding:2px 8px}"
      " .ok{color:#070} .no{color:#b00} details{margin:2px 0} pre{margin:2px 0 8px 16px}"
      "</style></head><body>";
  page += fmt::format("<h1>Why each zone position did or did not operate</h1><p>{}</p>",
                      html_escape(s.description.empty() ? s.source : s.description));
  std::size_t relay = s.relays.size();
  for (const position_explanation &e : explain_positions(s, c, request)) {
    if (e.relay != relay) {
      relay = e.relay;
      page += fmt::format("<h2>Relay {}</h2>", html_escape(s.relays[relay].name));
    }
    page += fmt::format("<h3>Zone {} {}</h3><table>", e.zone, position_name(e.zone, e.position));
    for (const auto &[a, b] : e.runs) {
      // As in the text form, the first step speaks for the run, and its operated flag picks the
      // colour. The chains of all its steps follow in the folded part.
      const step_explanation &first = e.steps[a - c.first];
      page += fmt::format(
          "<tr><td>{}</td><td class='{}'>{}<details><summary>each step's "
          "chain</summary>",
          a == b ? fmt::format("step {}", a) : fmt::format("steps {}-{}", a, b),
          first.operated ? "ok" : "no", html_escape(first.summary));
      for (std::size_t step = a; step <= b; ++step) {
        std::string chain;
        for (const std::string &line : e.steps[step - c.first].chain) chain += line + "\n";
        page += fmt::format("<b>{}</b><pre>{}</pre>", html_escape(step_label(s, step)),
                            html_escape(chain));
      }
      page += "</details></td></tr>";
    }
    page += "</table>";
  }
  return page + "</body></html>\n";
}

// Takes "7" or "3..7" and sets both ends; a single step gives an equal first and last. The request
// can already be partly changed when this throws, so a caller must not go on with it.
void parse_step_range(const std::string &text, explain_request &request) {
  const std::size_t dots = text.find("..");
  try {
    std::size_t used = 0;
    if (dots == std::string::npos) {
      request.first = request.last = std::stoul(text, &used);
      // std::stoul stops quietly at the first character it cannot use, so the length read is
      // compared to reject "12x". The same check guards both ends of a range.
      if (used != text.size()) throw std::invalid_argument(text);
    } else {
      request.first = std::stoul(text.substr(0, dots), &used);
      if (used != dots) throw std::invalid_argument(text);
      // With nothing after the dots the tail is empty and std::stoul throws, so an open range such
      // as "3.." is refused.
      const std::string tail = text.substr(dots + 2);
      request.last = std::stoul(tail, &used);
      if (used != tail.size()) throw std::invalid_argument(text);
    }
  } catch (const std::exception &) {
    throw host_error(fmt::format("--steps {}: give a step or a range A..B", text));
  }
  // A last step of 0 is refused here, so the collector's rule of 0 as the end of the run applies
  // only to requests that did not come through this function.
  if (request.first < 1 || request.last < request.first) {
    throw host_error(fmt::format("--steps {}: steps count from 1, A..B with A <= B", text));
  }
  // Set only once the range is valid. It switches format_explanation from runs to single steps.
  request.steps_given = true;
}

// Both spellings of an earth loop give the same position, since the zone decides which of the two
// is measured. The numbers 0 to 5 work too, and case matters.
int parse_position(const std::string &text) {
  const char *names[6][2] = {{"L1E", "L1EB"}, {"L2E", "L2EB"}, {"L3E", "L3EB"},
                             {"L12", "L12"},  {"L23", "L23"},  {"L31", "L31"}};
  for (int p = 0; p < 6; ++p) {
    if (text == names[p][0] || text == names[p][1] || text == std::to_string(p)) return p;
  }
  throw host_error(fmt::format(
      "--loop {}: a loop is L1E, L2E, L3E (L1EB .. for zones 2 to 5), L12, L23 or L31", text));
}

}  // namespace varnel_host
