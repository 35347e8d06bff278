// The sequence directional element, zone release by direction mode, the
// output mapping, and whole events from phasors to the trip result.
#include <gtest/gtest.h>

#include <cmath>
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

// The step goes toward 1.0, so this is the next float up only for arguments below 1.0. The limits
// passed to it are all far below that.
float above(float f) {
  return std::nextafter(f, 1.0f);
}

// A relay whose four sequence phasors are host floats (re, im, magnitude).
struct Sequences {
  // The relay keeps pointers into this object's own arrays, in the order real part, imaginary
  // part, magnitude. A copied Sequences would therefore still read the arrays of its source, so
  // each test case builds a new one.
  Sequences() {
    for (int j = 0; j < 3; ++j) {
      relay.rec->v1_refs[j] = &v1[j];
      relay.rec->i1_refs[j] = &i1[j];
      relay.rec->v2_refs[j] = &v2[j];
      relay.rec->i2_refs[j] = &i2[j];
    }
  }
  static void set(float *q, float re, float im) {
    q[0] = re;
    q[1] = im;
    q[2] = std::sqrt(re * re + im * im);
  }
  // The magnitude is stored as given instead of being worked out from the rounded parts, so a
  // limit test on q[2] sees the exact number.
  static void set_polar(float *q, float magnitude, double degrees) {
    q[0] = static_cast<float>(magnitude * std::cos(degrees * Phasors::kRad));
    q[1] = static_cast<float>(magnitude * std::sin(degrees * Phasors::kRad));
    q[2] = magnitude;
  }
  // The balanced phasors only drive the evaluation; the directional element takes its values from
  // the arrays wired in the constructor.
  void step() { relay.step(balanced(1.0, 1.0)); }

  TestRelay relay;
  // These start at zero, so a test that sets just one voltage and current pair leaves the other
  // pair absent.
  float v1[3] = {}, i1[3] = {}, v2[3] = {}, i2[3] = {};
};

enum class branch { positive, negative, not_valid };

// All four phasors on the real axis: the positive-sequence torque is
// positive (pick), the negative-sequence one too (no pick), so one step tells
// the branch: count 1 = positive, count 0 with seq_dir_2 = negative,
// seq_dir_2 0 = not valid.
TEST(DirectionalElement, BranchChoiceAtTheExactLimits) {
  const float v1_limit = 0.0025f;
  // The numbers in each row run V1, V2, I2, I1. The "no fallback" row has I1 = 1 and V1 = 0.001,
  // enough for the positive branch, yet expects not valid: the voltages choose the negative branch
  // first, and its current check then fails without trying the other.
  const struct {
    const char *name;
    float v1, v2, i2, i1;
    branch expected;
  } cases[] = {
      {"V1 at the float nearest 0.0025 is collapsed", v1_limit, 0.003f, 0.001f, 1,
       branch::negative},
      {"the next float above is not", above(v1_limit), 0.003f, 0.001f, 1, branch::positive},
      {"V2 at 0.002 is absent", v1_limit, 0.002f, 0.001f, 1, branch::positive},
      {"V2 just above 0.002 is present", v1_limit, above(0.002f), 0.001f, 1, branch::negative},
      {"I2 at 0.0003: not valid, no fallback", 0.001f, 0.003f, 0.0003f, 1, branch::not_valid},
      {"I2 just above 0.0003", 0.001f, 0.003f, above(0.0003f), 1, branch::negative},
      {"V1 at 0.00001", 0.00001f, 0.0f, 0.001f, 1, branch::not_valid},
      {"V1 just above 0.00001", above(0.00001f), 0.0f, 0.001f, 1, branch::positive},
      {"I1 at 0.0001", 1.0f, 0.0f, 0.0f, 0.0001f, branch::not_valid},
      {"I1 just above 0.0001", 1.0f, 0.0f, 0.0f, above(0.0001f), branch::positive},
      {"NaN V1", kNaN, 0.003f, 0.001f, 1, branch::not_valid},
  };
  for (const auto &c : cases) {
    // A new relay for each row starts the counter at 0, so the count after one step shows that
    // row's result alone.
    Sequences s;
    Sequences::set(s.v1, c.v1, 0.0f);
    Sequences::set(s.i1, c.i1, 0.0f);
    Sequences::set(s.v2, c.v2, 0.0f);
    Sequences::set(s.i2, c.i2, 0.0f);
    s.step();
    const Varnel_instance &rec = *s.relay.rec;
    // One pick is not enough to set seq_dir_1; it takes a count of 3, as the counter test below
    // shows. Until then a valid evaluation reports seq_dir_2 = 1, whether it picked or not.
    EXPECT_EQ(rec.seq_dir_1, 0) << c.name;
    EXPECT_EQ(rec.seq_dir_1_count, c.expected == branch::positive ? 1 : 0) << c.name;
    EXPECT_EQ(rec.seq_dir_2, c.expected == branch::not_valid ? 0 : 1) << c.name;
  }
}

