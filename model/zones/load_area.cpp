// Load-area timers: a loop point in the load area, outside the resistive
// limits and within the load angle, for long enough.
#include <cmath>

#include "core/pickup_timer_lanes.h"
#include "core/stages.h"

namespace varnel {

namespace {

constexpr int16_t load_area_steps = 5;

}  // namespace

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
