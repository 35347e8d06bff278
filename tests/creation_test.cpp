// What creation leaves in the record, to the bit, and the entry points'
// handling of null arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/host_fixture.h"

namespace {

using varnel_test::bits_of;
using varnel_test::library;

// Creates relay instances through library() and checks the record they leave, comparing floats by
// bit pattern so that rounding order and signed zeros count. The case table pairs inputs with the
// tangent and extra limit expected from them; the other derived settings are recomputed in the
// test with the same rounding steps. Further tests cover fixed defaults, the addresses the record
// holds into itself, and calls with null arguments. Records made with init are released with
// cleanup in the same test.
struct creation_case {
  double reach_r, reach_x, angle_deg;
  float tan_angle;
  // zone1_extra_limit as a function of zone 1's x_reach.
  float (*extra_limit)(float x);
};

// Limit expected at an angle of 0, where the tangent is a zero divisor: a reach of 0.3 gives +inf,
// -0.3 gives -inf, and 0 gives NaN.
float inf_of_sign(float x) {
  return x == 0.0f ? std::numeric_limits<float>::quiet_NaN()
                   : std::copysign(std::numeric_limits<float>::infinity(), x);
}

// The factors agree with 1 + 11.430052 / tan_angle: 12.430052 at 45 degrees and 2 at 85. At 90
// degrees the quotient is about 2e-8 and vanishes in single precision, leaving x itself. The
// tangent there is large but finite because the degree conversion lands just short of pi/2.
const creation_case cases[] = {
    {0.8, 1.2, 45.0, 1.0f, [](float x) { return 12.430052f * x; }},
    {0.1, 0.1, 45.0, 1.0f, [](float x) { return 12.430052f * x; }},
    {0.5, 0.1, 85.0, 11.430052f, [](float x) { return 2.0f * x; }},
    {0.3, 0.7, 90.0, 557135168.0f, [](float x) { return x; }},
    {-0.4, -0.6, 90.0, 557135168.0f, [](float x) { return x; }},
    {0.2, 0.3, 0.0, 0.0f, inf_of_sign},
    {-0.2, -0.3, 0.0, 0.0f, inf_of_sign},
    {0.2, 0.0, 0.0, 0.0f, inf_of_sign},
    {-1.5, 0.25, 45.0, 1.0f, [](float x) { return 12.430052f * x; }},
};

// A NaN compares unequal to itself; equal bit patterns or both NaN pass.
void expect_same(float expected, float actual, const char *what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
  } else {
    // Tells -0.0 from 0.0: with a reach_r of -0.2 and an angle of 0, r_reach_tan must be -0.0.
    EXPECT_EQ(bits_of(expected), bits_of(actual)) << what << ": " << expected << " vs " << actual;
  }
}

TEST(Creation, DerivedSettingsToTheBit) {
  const double factors[6] = {0.0, 1.0, 1.5, 2.0, 2.5, 3.0};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "r " << c.reach_r << " x " << c.reach_x << " angle " << c.angle_deg);
    Varnel_instance *rec = library().init(c.reach_r, c.reach_x, c.angle_deg, 0);
    ASSERT_NE(rec, nullptr);
    expect_same(c.tan_angle, rec->tan_angle, "tan_angle");
    for (int z = 0; z < 6; ++z) {
      SCOPED_TRACE(testing::Message() << "zone " << z);
      // The grading product is double; only the result is rounded.
      const float x = z == 0 ? 0.0f : static_cast<float>(factors[z] * c.reach_x);
      // Zone 0 is spelled out as 0.0f because 0.0 * -0.4 would give -0.0, whose bits differ from
      // the +0.0 expected.
      const float r = z == 0 ? 0.0f : static_cast<float>(factors[z] * c.reach_r);
      const float x_drop = x / 1.05f;
      const float r_drop = r / 1.05f;
      const float *s = rec->zone_settings[z];
      // A zone's row holds the same eight values twice, at offsets 0 and 8.
      for (int half = 0; half < 16; half += 8) {
        expect_same(x, s[half + 0], "x_reach");
        expect_same(r, s[half + 1], "r_reach");
        expect_same(0.0f, s[half + 2], "radius_sq");
        expect_same(x_drop, s[half + 3], "x_reach_drop");
        expect_same(r_drop, s[half + 4], "r_reach_drop");
        expect_same(0.0f, s[half + 5], "radius_sq_drop");
        // The drop-off bound multiplies the rounded quotient.
        expect_same(r * c.tan_angle, s[half + 6], "r_reach_tan");
        expect_same(r_drop * c.tan_angle, s[half + 7], "r_reach_tan_drop");
      }
    }
    // Read from the record, where the loop has just checked it, so the limit is judged from the
    // rounded single-precision reach.
    const float x1 = rec->zone_settings[1][0];
    expect_same(c.extra_limit(x1), rec->zone1_extra_limit, "zone1_extra_limit");
    expect_same(c.extra_limit(x1) / 1.05f, rec->zone1_extra_limit_drop, "zone1_extra_limit_drop");
    library().cleanup(rec);
  }
}

