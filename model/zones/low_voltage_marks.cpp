// Low-voltage marks: loops whose voltage is too small to give a direction,
// for which the release uses the sequence directional element instead.
#include "core/loop_map.h"
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

namespace {

// Below this magnitude a loop's own voltage cannot give a direction.
constexpr float min_direction_voltage = 0.0001f;

}  // namespace

template <class In>
void mark_low_voltage_loops(Varnel_instance &r) {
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
      const float v = k < L12 ? r.voltage_mag_snapshot[k % 3]
                              : In::read(r.pp_voltage_refs[k - L12][2], r.v_pp_mag[k - L12]);
      mark = min_direction_voltage > v ? 1 : 0;
    }
    r.loop_low_voltage[k] = mark;
  }
}

template void mark_low_voltage_loops<through_refs>(Varnel_instance &);
template void mark_low_voltage_loops<from_staging>(Varnel_instance &);

}  // namespace varnel
