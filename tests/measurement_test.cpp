// Preprocessing and the nine loop quantities, through the built library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/host_fixture.h"

namespace {

using varnel_test::balanced;
using varnel_test::bits_of;
using varnel_test::Phasors;
using varnel_test::TestRelay;

TEST(Preprocessing, BalancedVoltagesAreAllPositiveSequence) {
  TestRelay relay;
  relay.step(balanced(1.0, 0.0));
  const Varnel_instance &r = *relay.rec;
  EXPECT_NEAR(r.v1_re, 1.0f, 1e-6f);
  EXPECT_NEAR(r.v1_im, 0.0f, 1e-6f);
  EXPECT_NEAR(r.v1_mag, 1.0f, 1e-6f);
  for (float zero : {r.v2_re, r.v2_im, r.v2_mag, r.v0_re, r.v0_im, r.v0_mag}) {
    EXPECT_NEAR(zero, 0.0f, 1e-6f);
  }
  for (float m : r.v_pp_mag) EXPECT_NEAR(m, std::sqrt(3.0f), 1e-6f);
  for (float m : r.v_mag) EXPECT_NEAR(m, 1.0f, 1e-6f);
}

TEST(Preprocessing, SinglePhaseCurrentSplitsIntoThreeEqualComponents) {
  TestRelay relay;
  Phasors p;
  p.i_re[0] = 3.0f;
  relay.step(p);
  const Varnel_instance &r = *relay.rec;
  EXPECT_EQ(r.i0_re, 1.0f);
  EXPECT_EQ(r.i1_re, 1.0f);
  EXPECT_EQ(r.i2_re, 1.0f);
  EXPECT_EQ(r.i0_im, 0.0f);
  EXPECT_EQ(r.i1_im, 0.0f);
  EXPECT_EQ(r.i2_im, 0.0f);
  EXPECT_EQ(r.i0_mag, 1.0f);
  EXPECT_EQ(r.i_mag[0], 3.0f);
  EXPECT_EQ(r.i_re[0], 3.0f);
}

TEST(Preprocessing, AllZeroInputsGiveZeroEverywhere) {
  TestRelay relay;
  relay.step(balanced(1.0, 1.0));  // leave non-zero values behind first
  for (float &a : relay.analog) a = 7.0f;
  relay.step(Phasors{});
  const Varnel_instance &r = *relay.rec;
  const auto *slots = reinterpret_cast<const unsigned char *>(&r.v_re[0]);
  const auto *end = reinterpret_cast<const unsigned char *>(&r.aux_block_1[0]);
  for (const unsigned char *b = slots; b < end; ++b) {
    ASSERT_EQ(*b, 0) << "staging byte " << (b - slots);
  }
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(r.loop_re[k], 0.0f) << k;
    EXPECT_EQ(r.loop_im[k], 0.0f) << k;
    EXPECT_EQ(r.loop_sq[k], 0.0f) << k;
  }
  for (float a : relay.analog) EXPECT_EQ(a, 0.0f);
}

struct loop_example {
  float v_re, v_im, i_re, i_im;
  float loop_re, loop_im, loop_sq;
};

// Phase 1 alone: L1E, L1EB and L12 all see V1 and I1.
TEST(LoopQuantities, WorkedExamplesOnPhaseOne) {
  const loop_example examples[] = {
      {2.0f, 0.0f, 3.0f, 4.0f, 1.2f, 1.6f, 4.0f},
      {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f},
      {0.5f, -0.25f, 1.0f, 0.0f, 0.5f, 0.25f, 0.3125f},
  };
  for (const auto &e : examples) {
    TestRelay relay;
    Phasors p;
    p.v_re[0] = e.v_re;
    p.v_im[0] = e.v_im;
    p.i_re[0] = e.i_re;
    p.i_im[0] = e.i_im;
    relay.step(p);
    const Varnel_instance &r = *relay.rec;
    for (int k : {0, 3, 6}) {
      EXPECT_EQ(r.loop_re[k], e.loop_re) << "loop " << k;
      EXPECT_EQ(r.loop_im[k], e.loop_im) << "loop " << k;
      EXPECT_EQ(r.loop_sq[k], e.loop_sq) << "loop " << k;
    }
    EXPECT_EQ(relay.analog[0], e.loop_re);
    EXPECT_EQ(relay.analog[1], e.loop_im);
    EXPECT_EQ(relay.analog[4], e.loop_re);
    EXPECT_EQ(relay.analog[5], e.loop_im);
    // Phase 2 has no current, so L2E and its outputs read 0.
    EXPECT_EQ(r.loop_sq[1], 0.0f);
    EXPECT_EQ(relay.analog[2], 0.0f);
  }
}