TEST(Creation, GradedReachesAreRoundedOnceFromTheDoubleProduct) {
  Varnel_instance *rec = library().init(0.3, 0.1, 45.0, 0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(bits_of(rec->zone_settings[1][0]), bits_of(0.1f));
  EXPECT_EQ(bits_of(rec->zone_settings[2][0]), bits_of(static_cast<float>(0.1 * 1.5)));
  // For 0.3, rounding first and multiplying in single precision lands one
  // unit higher; the stored reach must be the other one.
  EXPECT_EQ(bits_of(rec->zone_settings[2][1]), bits_of(static_cast<float>(0.3 * 1.5)));
  // 0.3f is slightly above 0.3, and times 1.5f it gives 0.45000002, while the double product
  // rounds to 0.44999999.
  EXPECT_NE(bits_of(rec->zone_settings[2][1]), bits_of(0.3f * 1.5f));
  EXPECT_NE(bits_of(rec->zone_settings[5][1]), bits_of(0.3f * 3.0f));
  library().cleanup(rec);
}

TEST(Creation, DirectionModeKeepsTheLowSixteenBits) {
  const struct {
    int32_t arg;
    int16_t mode;
  } modes[] = {{0, 0}, {1, 1}, {65538, 2}, {-1, -1}, {65536, 0}, {0x7fffffff, -1}};
  // 65538 is 0x10002 and keeps 2; 0x7fffffff keeps 0xffff, which is -1 as a signed 16-bit value.
  // Zone 0 stays at 0 whatever the argument.
  for (const auto &m : modes) {
    Varnel_instance *rec = library().init(1.0, 1.0, 80.0, m.arg);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->zone_direction_mode[0], 0) << m.arg;
    for (int z = 1; z < 6; ++z) EXPECT_EQ(rec->zone_direction_mode[z], m.mode) << m.arg;
    library().cleanup(rec);
  }
}

