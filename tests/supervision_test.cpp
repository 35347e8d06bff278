// Blocking, the in-phase detector, the module-wide countdowns, the
// current-presence latches, the earth-fault detector and phase selection.
// The countdowns and the in-phase flag are not in the record; they show
// through the release of a mode-1 zone (see relay_rig.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/relay_rig.h"

namespace {

using varnel_test::balanced;
using varnel_test::kSettled;
using varnel_test::Phasors;
using varnel_test::Rig;
using varnel_test::settle_countdowns;
using varnel_test::TestRelay;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float above(float f) {
  return std::nextafter(f, 1.0f);
}
float below(float f) {
  return std::nextafter(f, 0.0f);
}

// A mode-1 rig whose zone 1 L1E output is released (1).
struct Released : Rig {
  Released() : Rig(1) {
    settle_countdowns();
    steps(kSettled);
    EXPECT_EQ(released(), 1) << "rig did not release";
  }
};

enum class cause { disabled, block_in };

TEST(Blocking, ClearsOutputsFreezesStateSnapshotsFollow) {
  for (cause c : {cause::disabled, cause::block_in}) {
    SCOPED_TRACE(c == cause::disabled ? "evaluation_enable 0" : "block_in");
    Released rig;
    Varnel_instance &rec = *rig.relay.rec;
    // Load the lag countdown (2) in the last evaluation before the block.
    rig.neg_seq(-90.0);
    rig.step();
    ASSERT_EQ(rig.released(), 0);
    rig.no_neg_seq();

    for (uint8_t &b : rig.relay.outputs) b = 0xff;
    for (float &a : rig.relay.analog) a = -7.0f;
    unsigned char state[1900 - 1056];
    std::memcpy(state, &rec.loop_re[0], sizeof state);
    const uint8_t countdown = rec.no_current_countdown;
    if (c == cause::disabled) {
      rec.evaluation_enable = 0;
    } else {
      rig.relay.set_input(varnel_test::kBlock, true);
    }
    for (int n = 0; n < 3; ++n) {
      rig.point(0.1f * static_cast<float>(n + 1), 0.2f);  // inputs keep moving
      EXPECT_EQ(rig.step(), 0);
      EXPECT_EQ(rec.voltage_mag_snapshot[0], rec.v_mag[0]);
      EXPECT_EQ(rec.current_mag_snapshot[0], 1.0f);
    }
    // All 36 bits cleared; bits 4 to 7 of the fifth byte belong to no port.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(rig.relay.outputs[b], 0) << "byte " << b;
    EXPECT_EQ(rig.relay.outputs[4], 0xf0);
    for (float a : rig.relay.analog) EXPECT_EQ(a, -7.0f);
    EXPECT_EQ(std::memcmp(state, &rec.loop_re[0], sizeof state), 0) << "evaluation state moved";
    EXPECT_EQ(rec.no_current_countdown, countdown);

    rec.evaluation_enable = 1;
    rig.relay.set_input(varnel_test::kBlock, false);
    rig.point(0.3f, 0.3f);
    // The lag countdown stood still while blocked: 2 -> 1, then 1 -> 0.
    rig.step();
    EXPECT_EQ(rig.released(), 0);
    rig.step();
    EXPECT_EQ(rig.released(), 1);
    EXPECT_TRUE(rig.relay.output(6));
  }
}

// The in-phase flag holds a mode-1 zone: each case steps once with voltages
// under which the zone would otherwise be forced to 0 (low-voltage loop with
// a reverse sequence decision).
TEST(InPhaseDetector, WindowAndAngles) {
  const struct {
    const char *name;
    float mag[3];
    double deg[3];
    bool in_phase;
  } cases[] = {
      {"0, 3, 6 degrees", {0.01f, 0.01f, 0.01f}, {0, 3, 6}, true},
      {"0, 3, 9 degrees", {0.01f, 0.01f, 0.01f}, {0, 3, 9}, false},
      {"0, -4.9, -9.8: only pairs 1-2 and 2-3", {0.01f, 0.01f, 0.01f}, {0, -4.9, -9.8}, true},
      {"178, -179: 357 wraps to -3", {0.01f, 0.01f, 0.01f}, {178, -179, -179}, true},
      {"-179, 178: -357 wraps to 3", {0.01f, 0.01f, 0.01f}, {-179, 178, 176}, true},
      {"178, -179, 170: second difference wraps to 11",
       {0.01f, 0.01f, 0.01f},
       {178, -179, 170},
       false},
      {"0.0225 exactly", {0.01f, 0.0225f, 0.01f}, {0, 0, 0}, false},
      {"just below 0.0225", {0.01f, below(0.0225f), 0.01f}, {0, 0, 0}, true},
      {"0.0001 exactly", {0.01f, 0.01f, 0.0001f}, {0, 0, 0}, false},
      {"just above 0.0001", {0.01f, 0.01f, above(0.0001f)}, {0, 0, 0}, true},
      {"NaN magnitude", {0.01f, kNaN, 0.01f}, {0, 0, 0}, false},
  };
  for (const auto &c : cases) {
    Released rig;
    rig.sequence_forward(false);
    rig.low_voltage(true);
    Phasors &p = rig.p;
    for (int k = 0; k < 3; ++k) {
      if (c.deg[k] == 0.0) {  // magnitude exact on the real axis
        p.v_re[k] = c.mag[k];
        p.v_im[k] = 0.0f;
      } else {
        p.voltage(k, c.mag[k], c.deg[k]);
      }
    }
    p.current(0, 1.0, c.deg[0] + 45.0);  // L1E stays inside zone 1
    rig.step();
    ASSERT_EQ(rig.relay.rec->zone_result[1][0], 1) << c.name;
    EXPECT_EQ(rig.released(), c.in_phase ? 1 : 0) << c.name;
  }
}

// Phase 2 is currentless; its voltage and current magnitudes decide the
// low-level condition, and the lag condition loads the lag countdown unless
// low_level disables the check.
struct countdown_step {
  float v2_mag, i2_mag;
  bool lag_condition;
  uint8_t released;
};

TEST(Countdowns, LowLevelDisablesTheNegativeSequenceCheckForTwoEvaluations) {
  const struct {
    const char *name;
    std::vector<countdown_step> steps;
  } cases[] = {
      {"low level once: 2, 1, 0",
       {{0.05f, 0, true, 1}, {1, 0, true, 1}, {1, 0, true, 0}, {1, 0, true, 0}}},
      {"low level twice",
       {{0.05f, 0, true, 1}, {0.05f, 0, true, 1}, {1, 0, true, 1}, {1, 0, true, 0}}},
      {"no low level", {{1, 0, true, 0}, {1, 0, true, 0}}},
      {"voltage exactly 0.0625 is not low", {{0.0625f, 0, true, 0}}},
      {"current 0.01 is small", {{0.05f, 0.01f, true, 1}}},
      {"current 0.010000001 is not", {{0.05f, 0.010000001f, true, 0}}},
      {"lag load of 2 runs out", {{1, 0, true, 0}, {1, 0, false, 0}, {1, 0, false, 1}}},
  };
  for (const auto &c : cases) {
    Released rig;
    rig.neg_seq(-90.0);
    int n = 0;
    for (const auto &s : c.steps) {
      ++n;
      if (s.lag_condition) {
        rig.neg_seq(-90.0);
      } else {
        rig.no_neg_seq();
      }
      rig.p.v_re[1] = s.v2_mag;
      rig.p.v_im[1] = 0.0f;
      rig.p.i_re[1] = s.i2_mag;
      rig.step();
      EXPECT_EQ(rig.released(), s.released) << c.name << ", step " << n;
    }
  }
}

TEST(Countdowns, NegativeSequenceLoadsWithLongTiming) {
  const struct {
    const char *name;
    int16_t mode;
    double degrees;
    bool long_timing;
    int forced;  // evaluations with the zone forced to 0, from the loading one
  } cases[] = {
      {"lag, long timing, mode 1", 1, -90.0, true, 7},
      {"lag, short timing, mode 1", 1, -90.0, false, 2},
      {"lead, long timing, mode 2", 2, 90.0, true, 7},
      {"lead leaves mode 1 alone", 1, 90.0, true, 0},
      {"lag leaves mode 2 alone", 2, -90.0, true, 0},
      {"lag window, -135 < d < -45", 1, -130.0, false, 2},
      {"outside both windows", 1, -150.0, true, 0},
  };
  for (const auto &c : cases) {
    settle_countdowns();
    Rig rig(c.mode);
    if (c.mode == 2) {  // below both sector lines, reverse sequence
      rig.point(0.3f, -0.3f);
      rig.sequence_forward(false);
    }
    rig.steps(kSettled);
    ASSERT_EQ(rig.released(), 1) << c.name;
    rig.relay.set_input(varnel_test::kLongTiming, c.long_timing);
    rig.neg_seq(c.degrees);
    int forced = 0;
    for (int n = 0; n < 10; ++n) {
      rig.step();
      rig.no_neg_seq();
      if (rig.released() == 0) {
        EXPECT_EQ(forced, n) << c.name << ": forced evaluations must be consecutive";
        ++forced;
      }
    }
    EXPECT_EQ(forced, c.forced) << c.name;
  }
}

// One instance's low-level condition keeps the other's negative-sequence
// check off.
TEST(Countdowns, SharedByInstancesOfOneLibrary) {
  for (bool low_level : {true, false}) {
    Released b;
    TestRelay a;
    a.step(balanced(low_level ? 0.05 : 1.0, 0.0));
    b.neg_seq(-90.0);
    b.step();
    EXPECT_EQ(b.released(), low_level ? 1 : 0) << "low level in the other instance " << low_level;
  }
}

TEST(CurrentLatches, SetAndClearLevels) {
  const float clear = below(0.011025f);  // the creation clear level, 0.011024999
  const struct {
    const char *name;
    float set_level, clear_level;  // 0: keep the creation value
    float before, x;
    uint8_t present;
  } cases[] = {
      {"0.0105 is not present", 0, 0, 0.0f, 0.0105f, 0},
      {"0.02 is present", 0, 0, 0.0f, 0.02f, 1},
      {"exactly 0.011024999 is present", 0, 0, 0.0f, clear, 1},
      {"just below it clears", 0, 0, 0.02f, below(clear), 0},
      {"0.0105 clears a set latch", 0, 0, 0.02f, 0.0105f, 0},
      {"0.01 does not set", 0, 0, 0.0f, 0.01f, 0},
      {"NaN keeps a set latch", 0, 0, 0.02f, kNaN, 1},
      {"NaN keeps a clear latch", 0, 0, 0.0f, kNaN, 0},
      {"between moved levels: held set", 0.5f, 0.2f, 0.6f, 0.3f, 1},
      {"between moved levels: held clear", 0.5f, 0.2f, 0.0f, 0.3f, 0},
  };
  for (const auto &c : cases) {
    TestRelay relay;
    if (c.set_level != 0) {
      relay.rec->i_presence_set_level = c.set_level;
      relay.rec->i_presence_clear_level = c.clear_level;
    }
    Phasors p;
    p.i_re[0] = c.before;
    relay.step(p);
    p.i_re[0] = c.x;
    relay.step(p);
    EXPECT_EQ(relay.rec->current_present[0], c.present) << c.name;
  }
}

TEST(NoCurrentCountdown, LoadedBelowTheDoubleHundredth) {
  const struct {
    float magnitude;
    uint8_t countdown;
  } cases[] = {{0.0f, 5}, {0.01f, 5}, {above(0.01f), 0}};
  for (const auto &c : cases) {
    TestRelay relay;
    Phasors p;
    for (int k = 0; k < 3; ++k) p.i_re[k] = c.magnitude;
    relay.step(p);
    EXPECT_EQ(relay.rec->no_current_countdown, c.countdown) << c.magnitude;
  }
}

// Zero-sequence magnitudes from host floats; phase 1 carries the largest
// current, 1. Two picking steps come first, so the counter after the step
// under test reads 3 for pick, 1 for neither, 0 for reset.
TEST(EarthFaultDetector, PickAndResetThresholds) {
  const struct {
    const char *name;
    float i0_min, ratio, v0_min, i0, v0;
    int16_t count;
  } cases[] = {
      {"settings zero: picks", 0, 0, 0, 0.5f, 0.5f, 3},
      {"settings zero, no I0: counts down", 0, 0, 0, 0.0f, 0.5f, 1},
      {"settings zero, no V0: counts down", 0, 0, 0, 0.5f, 0.0f, 1},
      {"0.105 against ef_i0_min 0.1 resets", 0.1f, 0, 0, 0.105f, 0.5f, 0},
      {"0.2 against ef_i0_min 0.1 counts", 0.1f, 0, 0, 0.2f, 0.5f, 3},
      {"ratio: 0.105 against 0.1 of the largest current resets", 0, 0.1f, 0, 0.105f, 0.5f, 0},
      {"ratio: 0.2 counts", 0, 0.1f, 0, 0.2f, 0.5f, 3},
      {"V0 below ef_v0_min resets", 0, 0, 0.01f, 0.5f, 0.005f, 0},
      {"V0 equal to ef_v0_min: neither", 0, 0, 0.01f, 0.5f, 0.01f, 1},
  };
  for (const auto &c : cases) {
    TestRelay relay;
    Varnel_instance &rec = *relay.rec;
    float i0[3] = {0, 0, 1.0f}, v0[3] = {0, 0, 1.0f};
    rec.i0_refs[2] = &i0[2];
    rec.v0_refs[2] = &v0[2];
    rec.ef_i0_min = c.i0_min;
    rec.ef_i0_ratio = c.ratio;
    rec.ef_v0_min = c.v0_min;
    Phasors p;
    p.i_re[0] = 1.0f;
    relay.step(p);
    relay.step(p);
    ASSERT_EQ(rec.earth_fault_count, 2) << c.name;
    ASSERT_EQ(rec.earth_fault_detected, 0) << c.name;
    i0[2] = c.i0;
    v0[2] = c.v0;
    relay.step(p);
    EXPECT_EQ(rec.earth_fault_count, c.count) << c.name;
    EXPECT_EQ(rec.earth_fault_detected, c.count == 3 ? 1 : 0) << c.name;
  }
}

struct selection_case {
  const char *name;
  Phasors p;
  float earth_floor, phase_floor;
  bool pp_refs;  // phase-to-phase voltages from host floats
  uint8_t selected[3];
};

// Currents 1 along 0, 90 and 180 degrees and voltages on the axes make
// equal loop_sq values exact.
Phasors axis_currents(float v3_re) {
  Phasors p;
  p.i_re[0] = 1.0f;
  p.i_im[1] = 1.0f;
  p.i_re[2] = -1.0f;
  p.v_re[0] = 1.0f;
  p.v_im[1] = 1.0f;
  p.v_re[2] = v3_re;
  return p;
}

Phasors with_voltages(Phasors p, double m1, double a1, double m2, double a2, double m3, double a3) {
  p.voltage(0, m1, a1);
  p.voltage(1, m2, a2);
  p.voltage(2, m3, a3);
  return p;
}

TEST(PhaseSelection, WorkedExamplesTiesAndNaN) {
  const Phasors load = balanced(0.0, 1.0);
  Phasors no_i3 = load;
  no_i3.i_re[2] = no_i3.i_im[2] = 0.0f;
  Phasors nan_v3 = with_voltages(load, 1, 0, 1, -120, 1, 120);
  nan_v3.v_re[2] = nan_v3.v_im[2] = kNaN;
  const selection_case cases[] = {
      {"phase 1 to earth", with_voltages(load, 0.01, 0, 1, -120, 1, 120), 0, 0, false, {0, 0, 0}},
      {"phase 1 to phase 2", with_voltages(load, 0.5, 180, 0.5, 180, 1, 0), 0, 0, false, {1, 0, 0}},
      {"floors above every value",
       with_voltages(load, 0.01, 0, 1, -120, 1, 120),
       100,
       100,
       false,
       {1, 1, 1}},
      {"floors, phase 3 without current",
       with_voltages(no_i3, 0.01, 0, 1, -120, 1, 120),
       100,
       100,
       false,
       {1, 0, 0}},
      // e1 = e2 = 1 exactly: E = 1 tests L12 and L31 (9 > 2.25), not L23.
      {"earth tie goes to the lower phase", axis_currents(-2.0f), 0, 100, false, {1, 1, 0}},
      // sq[6] = sq[7] < sq[8]: P = 3, so the threshold comes from L31.
      {"phase tie falls to L31", axis_currents(-2.0f), 100, 0, true, {1, 1, 1}},
      // NaN e3 makes E = 3 and NaN sq[7], sq[8] make P = 3: every flag true.
      {"NaN phase 3 voltage", nan_v3, 0, 0, false, {1, 1, 1}},
  };
  for (const auto &c : cases) {
    TestRelay relay;
    Varnel_instance &rec = *relay.rec;
    rec.earth_select_floor = c.earth_floor;
    rec.phase_select_floor = c.phase_floor;
    float pp[3][2] = {{1.0f, -1.0f}, {1.0f, 1.0f}, {-5.0f, 0.0f}};
    if (c.pp_refs) {
      for (int k = 0; k < 3; ++k) {
        rec.pp_voltage_refs[k][0] = &pp[k][0];
        rec.pp_voltage_refs[k][1] = &pp[k][1];
      }
    }
    relay.step(c.p);
    if (c.pp_refs) {
      ASSERT_EQ(rec.loop_sq[6], rec.loop_sq[7]) << c.name;
    }
    if (c.p.i_im[1] == 1.0f) {  // the axis cases: e1 = e2 exactly
      ASSERT_EQ(rec.loop_sq[0], rec.loop_sq[1]) << c.name;
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(rec.phase_loop_selected[k], c.selected[k]) << c.name << ", loop " << k;
    }
  }
}

}  // namespace
