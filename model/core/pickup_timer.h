// The pick-up/drop-off timer behind every delayed decision. The flag sets
// when the counter reaches the limit and clears only once the counter has
// run back to zero; reset wins over pick. Time is counted in calls.
#ifndef VARNEL_CORE_PICKUP_TIMER_H
#define VARNEL_CORE_PICKUP_TIMER_H

#include <cstdint>

namespace varnel {

// The limit may change between calls, so the counter can stand above it; a
// counter the host wrote negative only counts up (with pick) or stays.
inline void pickup_timer(uint8_t *operate_flag, bool pick, bool reset, int16_t *counter,
                         int16_t limit) {
  if (reset) {
    *operate_flag = 0;
    *counter = 0;
    return;
  }
  int16_t n = *counter;
  if (pick) {
    if (n < limit) {
      n = static_cast<int16_t>(n + 1);
      *counter = n;
    }
    if (n >= limit) *operate_flag = 1;
  } else {
    if (n > 0) {
      n = static_cast<int16_t>(n - 1);
      *counter = n;
    }
    if (n == 0) *operate_flag = 0;
  }
}

}  // namespace varnel

#endif