TEST(LoopQuantities, EqualPhaseCurrentsZeroTheirPhaseToPhaseLoop) {
  TestRelay relay;
  Phasors p = balanced(1.0, 1.0);
  p.i_re[1] = p.i_re[0];
  p.i_im[1] = p.i_im[0];
  relay.step(p);
  const Varnel_instance &r = *relay.rec;
  EXPECT_EQ(r.loop_re[6], 0.0f);
  EXPECT_EQ(r.loop_im[6], 0.0f);
  EXPECT_EQ(r.loop_sq[6], 0.0f);
  EXPECT_NEAR(r.loop_sq[7], 3.0f, 1e-5f);
  EXPECT_NEAR(r.loop_sq[0], 1.0f, 1e-5f);
  EXPECT_NEAR(r.loop_sq[1], 1.0f, 1e-5f);
}

// The same inputs stepped into a reference relay and into one with a
// changed setting; `differs` lists the loops that must change.
void compare_loops(const TestRelay &base, const TestRelay &changed, const bool differs[9]) {
  for (int k = 0; k < 9; ++k) {
    const bool same = bits_of(base.rec->loop_re[k]) == bits_of(changed.rec->loop_re[k]) &&
                      bits_of(base.rec->loop_im[k]) == bits_of(changed.rec->loop_im[k]);
    EXPECT_EQ(!same, differs[k]) << "loop " << k;
  }
}

TEST(LoopQuantities, ParallelLineTermActsOnTheFirstEarthSetOnly) {
  const Phasors p = balanced(1.0, 0.8, 30.0);
  TestRelay base, parallel, unscaled;
  for (TestRelay *r : {&parallel, &unscaled}) {
    r->parallel[0] = 0.4f;
    r->parallel[1] = -0.2f;
    r->rec->parallel_k_re = 0.5f;
    r->rec->parallel_k_im = 0.25f;
  }
  parallel.rec->parallel_scale = 1.0f;
  base.step(p);
  parallel.step(p);
  unscaled.step(p);
  const bool first_earth_set[9] = {true, true, true, false, false, false, false, false, false};
  const bool none[9] = {};
  compare_loops(base, parallel, first_earth_set);
  compare_loops(base, unscaled, none);
}

TEST(LoopQuantities, EarthCompensationFactorsActOnTheirOwnSet) {
  // A zero-sequence current is needed for k0 to matter.
  Phasors p = balanced(1.0, 0.8, 30.0);
  p.current(0, 3.0, -70.0);
  TestRelay base, a, b;
  a.rec->k0_a_re = 0.6f;
  a.rec->k0_a_im = 0.1f;
  b.rec->k0_b_re = 0.6f;
  b.rec->k0_b_im = 0.1f;
  base.step(p);
  a.step(p);
  b.step(p);
  const bool first[9] = {true, true, true, false, false, false, false, false, false};
  const bool second[9] = {false, false, false, true, true, true, false, false, false};
  compare_loops(base, a, first);
  compare_loops(base, b, second);
  // Without compensation the two earth sets agree to the bit.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(bits_of(base.rec->loop_re[k]), bits_of(base.rec->loop_re[k + 3]));
    EXPECT_EQ(bits_of(base.rec->loop_im[k]), bits_of(base.rec->loop_im[k + 3]));
  }
}

