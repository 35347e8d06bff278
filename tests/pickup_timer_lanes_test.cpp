// The lane-parallel timers against the one-timer rules: every counter value,
// limits around and beyond the counter range, flags the host may have left
// at 2 or 255, every pick/reset combination, and a different state in every
// lane of one call.
#include <gtest/gtest.h>

#include <cstdint>

#include "model/core/pickup_timer.h"
#include "model/core/pickup_timer_lanes.h"

namespace {

using varnel::pickup_timer;
using varnel::pickup_timer_lanes;
using varnel::timer_inputs;

// Not a multiple of eight, so the last group of lanes is partly padding.
constexpr int kTimers = 54;

TEST(PickupTimers, EveryLaneFollowsTheOneTimerRules) {
  const int16_t limits[] = {0, 1, 3, 5, 7, 17, 20, -1, 32767, -32768};
  const uint8_t flags[] = {0, 1, 2, 255};
  timer_inputs<kTimers> in;
  // One spare element after the timers, which must stay untouched.
  uint8_t flag_expected[kTimers], flag_lanes[kTimers + 1];
  int16_t count_expected[kTimers], count_lanes[kTimers + 1];
  int n = 0;
  long mismatches = 0;
  auto run = [&] {
    flag_lanes[kTimers] = 0x5a;
    count_lanes[kTimers] = 0x5a5a;
    pickup_timer_lanes(flag_lanes, count_lanes, in);
    EXPECT_EQ(flag_lanes[kTimers], 0x5a);
    EXPECT_EQ(count_lanes[kTimers], 0x5a5a);
    for (int i = 0; i < n; ++i) {
      if (flag_lanes[i] != flag_expected[i] || count_lanes[i] != count_expected[i]) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "pick " << int{in.pick[i]} << " reset " << int{in.reset[i]} << " limit "
                        << in.limit[i] << ": flag " << int{flag_lanes[i]} << " count "
                        << count_lanes[i] << ", expected " << int{flag_expected[i]} << " "
                        << count_expected[i];
        }
      }
    }
    n = 0;
  };
  for (int count = -32768; count <= 32767; ++count) {
    for (int16_t limit : limits) {
      for (uint8_t flag : flags) {
        for (int pick = 0; pick < 2; ++pick) {
          for (int reset = 0; reset < 2; ++reset) {
            flag_expected[n] = flag_lanes[n] = flag;
            count_expected[n] = count_lanes[n] = static_cast<int16_t>(count);
            in.pick[n] = static_cast<uint8_t>(pick);
            in.reset[n] = static_cast<uint8_t>(reset);
            in.limit[n] = limit;
            pickup_timer(&flag_expected[n], pick != 0, reset != 0, &count_expected[n], limit);
            if (++n == kTimers) run();
          }
        }
      }
    }
  }
  if (n > 0) run();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
