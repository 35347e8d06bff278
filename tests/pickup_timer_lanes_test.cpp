// The lane-parallel timers against the one-timer rules: every counter value,
// limits around and beyond the counter range, flags the host may have left
// at 2 or 255, every pick/reset combination, and a different state in every
// lane of one call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

#if defined(__SSE2__)
// The byte-lane timers: every counter 0..127 with every flag and pick/reset
// combination, spread over the 108 timers of one call, against the
// one-timer rules; and a counter outside 0..127 anywhere makes the call
// write nothing, the four bytes after the flags staying as they were.
constexpr int kByteTimers = 108;

struct ByteTimers {
  uint8_t flags[kByteTimers + 4];
  int16_t counters[kByteTimers + 1];
  uint64_t pick[2] = {}, reset[2] = {};
};

TEST(PickupTimers, ByteLanesFollowTheOneTimerRulesOrWriteNothing) {
  const int16_t limits[] = {1, 7, 17, 127};
  const uint8_t flags[] = {0, 1, 2, 255};
  long mismatches = 0;
  for (int16_t limit : limits) {
    ByteTimers t, expected;
    int n = 0;
    auto run = [&] {
      std::memset(t.flags + kByteTimers, 0x5a, 4);
      t.counters[kByteTimers] = 0x5a5a;
      ASSERT_TRUE(
          varnel::pickup_timer_bytes<kByteTimers>(t.flags, t.counters, t.pick, t.reset, limit));
      for (int i = 0; i < 4; ++i) EXPECT_EQ(t.flags[kByteTimers + i], 0x5a);
      EXPECT_EQ(t.counters[kByteTimers], 0x5a5a);
      for (int i = 0; i < n; ++i) {
        if (t.flags[i] != expected.flags[i] || t.counters[i] != expected.counters[i]) {
          if (++mismatches <= 5) {
            ADD_FAILURE() << "timer " << i << " limit " << limit << ": flag " << int{t.flags[i]}
                          << " count " << t.counters[i] << ", expected " << int{expected.flags[i]}
                          << " " << expected.counters[i];
          }
        }
      }
      n = 0;
      t.pick[0] = t.pick[1] = t.reset[0] = t.reset[1] = 0;
    };
    for (int count = 0; count <= 127; ++count) {
      for (uint8_t flag : flags) {
        for (int pick = 0; pick < 2; ++pick) {
          for (int reset = 0; reset < 2; ++reset) {
            t.flags[n] = expected.flags[n] = flag;
            t.counters[n] = expected.counters[n] = static_cast<int16_t>(count);
            t.pick[n / 64] |= static_cast<uint64_t>(pick) << (n % 64);
            t.reset[n / 64] |= static_cast<uint64_t>(reset) << (n % 64);
            pickup_timer(&expected.flags[n], pick != 0, reset != 0, &expected.counters[n], limit);
            if (++n == kByteTimers) run();
          }
        }
      }
    }
    while (n > 0 && n < kByteTimers) {  // the last call's other timers idle at 0
      t.flags[n] = expected.flags[n] = 0;
      t.counters[n] = expected.counters[n] = 0;
      ++n;
    }
    if (n > 0) run();
  }
  EXPECT_EQ(mismatches, 0);

  for (int16_t outside : {int16_t{-1}, int16_t{128}, int16_t{256}, int16_t{-32768}}) {
    for (int at = 0; at < kByteTimers; ++at) {
      ByteTimers t;
      for (int i = 0; i < kByteTimers; ++i) {
        t.flags[i] = 1;
        t.counters[i] = 3;
      }
      t.counters[at] = outside;
      t.pick[0] = t.pick[1] = ~uint64_t{0};
      ByteTimers before = t;
      ASSERT_FALSE(varnel::pickup_timer_bytes<kByteTimers>(t.flags, t.counters, t.pick, t.reset, 7))
          << "counter " << outside << " at " << at;
      EXPECT_EQ(std::memcmp(t.flags, before.flags, kByteTimers), 0);
      EXPECT_EQ(std::memcmp(t.counters, before.counters, sizeof(int16_t) * kByteTimers), 0);
    }
  }
}
#endif

}  // namespace
