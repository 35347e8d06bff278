// Load-area timers: a loop point in the load area, outside the resistive
// limits and within the load angle, for long enough.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/pickup_timer.h"
#include "core/pickup_timer_lanes.h"
#include "core/stages.h"

namespace varnel {

namespace {

constexpr int16_t load_area_steps = 5;

}  // namespace

// The same timers for the fast path: the loops' tests in float lanes (the
// baseline build's loop 8 alone), the same operations in the same order per
// loop (|x| clears the sign bit, as fabs does), one bit per timer.
void run_load_area_timers_fast(Varnel_instance &r) {
  const float u = r.load_re_upper * r.impedance_scale;
  const float l = r.impedance_scale * r.load_re_lower;
  const float ur = u * r.load_re_reset_factor;
  const float lr = r.load_re_reset_factor * l;
  const float wr = r.load_slope_reset_factor * r.load_slope;

  uint64_t pick = 0, reset = 0;
#if defined(__AVX2__)
  {
    const loop_i32x8 magnitude8 = loop_i32x8{} + 0x7fffffff;
    const auto abs8 = [&](loop_f32x8 x) {
      loop_i32x8 b;
      std::memcpy(&b, &x, sizeof b);
      b &= magnitude8;
      std::memcpy(&x, &b, sizeof x);
      return x;
    };
    const loop_f32x8 wu = splat_loops(u), wl = splat_loops(l), wur = splat_loops(ur);
    const loop_f32x8 wlr = splat_loops(lr), wwr = splat_loops(wr);
    const loop_f32x8 wslope = splat_loops(r.load_slope);
    // Loops 0..7, then 1..8 for loop 8 in lane 7.
    for (int first = 0; first < 2; ++first) {
      loop_f32x8 R, X;
      std::memcpy(&R, r.loop_re + first, sizeof R);
      std::memcpy(&X, r.loop_im + first, sizeof X);
      const loop_i32x8 picks = ((R > wu) | (wl > R)) & (abs8(R * wslope) > abs8(X));
      const loop_i32x8 resets = ((wur > R) & (R > wlr)) | (abs8(X) > abs8(wwr * R));
      const unsigned keep = first == 0 ? 0xffu : 0x80u;
      pick |= uint64_t{loop_lane_bits(picks) & keep} << first;
      reset |= uint64_t{loop_lane_bits(resets) & keep} << first;
    }
  }
#else
  // Loops 0..7 here, loop 8 on its own below.
  const f32x4 vu = splat(u), vl = splat(l), vur = splat(ur), vlr = splat(lr);
  const f32x4 vwr = splat(wr), slope = splat(r.load_slope);
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  for (int g = 0; g < 2; ++g) {
    f32x4 R, X;
    std::memcpy(&R, base + offsetof(Varnel_instance, loop_re) + 16 * g, sizeof R);
    std::memcpy(&X, base + offsetof(Varnel_instance, loop_im) + 16 * g, sizeof X);
    const i32x4 picks = ((R > vu) | (vl > R)) & (lane_abs(R * slope) > lane_abs(X));
    const i32x4 resets = ((vur > R) & (R > vlr)) | (lane_abs(X) > lane_abs(vwr * R));
    pick |= static_cast<uint64_t>(lane_bits(picks)) << (4 * g);
    reset |= static_cast<uint64_t>(lane_bits(resets)) << (4 * g);
  }
#endif
#if defined(__AVX2__)
  constexpr uint64_t loops = (uint64_t{1} << VARNEL_LOOPS) - 1;
  // The sixteen lanes run on into sector_1 and sector_1_count, which this
  // stage stores back unchanged.
  static_assert(offsetof(Varnel_instance, sector_1) ==
                        offsetof(Varnel_instance, load_area_flag) + VARNEL_LOOPS &&
                    offsetof(Varnel_instance, sector_1_count) ==
                        offsetof(Varnel_instance, load_area_count) + 2 * VARNEL_LOOPS,
                "sixteen timers from the load area's stay inside the record");
  pickup_timer_bits_in_sixteen<VARNEL_LOOPS>(r.load_area_flag, r.load_area_count, pick & loops,
                                             reset & loops, load_area_steps);
#else
  // Loop 8 as the general path computes it: a group of lanes for one loop
  // costs three times as much.
  static_assert(VARNEL_LOOPS == 9, "eight loops in lanes, one alone");
  const float R = r.loop_re[8];
  const float X = r.loop_im[8];
  const bool pick_8 = (R > u || l > R) && std::fabs(R * r.load_slope) > std::fabs(X);
  const bool reset_8 = (ur > R && R > lr) || std::fabs(X) > std::fabs(wr * R);
  pickup_timer_bits<8>(r.load_area_flag, r.load_area_count, pick & 0xff, reset & 0xff,
                       load_area_steps);
  pickup_timer(&r.load_area_flag[8], pick_8, reset_8, &r.load_area_count[8], load_area_steps);
#endif
}

void run_load_area_timers(Varnel_instance &r) {
  const float u = r.load_re_upper * r.impedance_scale;
  const float l = r.impedance_scale * r.load_re_lower;
  const float ur = u * r.load_re_reset_factor;
  const float lr = r.load_re_reset_factor * l;
  const float wr = r.load_slope_reset_factor * r.load_slope;

  timer_inputs<VARNEL_LOOPS> load;
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    const float R = r.loop_re[k];
    const float X = r.loop_im[k];
    load.pick[k] = (R > u || l > R) && std::fabs(R * r.load_slope) > std::fabs(X);
    load.reset[k] = (ur > R && R > lr) || std::fabs(X) > std::fabs(wr * R);
    load.limit[k] = load_area_steps;
  }
  pickup_timer_lanes(r.load_area_flag, r.load_area_count, load);
}

}  // namespace varnel
