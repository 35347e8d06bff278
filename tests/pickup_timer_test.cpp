// The pick-up/drop-off timer, walked through its states with one table.
#include <gtest/gtest.h>

#include <vector>

#include "model/core/pickup_timer.h"

namespace {

// One call's inputs, then the state expected right after it. Rows fill it by position, so field
// order matters: {1, 0, 3, 0, 2} is pick without reset at limit 3, leaving flag 0 and counter 2.
struct call {
  bool pick;
  bool reset;
  int16_t limit;
  uint8_t flag_after;
  int16_t count_after;
};

struct timer_case {
  const char *name;
  // State before the first call only; each later call starts from what the one before it left.
  uint8_t flag;
  int16_t count;
  std::vector<call> calls;
};

// A counter above the limit is not clamped: 17 with limit 7 stays 17 under pick, then falls to 16
// with the flag still 1.
const timer_case cases[] = {
    {"pick-up in the limit-th call",
     0,
     0,
     {{1, 0, 3, 0, 1}, {1, 0, 3, 0, 2}, {1, 0, 3, 1, 3}, {1, 0, 3, 1, 3}}},
    {"drop-off after as many calls",
     1,
     3,
     {{0, 0, 3, 1, 2}, {0, 0, 3, 1, 1}, {0, 0, 3, 0, 0}, {0, 0, 3, 0, 0}}},
    {"hold while counting down, resume upward",
     1,
     5,
     {{0, 0, 5, 1, 4}, {0, 0, 5, 1, 3}, {1, 0, 5, 1, 4}, {1, 0, 5, 1, 5}}},
    {"reset wins over pick", 1, 2, {{1, 1, 3, 0, 0}, {1, 0, 3, 0, 1}}},
    {"limit 0 follows pick", 0, 0, {{1, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {1, 0, -4, 1, 0}}},
    {"limit 1 operates at once", 0, 0, {{1, 0, 1, 1, 1}, {0, 0, 1, 0, 0}}},
    {"counter above a lowered limit", 1, 17, {{1, 0, 7, 1, 17}, {0, 0, 7, 1, 16}}},
    {"negative counter: stays without pick", 1, -3, {{0, 0, 3, 1, -3}, {1, 0, 3, 1, -2}}},
    {"negative counter counts up from idle flag", 0, -1, {{1, 0, 3, 0, 0}, {1, 0, 3, 0, 1}}},
    {"counting up, interrupted, back to idle", 0, 2, {{0, 0, 3, 0, 1}, {0, 0, 3, 0, 0}}},
};

TEST(PickupTimer, StateTable) {
  for (const auto &c : cases) {
    uint8_t flag = c.flag;
    int16_t count = c.count;
    int n = 0;
    for (const auto &k : c.calls) {
      // Updates flag and count in place, so one wrong call can also fail the later ones of its
      // case; the first failure reported is the one to read.
      varnel::pickup_timer(&flag, k.pick, k.reset, &count, k.limit);
      ++n;
      EXPECT_EQ(flag, k.flag_after) << c.name << ", call " << n;
      EXPECT_EQ(count, k.count_after) << c.name << ", call " << n;
    }
  }
}

}  // namespace