// I0 refs on L1E's and L2E's resistances, written by this very step: the
// second earth set must be compensated with the values just written, not
// those of the previous step. The reference relay reads the same two values
// from host floats; k0_a is 0, so the first earth set does not see I0.
TEST(LoopQuantities, SecondEarthSetReadsI0AfterTheFirstSetWasWritten) {
  Phasors p = balanced(1.0, 0.8, 30.0);
  p.current(0, 3.0, -70.0);
  TestRelay looped, host;
  float i0[2] = {};
  looped.rec->i0_refs[0] = &looped.rec->loop_re[0];
  looped.rec->i0_refs[1] = &looped.rec->loop_re[1];
  host.rec->i0_refs[0] = &i0[0];
  host.rec->i0_refs[1] = &i0[1];
  for (TestRelay *r : {&looped, &host}) {
    r->rec->k0_b_re = 0.6f;
    r->rec->k0_b_im = 0.1f;
  }
  // Two steps, so the previous step's values are stale but not zero.
  for (int n = 0; n < 2; ++n) {
    if (n == 1) p.current(1, 0.5, -150.0);
    looped.step(p);
    i0[0] = looped.rec->loop_re[0];
    i0[1] = looped.rec->loop_re[1];
    host.step(p);
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(bits_of(looped.rec->loop_re[k]), bits_of(host.rec->loop_re[k])) << n << " " << k;
      EXPECT_EQ(bits_of(looped.rec->loop_im[k]), bits_of(host.rec->loop_im[k])) << n << " " << k;
    }
    // The compensation acts: the second earth set differs from the first.
    EXPECT_NE(bits_of(looped.rec->loop_re[3]), bits_of(looped.rec->loop_re[0])) << n;
  }
}

TEST(LoopQuantities, ImpedanceScaleDividesTheAnalogueOutputsOnly) {
  const Phasors p = balanced(1.0, 0.8, 30.0);
  TestRelay unit, halved;
  halved.rec->impedance_scale = 2.0f;
  unit.step(p);
  halved.step(p);
  const int loop_of_output[6] = {0, 0, 1, 1, 6, 6};
  for (int j = 0; j < 6; ++j) {
    const float *loops = j % 2 == 0 ? halved.rec->loop_re : halved.rec->loop_im;
    EXPECT_EQ(halved.analog[j], loops[loop_of_output[j]] / 2.0f) << j;
    EXPECT_EQ(halved.analog[j], unit.analog[j] / 2.0f) << j;
    EXPECT_NE(halved.analog[j], 0.0f) << j;
  }
  EXPECT_EQ(std::memcmp(unit.rec->loop_re, halved.rec->loop_re, sizeof unit.rec->loop_re), 0);
}

// The evaluation reads a re-pointed ref; preprocessing keeps its slot.
TEST(RepointedRefs, PositiveSequenceCurrentComesFromTheHostFloat) {
  const Phasors p = balanced(1.0, 1.0);
  TestRelay own, host;
  float i1[3] = {1.0f, 0.0f, 0.0f};  // magnitude 0: below the directional minimum
  for (int j = 0; j < 3; ++j) host.rec->i1_refs[j] = &i1[j];
  own.step(p);
  host.step(p);
  // With its own I1 the directional element is valid and counts its torque.
  EXPECT_EQ(own.rec->seq_dir_1_count, 1);
  EXPECT_EQ(own.rec->seq_dir_2, 1);
  // With the host's zero magnitude it is not valid.
  EXPECT_EQ(host.rec->seq_dir_1_count, 0);
  EXPECT_EQ(host.rec->seq_dir_2, 0);
  EXPECT_NEAR(host.rec->i1_mag, 1.0f, 1e-6f);
  EXPECT_EQ(bits_of(host.rec->i1_re), bits_of(own.rec->i1_re));
}

TEST(RepointedRefs, PhaseToPhaseLoopsReadTheirVoltagesThroughTheirRefs) {
  TestRelay relay;
  Phasors p;
  p.v_re[0] = 1.0f;
  p.i_re[0] = 1.0f;
  float v12[2] = {2.0f, -0.5f};
  relay.rec->pp_voltage_refs[0][0] = &v12[0];
  relay.rec->pp_voltage_refs[0][1] = &v12[1];
  relay.step(p);
  const Varnel_instance &r = *relay.rec;
  // I12 = 1 + j0, so L12 = conj(V12) = (2, 0.5).
  EXPECT_EQ(r.loop_re[6], 2.0f);
  EXPECT_EQ(r.loop_im[6], 0.5f);
  EXPECT_EQ(r.v12_re, 1.0f);
  EXPECT_EQ(r.v12_im, 0.0f);
  // L31 still takes V3 - V1 from its own ref: (-1, 0) against I31 = (-1, 0).
  EXPECT_EQ(r.loop_re[8], 1.0f);
  EXPECT_EQ(r.loop_re[0], 1.0f);
}

}  // namespace
