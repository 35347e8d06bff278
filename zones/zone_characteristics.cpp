// The six zones' circle or quadrilateral characteristics and their timers.
#include <cmath>

#include "core/loop_map.h"
#include "core/pickup_timer.h"
#include "core/stages.h"

namespace varnel {

namespace {

inline float square(float d) {
  return d * d;
}

int16_t zone_limit(const Varnel_instance &r, int z, bool long_timing) {
  // Any non-zero direction mode shortens the limit, as does being short_count_zone. long_timing
  // adds 10 either way: 5 becomes 15 and 10 becomes 20.
  const bool short_count = z == r.short_count_zone || r.zone_direction_mode[z] != 0;
  if (short_count) return long_timing ? 15 : 5;
  return long_timing ? 20 : 10;
}

void evaluate_position(Varnel_instance &r, int z, int p, int16_t limit) {
  const int k = measured_slot[z][p];
  // Phase-to-phase settings start at entry 8, so the same entry names index both halves.
  const float *S = &r.zone_settings[z][p < 3 ? 0 : 8];
  // current_present and phase_loop_selected lie back to back: one release
  // byte per position.
  const bool released = (p < 3 ? r.current_present[p] : r.phase_loop_selected[p - 3]) != 0;
  const float R = r.loop_re[k];
  const float X = r.loop_im[k];

  bool pick;
  bool reset;
  if (r.zone_circle[z] != 0) {
    // Comparing squares needs no root: with centre (3, 4) and radius_sq 25, the point (3, 8) gives
    // 16 and lies inside. This branch does not consult no_current_countdown.
    pick = S[radius_sq] > square(R - S[r_reach]) + square(X - S[x_reach]) && released;
    reset =
        square(R - S[r_reach_drop]) + square(X - S[x_reach_drop]) > S[radius_sq_drop] || !released;
  } else {
    const float ax = r.loop_im_abs[k];
    const float xl = r.line_axis_offset[k];
    bool bounds;
    bool outside;
    if (X >= 0.0f) {
      // With tan_angle 2, r_reach 5 and r_reach_tan 10, X = 4 gives xl = 4 - 2R, so R must lie
      // between -5 and 7.
      bounds = xl > -S[r_reach_tan] && R > -S[r_reach];
      outside = -S[r_reach_tan_drop] > xl || -S[r_reach_drop] > R;
    } else {  // also a NaN X
      // Mirror image of the upper half: with the same numbers, X = -4 allows R between -7 and 5. A
      // NaN X makes xl NaN, so bounds is false.
      bounds = S[r_reach_tan] > xl && S[r_reach] > R;
      outside = xl > S[r_reach_tan_drop] || R > S[r_reach_drop];
    }
    bool extra_pick = true;
    bool extra_reset = false;
    if (p < 3 && z < 2) {
      const float xt = r.tilt_axis_offset[k];
      const float kp = z == 0 ? r.zone0_extra_limit : r.zone1_extra_limit;
      const float kd = z == 0 ? r.zone0_extra_limit_drop : r.zone1_extra_limit_drop;
      extra_pick = kp > xt;
      extra_reset = xt > kd;
    }
    const bool counting_ok = r.no_current_countdown == 0;
    pick = bounds && extra_pick && released && S[x_reach] > ax && counting_ok;
    reset = outside || !released || extra_reset || ax > S[x_reach_drop] || !counting_ok;
  }

  pickup_timer(&r.zone_operate[z][p], pick, reset, &r.zone_count[z][p], limit);
  // Stored even when reset won: the sector timers are gated by it next time.
  r.zone_pick[z][p] = pick ? 1 : 0;
  const bool earth_ok = p >= 3 || r.earth_fault_detected != 0;
  const bool load_blocked = r.load_block_enable[z] != 0 && r.load_area_flag[k] != 0;
  // The earth-fault and load gates act after the timer, so they leave its count alone, and the
  // result returns once they clear if zone_operate is still set.
  r.zone_result[z][p] = r.zone_operate[z][p] != 0 && earth_ok && !load_blocked ? 1 : 0;
}

}  // namespace

// Derives the per-loop values first because evaluate_position reads them. Runs after
// run_sector_checks, so load_area_flag is current and zone_pick can be replaced.
void evaluate_zones(Varnel_instance &r, const evaluation_context &ctx) {
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    r.loop_re_abs[k] = std::fabs(r.loop_re[k]);
    r.loop_im_abs[k] = std::fabs(r.loop_im[k]);
    r.line_axis_offset[k] = r.loop_im[k] - (r.tan_angle * r.loop_re[k]);
  }
  // Only the earth positions of zones 0 and 1 read this offset, so measured_slot has to map them
  // to loops 0 to 2.
  for (int k = 0; k < 3; ++k) {
    r.tilt_axis_offset[k] = r.loop_im[k] + (r.tan_85deg * r.loop_re[k]);
  }

  int16_t limit[VARNEL_ZONES];
  for (int z = 0; z < VARNEL_ZONES; ++z) limit[z] = zone_limit(r, z, ctx.long_timing);
  // No position reads what another writes; earth positions first, as listed.
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    for (int p = 0; p < 3; ++p) evaluate_position(r, z, p, limit[z]);
  }
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    for (int p = 3; p < 6; ++p) evaluate_position(r, z, p, limit[z]);
  }
}

}  // namespace varnel
