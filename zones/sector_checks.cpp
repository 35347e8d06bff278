// Per-loop sector timers of every zone, load-area timers and low-voltage
// marks.
#include <cmath>

#include "core/loop_map.h"
#include "core/pickup_timer.h"
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

// Compares each loop's R and X with the sector and load-area lines and lets pickup_timer turn the
// raw conditions into flags. It has to run before evaluate_zones, which overwrites zone_pick and
// reads load_area_flag. The loop_low_voltage marks set last decide whether release_zones uses
// seq_dir or the sector flags.
void run_sector_checks(Varnel_instance &r, const evaluation_context &ctx) {
  const float c1 = r.drop_off_ratio * r.sector_slope_1;
  const float c2 = r.sector_2_reset_factor * r.sector_slope_2;
  const int16_t sector_limit = ctx.long_timing ? 17 : 7;
  const float u = r.load_re_upper * r.impedance_scale;
  const float l = r.impedance_scale * r.load_re_lower;
  const float ur = u * r.load_re_reset_factor;
  const float lr = r.load_re_reset_factor * l;
  const float wr = r.load_slope_reset_factor * r.load_slope;

  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    const float R = r.loop_re[k];
    const float X = r.loop_im[k];
    const bool a1 = X > r.sector_slope_1 * R;
    const bool a2 = X > R * r.sector_slope_2;
    const bool b1 = X < R * c1;
    const bool b2 = X < R * c2;
    // Gates are stored by position, not by loop, so loops that map to the same position share one.
    const int p = slot_position[k];
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      // zone_pick still holds the previous evaluation's decisions here.
      const bool gate = r.zone_pick[z][p] != 0;
      pickup_timer(&r.sector_1[z][k], a1 && a2 && gate, b1 || b2, &r.sector_1_count[z][k],
                   sector_limit);
      // A NaN R or X makes all four comparisons false, so pick can be true here, but reset is then
      // true as well.
      pickup_timer(&r.sector_2[z][k], !a1 && !a2 && gate, !(b1 && b2), &r.sector_2_count[z][k],
                   sector_limit);
    }
    const bool load_pick = (R > u || l > R) && std::fabs(R * r.load_slope) > std::fabs(X);
    // With u = 10 and a reset factor of 0.9, ur is 9, so an R of 9.5 does not reset through the
    // reach test.
    const bool load_reset = (ur > R && R > lr) || std::fabs(X) > std::fabs(wr * R);
    pickup_timer(&r.load_area_flag[k], load_pick, load_reset, &r.load_area_count[k], 5);
  }

  // With the marks cleared, release_zones takes the direction for modes 1 and 2 from the sector
  // flags.
  if (r.low_voltage_check_enable == 0) {
    for (int k = 0; k < VARNEL_LOOPS; ++k) r.loop_low_voltage[k] = 0;
    return;
  }
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    uint8_t mark = 0;
    if (r.low_voltage_sq_threshold > r.loop_sq[k]) {
      mark = 1;
    } else {
      // The phase-to-phase magnitude is read through its ref, and only here.
      const float v = k < 6 ? r.voltage_mag_snapshot[k % 3] : read_ref(r.pp_voltage_refs[k - 6][2]);
      mark = 0.0001f > v ? 1 : 0;
    }
    r.loop_low_voltage[k] = mark;
  }
}

}  // namespace varnel