// The same angle between voltage and current picks in one branch only.
TEST(DirectionalElement, AnglePairsPickInOneBranch) {
  // With the current turned to the real axis the torque has the sign of Vr - Vi. At 90 degrees
  // that is 0 - 1 = -1, at 180 it is -1, at 0 it is +1 and at -45 about +1.41. The positive branch
  // picks on a torque above zero, the negative branch on one below zero.
  const struct {
    double v_minus_i;
    bool negative_branch;
    bool pick;
  } cases[] = {{90.0, true, true},   {90.0, false, false}, {-45.0, false, true},
               {-45.0, true, false}, {180.0, true, true},  {0.0, false, true}};
  for (const auto &c : cases) {
    Sequences s;
    if (c.negative_branch) {
      // V1 of 0.001 counts as collapsed and V2 of 0.1 as present, which selects the negative
      // branch.
      Sequences::set(s.v1, 0.001f, 0.0f);
      // Voltage and current are both turned by a further 30 degrees, so the result has to depend
      // on their difference and not on either angle alone.
      Sequences::set_polar(s.v2, 0.1f, c.v_minus_i + 30.0);
      Sequences::set_polar(s.i2, 0.1f, 30.0);
    } else {
      Sequences::set_polar(s.v1, 1.0f, c.v_minus_i + 30.0);
      Sequences::set_polar(s.i1, 1.0f, 30.0);
    }
    s.step();
    EXPECT_EQ(s.relay.rec->seq_dir_1_count, c.pick ? 1 : 0)
        << c.v_minus_i << (c.negative_branch ? " negative" : " positive");
    EXPECT_EQ(s.relay.rec->seq_dir_2, 1);
  }
}

TEST(DirectionalElement, ZeroTorqueIsNoPick) {
  for (bool negative : {false, true}) {
    Sequences s;
    float *v = negative ? s.v2 : s.v1;
    float *i = negative ? s.i2 : s.i1;
    if (negative) Sequences::set(s.v1, 0.001f, 0.0f);
    // In the negative branch 0.01 is still well above the 0.002 voltage and 0.0003 current limits,
    // so the evaluation stays valid.
    const float scale = negative ? 0.01f : 1.0f;
    Sequences::set(i, scale, 0.0f);
    // The sign differs because the negative branch picks on negative torque: V2 = -0.01 against I2
    // = 0.01, while the positive branch uses V1 = 1 against I1 = 1.
    Sequences::set(v, negative ? -scale : scale, 0.0f);  // picking torque
    s.step();
    s.step();
    // The count has to be above 0 before the zero-torque step. A no-pick clears it, whereas a
    // not-valid evaluation would leave it at 2, so the 0 expected below tells the two apart.
    ASSERT_EQ(s.relay.rec->seq_dir_1_count, 2) << negative;
    Sequences::set(v, scale, scale);  // (Vr - Vi) = 0 against a real current
    s.step();
    EXPECT_EQ(s.relay.rec->seq_dir_1_count, 0) << negative;
    EXPECT_EQ(s.relay.rec->seq_dir_1, 0) << negative;
    EXPECT_EQ(s.relay.rec->seq_dir_2, 1) << negative;
  }
}

enum class ev { pick, no_pick, not_valid };

