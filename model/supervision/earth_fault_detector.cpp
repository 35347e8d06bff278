// Earth-fault detector: zero-sequence current and voltage above their
// settings for three evaluations; the reset thresholds lie drop_off_ratio_sq
// above the pick thresholds.
#include "core/pickup_timer.h"
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

namespace {

constexpr int16_t earth_fault_steps = 3;

}  // namespace

template <class In>
void run_earth_fault_detector(Varnel_instance &r) {
  const float x1 = r.current_mag_snapshot[0];
  const float x2 = r.current_mag_snapshot[1];
  const float x3 = r.current_mag_snapshot[2];
  const float m = x1 > x2 ? x1 : x2;
  const float i_max = x3 > m ? x3 : m;
  const float a = i_max * r.ef_i0_ratio;
  const float i0 = In::read(r.i0_refs[2], r.i0_mag);
  const float v0 = In::read(r.v0_refs[2], r.v0_mag);
  const bool pick = i0 > r.ef_i0_min && v0 > r.ef_v0_min && i0 > a;
  const bool reset =
      r.ef_i0_min * r.drop_off_ratio_sq > i0 || r.ef_v0_min > v0 || r.drop_off_ratio_sq * a > i0;
  pickup_timer(&r.earth_fault_detected, pick, reset, &r.earth_fault_count, earth_fault_steps);
}

template void run_earth_fault_detector<through_refs>(Varnel_instance &);
template void run_earth_fault_detector<from_staging>(Varnel_instance &);

}  // namespace varnel