TEST(Creation, FixedDefaultsAndHostAddresses) {
  Varnel_instance *rec = library().init(1.0, 2.0, 70.0, 1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(bits_of(rec->tan_85deg), bits_of(11.430052f));
  EXPECT_EQ(bits_of(rec->drop_off_ratio), bits_of(1.05f));
  EXPECT_EQ(bits_of(rec->drop_off_ratio_sq), bits_of(1.1025f));
  EXPECT_EQ(bits_of(rec->i_presence_set_level), bits_of(0.01f));
  // One unit in the last place below the literal: that is where 0.01f * 1.1025f rounds in single
  // precision.
  EXPECT_EQ(bits_of(rec->i_presence_clear_level), bits_of(0.011025f) - 1);
  EXPECT_EQ(bits_of(rec->impedance_scale), bits_of(1.0f));
  EXPECT_EQ(rec->evaluation_enable, 1);
  for (int z = 0; z < 6; ++z) EXPECT_EQ(rec->zone_circle[z], 0);
  // This and the pointers below lead back into the record itself, so a byte copy placed elsewhere
  // would still point at the original.
  EXPECT_EQ(rec->self_ptr, static_cast<void *>(rec));
  EXPECT_EQ(rec->loop_values_ptr, &rec->loop_re[0]);
  EXPECT_EQ(rec->enable_ptr, &rec->evaluation_enable);
  EXPECT_EQ(rec->aux_ref_1, reinterpret_cast<float *>(rec->aux_block_1));
  EXPECT_EQ(rec->aux_ref_2, reinterpret_cast<float *>(rec->aux_block_2));
  for (const uint8_t *block : {rec->aux_block_1, rec->aux_block_2}) {
    for (int b = 0; b < 48; ++b) {
      // Bytes 24 to 31 hold a double of 1.0, checked below; the other 40 bytes are zero.
      if (b >= 24 && b < 32) continue;
      EXPECT_EQ(block[b], 0) << "aux byte " << b;
    }
    double one;
    std::memcpy(&one, block + 24, 8);
    EXPECT_EQ(one, 1.0);
  }
  library().cleanup(rec);
}

TEST(Creation, RefsPointAtTheirStagingSlots) {
  Varnel_instance *rec = library().init(1.0, 1.0, 80.0, 0);
  ASSERT_NE(rec, nullptr);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(rec->current_refs[p][0], &rec->i_re[p]);
    EXPECT_EQ(rec->current_refs[p][1], &rec->i_im[p]);
    EXPECT_EQ(rec->current_refs[p][2], &rec->i_mag[p]);
    EXPECT_EQ(rec->voltage_refs[p][0], &rec->v_re[p]);
    EXPECT_EQ(rec->voltage_refs[p][1], &rec->v_im[p]);
    EXPECT_EQ(rec->voltage_refs[p][2], &rec->v_mag[p]);
    EXPECT_EQ(rec->pp_voltage_refs[p][2], &rec->v_pp_mag[p]);
  }
  // The v12, v23 and v31 components are separate members, unlike the magnitudes in v_pp_mag, so
  // their expected addresses are listed by hand.
  const float *pp[3][2] = {
      {&rec->v12_re, &rec->v12_im}, {&rec->v23_re, &rec->v23_im}, {&rec->v31_re, &rec->v31_im}};
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(rec->pp_voltage_refs[p][0], pp[p][0]);
    EXPECT_EQ(rec->pp_voltage_refs[p][1], pp[p][1]);
  }
  const struct {
    signal_ref *refs;
    float *slots;
  } sequences[] = {{rec->i1_refs, &rec->i1_re}, {rec->i2_refs, &rec->i2_re},
                   {rec->i0_refs, &rec->i0_re}, {rec->v1_refs, &rec->v1_re},
                   {rec->v2_refs, &rec->v2_re}, {rec->v0_refs, &rec->v0_re}};
  for (const auto &s : sequences) {
    // Needs the two floats after each re member to stay directly behind it in the record;
    // reordering those members breaks this check.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(s.refs[j], s.slots + j);
  }
  library().cleanup(rec);
}

TEST(EntryPoints, NullInstanceIsHarmless) {
  const float v[3] = {1, 1, 1};
  EXPECT_EQ(library().step(nullptr, v, v, v, v), 0);
  library().cleanup(nullptr);
}

TEST(EntryPoints, NullInputVectorReturnsZeroAndTouchesNothing) {
  varnel_test::TestRelay relay;
  varnel_test::Phasors p = varnel_test::balanced(1.0, 1.0);
  // One real step first, so the comparisons run against a record in use rather than a fresh one.
  relay.step(p);
  // Give the trip outputs something to show so that a 0 means something.
  relay.outputs[0] = relay.outputs[1] = 0xff;
  const uint8_t outputs_before[5] = {relay.outputs[0], relay.outputs[1], relay.outputs[2],
                                     relay.outputs[3], relay.outputs[4]};
  unsigned char before[VARNEL_RECORD_SIZE];
  // Taken once for all four calls, so a change made by one call would show in the later rounds
  // too.
  std::memcpy(before, relay.rec, sizeof before);
  const float *vectors[4] = {p.v_re, p.v_im, p.i_re, p.i_im};
  for (int missing = 0; missing < 4; ++missing) {
    const float *a[4] = {vectors[0], vectors[1], vectors[2], vectors[3]};
    a[missing] = nullptr;
    EXPECT_EQ(library().step(relay.rec, a[0], a[1], a[2], a[3]), 0) << "vector " << missing;
    EXPECT_EQ(std::memcmp(before, relay.rec, sizeof before), 0) << "vector " << missing;
    EXPECT_EQ(std::memcmp(outputs_before, relay.outputs, 5), 0) << "vector " << missing;
  }
}

}  // namespace