TEST(DirectionalElement, CounterCarriesAcrossNotValidEvaluations) {
  // Expected state after each evaluation. A pick counts up and stops at 3, where seq_dir_1 takes
  // over from seq_dir_2; a no-pick clears the count; a not-valid evaluation clears both flags but
  // keeps the count. Hence pick, pick, not valid, pick reaches 3 and sets seq_dir_1 on the last
  // one.
  struct after {
    ev e;
    uint8_t dir_1, dir_2;
    int16_t count;
  };
  const std::vector<after> sequences[] = {
      {{ev::pick, 0, 1, 1}, {ev::pick, 0, 1, 2}, {ev::not_valid, 0, 0, 2}, {ev::pick, 1, 0, 3}},
      {{ev::pick, 0, 1, 1},
       {ev::pick, 0, 1, 2},
       {ev::pick, 1, 0, 3},
       {ev::not_valid, 0, 0, 3},
       {ev::pick, 1, 0, 3},
       {ev::no_pick, 0, 1, 0}},
      {{ev::pick, 0, 1, 1}, {ev::no_pick, 0, 1, 0}, {ev::pick, 0, 1, 1}},
  };
  for (const auto &seq : sequences) {
    Sequences s;
    int n = 0;
    for (const auto &a : seq) {
      ++n;
      // V1 = -1 reverses the torque but keeps its magnitude of 1, so the evaluation is valid and
      // simply does not pick.
      Sequences::set(s.v1, a.e == ev::no_pick ? -1.0f : 1.0f, 0.0f);
      // An I1 of zero is below the 0.0001 limit, which makes the evaluation not valid while V1
      // stays healthy.
      Sequences::set(s.i1, a.e == ev::not_valid ? 0.0f : 1.0f, 0.0f);
      s.step();
      EXPECT_EQ(s.relay.rec->seq_dir_1, a.dir_1) << "evaluation " << n;
      EXPECT_EQ(s.relay.rec->seq_dir_2, a.dir_2) << "evaluation " << n;
      EXPECT_EQ(s.relay.rec->seq_dir_1_count, a.count) << "evaluation " << n;
    }
  }
}

enum class neg { none, lag, lead };

// Zone 1 on L1E after the rig has settled, by mode and direction inputs.
TEST(ZoneRelease, ByDirectionMode) {
  const struct {
    const char *name;
    // The low byte of 256 is 0, so that row would release like mode 0 if only one byte of the mode
    // were looked at.
    int32_t mode;
    bool x_positive, forward, low_voltage;
    neg condition;
    uint8_t released;
  } cases[] = {
      {"mode 0 passes", 0, true, true, false, neg::none, 1},
      {"mode 0 ignores direction and countdowns", 0, false, false, true, neg::lag, 1},
      {"mode 1, sector_1 set", 1, true, true, false, neg::none, 1},
      {"mode 1, sector_1 clear, sequence ignored", 1, false, true, false, neg::none, 0},
      {"mode 1, low voltage: seq_dir_1 set", 1, false, true, true, neg::none, 1},
      {"mode 1, low voltage: seq_dir_1 clear despite sector_1", 1, true, false, true, neg::none, 0},
      {"mode 1, lag countdown running", 1, true, true, false, neg::lag, 0},
      {"mode 1, lead countdown is not its own", 1, true, true, false, neg::lead, 1},
      {"mode 2, sector_2 set", 2, false, false, false, neg::none, 1},
      {"mode 2, sector_2 clear", 2, true, false, false, neg::none, 0},
      {"mode 2, low voltage: seq_dir_2 set", 2, true, false, true, neg::none, 1},
      {"mode 2, low voltage: seq_dir_2 clear despite sector_2", 2, false, true, true, neg::none, 0},
      {"mode 2, lead countdown running", 2, false, false, false, neg::lead, 0},
      {"mode 2, lag countdown is not its own", 2, false, false, false, neg::lag, 1},
      {"mode 3 never releases", 3, true, true, false, neg::none, 0},
      {"mode -1 never releases", -1, true, true, false, neg::none, 0},
      {"mode 256 never releases", 256, false, false, false, neg::none, 0},
  };
  for (const auto &c : cases) {
    // The lag and lead countdowns are shared between relay instances, as the last test shows.
    // Without this a row that loads one could block the release in the next row.
    settle_countdowns();
    Rig rig(c.mode);
    // The sign of the second coordinate chooses the sector: +0.3 sets sector_1 and -0.3 sets
    // sector_2, with the point inside zone 1 either way.
    rig.point(0.3f, c.x_positive ? 0.3f : -0.3f);
    rig.sequence_forward(c.forward);
    rig.low_voltage(c.low_voltage);
    if (c.condition != neg::none) rig.neg_seq(c.condition == neg::lag ? -90.0 : 90.0);
    rig.steps(kSettled);
    // The zone itself must have operated, or a release of 0 would say nothing about the direction
    // logic.
    ASSERT_EQ(rig.relay.rec->zone_result[1][0], 1) << c.name;
    EXPECT_EQ(rig.released(), c.released) << c.name;
    // Results are stored as 6 * zone + loop, so zone 1 with L1E, loop 0, is number 6.
    EXPECT_EQ(rig.relay.output(6), c.released == 1) << c.name;
  }
}

