// Current-presence latches and the no-current countdown.
#include "core/stages.h"

namespace varnel {

namespace {

// Evaluations after the last one without current before the quadrilateral
// zones count again.
constexpr uint8_t no_current_steps = 5;

}  // namespace

// The clear test comes second, so where both hold the latch clears; a NaN
// magnitude keeps the latch.
void update_current_latches(Varnel_instance &r) {
  for (int k = 0; k < 3; ++k) {
    const float x = r.current_mag_snapshot[k];
    if (x > r.i_presence_set_level) r.current_present[k] = 1;
    if (x < r.i_presence_clear_level) r.current_present[k] = 0;
    r.current_present[k] = r.current_present[k] != 0 ? 1 : 0;
  }
}

// Compared in double against 0.01: for a float x the same as x < 0.010000001f.
void update_no_current_countdown(Varnel_instance &r) {
  bool none = true;
  for (int k = 0; k < 3; ++k) none = none && static_cast<double>(r.current_mag_snapshot[k]) < 0.01;
  if (none) {
    r.no_current_countdown = no_current_steps;
  } else if (r.no_current_countdown != 0) {
    r.no_current_countdown = static_cast<uint8_t>(r.no_current_countdown - 1);
  }
}

}  // namespace varnel
