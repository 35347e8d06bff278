// Per-loop sector timers of every zone: is the loop point above both sector
// lines (sector_1) or below both (sector_2), for long enough.
#include <cstring>

#include "core/loop_map.h"
#include "core/pickup_timer_lanes.h"
#include "core/stages.h"

namespace varnel {

namespace {

// Evaluations a sector test must hold, with and without long timing.
constexpr int16_t sector_steps = 7;
constexpr int16_t sector_steps_long = 17;

}  // namespace

void run_sector_timers(Varnel_instance &r, const evaluation_context &ctx) {
  const float c1 = r.drop_off_ratio * r.sector_slope_1;
  const float c2 = r.sector_2_reset_factor * r.sector_slope_2;
  const int16_t sector_limit = ctx.long_timing ? sector_steps_long : sector_steps;

  // Per loop k: which sector tests hold, as bytes 0 or 1 in lane k.
  u8x16 pick_1 = {}, pick_2 = {}, reset_1 = {}, reset_2 = {};
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    const float R = r.loop_re[k];
    const float X = r.loop_im[k];
    const bool a1 = X > r.sector_slope_1 * R;
    const bool a2 = X > R * r.sector_slope_2;
    const bool b1 = X < R * c1;
    const bool b2 = X < R * c2;
    pick_1[k] = a1 && a2;
    reset_1[k] = b1 || b2;
    pick_2[k] = !a1 && !a2;
    reset_2[k] = !(b1 && b2);
  }

  // Timer 9 z + k of sector_1 and sector_2 picks only where zone z picked
  // loop k's position in the previous evaluation: zone_pick is written by
  // the zones, after this stage.
  timer_inputs<VARNEL_ZONES * VARNEL_LOOPS> s1, s2;
  const u8x16 one = u8x16{} + 1;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const uint8_t *zp = r.zone_pick[z];
    constexpr const int *sp = slot_position;
    const u8x16 picked = {zp[sp[0]], zp[sp[1]], zp[sp[2]], zp[sp[3]], zp[sp[4]],
                          zp[sp[5]], zp[sp[6]], zp[sp[7]], zp[sp[8]]};
    const u8x16 gate = (picked != 0) & one;
    const u8x16 p1 = pick_1 & gate, p2 = pick_2 & gate;
    // Sixteen lanes stored, nine kept: the next zone overwrites the rest.
    const int i = VARNEL_LOOPS * z;
    std::memcpy(s1.pick + i, &p1, sizeof p1);
    std::memcpy(s2.pick + i, &p2, sizeof p2);
    std::memcpy(s1.reset + i, &reset_1, sizeof reset_1);
    std::memcpy(s2.reset + i, &reset_2, sizeof reset_2);
  }
  for (int16_t &limit : s1.limit) limit = sector_limit;
  for (int16_t &limit : s2.limit) limit = sector_limit;
  pickup_timer_lanes(&r.sector_1[0][0], &r.sector_1_count[0][0], s1);
  pickup_timer_lanes(&r.sector_2[0][0], &r.sector_2_count[0][0], s2);
}

}  // namespace varnel