// A mode outside 0 to 2 holds whatever the zone last released.
TEST(ZoneRelease, OtherModesHoldTheLastRelease) {
  for (int16_t mode : {int16_t{3}, int16_t{-1}, int16_t{-32768}}) {
    settle_countdowns();
    Rig rig(1);
    rig.steps(kSettled);
    ASSERT_EQ(rig.released(), 1);
    // The mode changes only after mode 1 has stored a release of 1. Set from the start, the same
    // mode would hold the initial 0, which is why the table above sees modes 3, -1 and 256 never
    // release.
    rig.relay.rec->zone_direction_mode[1] = mode;
    rig.point(3.0f, 3.0f);  // out of zone 1: the zone result drops at once
    rig.step();
    EXPECT_EQ(rig.relay.rec->zone_result[1][0], 0) << mode;
    EXPECT_EQ(rig.released(), 1) << mode;
    // Back in mode 1 the release is worked out again from a zone result of 0 and drops, so the 1
    // seen before was a held value.
    rig.relay.rec->zone_direction_mode[1] = 1;
    rig.step();
    EXPECT_EQ(rig.released(), 0) << mode;
  }
}

// A phase-1-to-phase-2 fault: L12 at the origin is selected in every zone,
// L1E sits above both sector lines. In mode 1, L12 (on a sector line) is
// not released, L1E is.
Phasors phase_fault() {
  Phasors p = balanced(0.0, 1.0);
  p.current(0, 1.5, -20.0);
  // Phases 1 and 2 get the same voltage, so their difference is zero and the L12 loop impedance
  // lies at the origin whatever the currents are.
  p.voltage(0, 0.5, 180.0);
  p.voltage(1, 0.5, 180.0);
  p.voltage(2, 1.2, 0.0);
  return p;
}

TEST(ZoneRelease, BypassPassesPhaseLoopsAndHoldsEarthLoops) {
  settle_countdowns();
  Rig rig(1);
  rig.p = phase_fault();
  // Zone 3 holds its results in this mode. Its L12 position, 6 * 3 + 3 = 21, can thus become 1
  // only through the bypass.
  rig.relay.rec->zone_direction_mode[3] = 3;
  rig.steps(kSettled);
  const Varnel_instance &rec = *rig.relay.rec;
  ASSERT_EQ(rec.zone_result[1][3], 1);
  ASSERT_EQ(rec.zone_result[3][3], 1);
  ASSERT_EQ(rec.released_result[6], 1);
  ASSERT_EQ(rec.released_result[9], 0);
  ASSERT_EQ(rec.released_result[21], 0);

  // Bypass with the lag countdown loaded in every evaluation.
  rig.relay.set_input(varnel_test::kBypass, true);
  rig.neg_seq(-90.0);
  rig.step();
  EXPECT_EQ(rec.released_result[9], 1);
  EXPECT_EQ(rec.released_result[21], 1) << "whatever the mode";
  // The loaded lag countdown would force this mode-1 position to 0 if it were evaluated. It keeps
  // its 1 because the bypass does not touch it.
  EXPECT_EQ(rec.released_result[6], 1) << "earth positions are held";
  EXPECT_TRUE(rig.relay.output(9));

  rig.relay.set_input(varnel_test::kBypass, false);
  rig.step();
  // The lag countdown is still being loaded, so normal evaluation now clears the earth loop as
  // well.
  EXPECT_EQ(rec.released_result[6], 0);
  EXPECT_EQ(rec.released_result[9], 0);
  EXPECT_EQ(rec.released_result[21], 1) << "mode 3 holds";
}

// The low-voltage mark of L12, from its phase-to-phase magnitude ref, makes
// the L12 output of every mode-1 zone follow seq_dir_1 instead of its sector
// flag (which never sets for a point on a sector line); L1E keeps its sector.
TEST(ZoneRelease, LowVoltageMarkOfOneLoopActsOnItsOwnOutputs) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "L12 marked" : "nothing marked");
    settle_countdowns();
    Rig rig(1);
    rig.p = phase_fault();
    Varnel_instance &rec = *rig.relay.rec;
    float dead = 0.0f;
    // The relay reads through this pointer at each step, so the float must stay alive as long as
    // the rig is stepped.
    rec.pp_voltage_refs[0][2] = &dead;
    rec.low_voltage_check_enable = marked ? 1 : 0;
    rec.low_voltage_sq_threshold = 0.0f;  // only the 0.0001 magnitude test marks
    rig.steps(kSettled);
    // L12 has number 6 among the nine loop marks but number 3 among the six positions of a zone.
    // The two numberings must not be mixed.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(rec.loop_low_voltage[k], marked && k == 6) << k;
    for (int z = 1; z < 6; ++z) {
      ASSERT_EQ(rec.zone_result[z][3], 1) << "zone " << z;
      EXPECT_EQ(rec.released_result[6 * z + 3], marked ? 1 : 0) << "zone " << z;
    }
    EXPECT_EQ(rec.released_result[6], 1);
  }
}

// in_phase holds modes 1 and 2 while the zone result drops; mode 0 follows.
TEST(ZoneRelease, InPhaseHoldsModesOneAndTwo) {
  for (int16_t mode : {int16_t{0}, int16_t{1}, int16_t{2}}) {
    settle_countdowns();
    Rig rig(mode);
    // Mode 2 needs the opposite direction to release: a point with negative reactance and a
    // sequence element that is not forward.
    if (mode == 2) {
      rig.point(0.3f, -0.3f);
      rig.sequence_forward(false);
    }
    rig.steps(kSettled);
    ASSERT_EQ(rig.released(), 1) << mode;
    // Three equal small voltages, and too little current for the latch.
    for (int k = 0; k < 3; ++k) {
      // Equal voltages in the three phases are what raises in_phase. The zone result falls in the
      // same step, so a release still at 1 must be a held one.
      rig.p.v_re[k] = 0.01f;
      rig.p.v_im[k] = 0.0f;
      rig.p.i_re[k] = rig.p.i_im[k] = 0.0f;
    }
    rig.p.i_re[0] = 0.005f;
    rig.step();
    ASSERT_EQ(rig.relay.rec->zone_result[1][0], 0) << mode;
    EXPECT_EQ(rig.released(), mode == 0 ? 0 : 1) << mode;
  }
}

// Port i writes released_result[i]; in this mode-0 rig output 6 is 1 and
// outputs 0 and 35 are 0.
struct Outputs : Rig {
  Outputs() : Rig(0) {
    settle_countdowns();
    steps(kSettled);
    const Varnel_instance &rec = *relay.rec;
    EXPECT_EQ(rec.released_result[6], 1);
    EXPECT_EQ(rec.released_result[0], 0);
    EXPECT_EQ(rec.released_result[35], 0);
    // Only port 6 of the trip ports stays connected.
    for (int i = 7; i <= 11; ++i) relay.rec->result_out[i].address = nullptr;
  }
  // The port keeps the address, so the byte must outlive any further step of this rig.
  void connect(int port, uint8_t *byte, uint8_t mask) {
    relay.rec->result_out[port].address = byte;
    relay.rec->result_out[port].mask = mask;
  }
};

TEST(Outputs, SharedHostBytes) {
  // Ports are written in ascending order, each changing only the bits of its mask. From 0xf2, port
  // 0 clears bit 1 (0xf0), then port 6 sets bit 0 (0xf1). In the last row port 6 sets bit 0 and
  // port 35 clears it again; the trip is 0 because it is read back from the host byte after all
  // the writes.
  const struct {
    const char *name;
    int low, high;
    uint8_t low_mask, high_mask;
    uint8_t byte_after;
    int trip;
  } cases[] = {
      {"different masks: each bit its own", 0, 6, 0x02, 0x01, 0xf1, 1},
      {"different masks, other way round", 6, 35, 0x01, 0x04, 0xf3, 1},
      {"same mask: port 6 writes last", 0, 6, 0x01, 0x01, 0xf3, 1},
      {"same mask: port 35 writes last and hides the trip", 6, 35, 0x01, 0x01, 0xf2, 0},
  };
  for (const auto &c : cases) {
    Outputs o;
    uint8_t byte = 0xf2;
    o.connect(c.low, &byte, c.low_mask);
    o.connect(c.high, &byte, c.high_mask);
    EXPECT_EQ(o.step(), c.trip) << c.name;
    EXPECT_EQ(byte, c.byte_after) << c.name;
  }
}

TEST(Outputs, OutputBlockActsOnlyWhileEnabled) {
  Outputs o;
  Varnel_instance &rec = *o.relay.rec;
  o.relay.set_input(varnel_test::kOutputBlock, true);
  EXPECT_EQ(o.step(), 1) << "not enabled: no effect";
  EXPECT_EQ(rec.released_result[6], 1);
  rec.output_block_enable = 1;
  EXPECT_EQ(o.step(), 0);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(rec.released_result[i], 0) << i;
  EXPECT_FALSE(o.relay.output(6));
  // The block acts after the zone logic, whose result stays up. That is why the trip returns in
  // the first step after the block ends, without a new delay.
  EXPECT_EQ(rec.zone_result[1][0], 1);
  o.relay.set_input(varnel_test::kOutputBlock, false);
  EXPECT_EQ(o.step(), 1);
}

// The block clears stored results, so a position that release leaves alone
// stays 0 afterwards.
TEST(Outputs, HeldValuesStayZeroAfterABlock) {
  settle_countdowns();
  Rig rig(1);
  Varnel_instance &rec = *rig.relay.rec;
  rig.steps(kSettled);
  ASSERT_EQ(rig.released(), 1);
  // Mode 3 must be in force before the block, so that nothing writes the position again once the
  // block has cleared it.
  rec.zone_direction_mode[1] = 3;
  rec.output_block_enable = 1;
  rig.relay.set_input(varnel_test::kOutputBlock, true);
  EXPECT_EQ(rig.step(), 0);
  rig.relay.set_input(varnel_test::kOutputBlock, false);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(rig.step(), 0);
    EXPECT_EQ(rig.released(), 0);
    EXPECT_EQ(rec.zone_result[1][0], 1);
  }
  // Mode 1 evaluates the position anew, and since the zone result never dropped, one step is
  // enough to trip.
  rec.zone_direction_mode[1] = 1;
  EXPECT_EQ(rig.step(), 1);
}

// A phase-1-to-earth fault inside zone 1, all zones in mode 0.
TEST(EndToEnd, TypicalEarthFaultTripsInTheTenthStep) {
  settle_countdowns();
  TestRelay relay(0.2, 0.3, 75.0, 0);
  Varnel_instance &rec = *relay.rec;
  rec.k0_a_re = 0.6f;
  rec.k0_a_im = 0.1f;
  rec.k0_b_re = 0.55f;
  rec.k0_b_im = 0.05f;
  rec.ef_i0_min = 0.05f;
  rec.ef_i0_ratio = 0.1f;
  rec.ef_v0_min = 0.01f;
  Phasors load;
  // The load is symmetrical, so its phase currents and voltages add up to zero and give no
  // earth-fault quantity. The fault raises phase 1 to 5.0 against 0.5 in the others, which leaves
  // a large residual current.
  for (int k = 0; k < 3; ++k) {
    load.voltage(k, 1.0, -120.0 * k);
    load.current(k, 0.5, -20.0 - 120.0 * k);
  }
  Phasors fault = load;
  fault.voltage(0, 0.15, -2.0);
  fault.voltage(1, 1.0, -121.0);
  fault.voltage(2, 1.0, 121.0);
  fault.current(0, 5.0, -72.0);

  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(relay.step(load), 0);
    EXPECT_EQ(rec.zone_pick[1][0], 0);
  }
  // Three delays run side by side: the pick comes in the first fault step, the earth-fault
  // detection in the third and the operation in the tenth. Output and trip follow in that same
  // step, and steps 11 and 12 check that they stay.
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << "fault step " << n);
    const int trip = relay.step(fault);
    EXPECT_EQ(rec.zone_pick[1][0], 1);
    EXPECT_EQ(rec.earth_fault_detected, n >= 3 ? 1 : 0);
    EXPECT_EQ(rec.zone_operate[1][0], n >= 10 ? 1 : 0);
    EXPECT_EQ(relay.output(6), n >= 10);
    EXPECT_EQ(trip, n >= 10 ? 1 : 0);
  }
  // A single healthy step resets everything: the trip, the output and the zone counter, with no
  // drop-off delay.
  EXPECT_EQ(relay.step(load), 0);
  EXPECT_FALSE(relay.output(6));
  EXPECT_EQ(rec.zone_count[1][0], 0);
}

// A negative-sequence set Ineg lagging Vneg by 90 degrees on top of a
// healthy load, as one instance sees it.
Phasors negative_sequence_load() {
  Phasors p;
  for (int k = 0; k < 3; ++k) {
    // The negative set turns the other way, hence the opposite sign. For k = 0 the voltage is 1 +
    // 0.1 = 1.1 and the current about 0.470 - 0.271i, of which -0.1i is the lagging
    // negative-sequence part.
    const double pos = -120.0 * k, neg = 120.0 * k;
    const double v_re = std::cos(pos * Phasors::kRad) + 0.1 * std::cos(neg * Phasors::kRad);
    const double v_im = std::sin(pos * Phasors::kRad) + 0.1 * std::sin(neg * Phasors::kRad);
    const double i_re =
        0.5 * std::cos((pos - 20.0) * Phasors::kRad) + 0.1 * std::cos((neg - 90.0) * Phasors::kRad);
    const double i_im =
        0.5 * std::sin((pos - 20.0) * Phasors::kRad) + 0.1 * std::sin((neg - 90.0) * Phasors::kRad);
    p.v_re[k] = static_cast<float>(v_re);
    p.v_im[k] = static_cast<float>(v_im);
    p.i_re[k] = static_cast<float>(i_re);
    p.i_im[k] = static_cast<float>(i_im);
  }
  return p;
}

TEST(EndToEnd, OneInstanceNegativeSequenceForcesTheOthersModeOneZone) {
  // The balanced run is the control: it shows that the negative sequence blocks b, not the mere
  // fact that another instance was stepped.
  for (bool unbalanced : {true, false}) {
    SCOPED_TRACE(unbalanced ? "other instance unbalanced" : "other instance balanced");
    settle_countdowns();
    Rig b(1);
    b.steps(kSettled);
    ASSERT_EQ(b.step(), 1);
    TestRelay a;
    // This step must fall between two steps of b. It loads the shared lag countdown, which b's
    // next evaluation finds still running.
    a.step(unbalanced ? negative_sequence_load() : balanced(1.0, 0.5));
    EXPECT_EQ(b.step(), unbalanced ? 0 : 1);
    EXPECT_EQ(b.released(), unbalanced ? 0 : 1);
    // Only the release was forced to 0. The zone result of b is untouched, so b can trip again as
    // soon as the countdown has run out.
    EXPECT_EQ(b.relay.rec->zone_result[1][0], 1);
    // The lag load of 2 is spent by b's two evaluations.
    EXPECT_EQ(b.step(), 1);
  }
}

}  // namespace
