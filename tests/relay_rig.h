// Scenario helpers shared by the behaviour tests: quieting the module-wide
// countdowns, putting a loop at an exact point, and a relay whose sequence
// quantities come from host floats.
#ifndef VARNEL_TESTS_RELAY_RIG_H
#define VARNEL_TESTS_RELAY_RIG_H

#include <cmath>

#include "tests/host_fixture.h"

namespace varnel_test {

// The countdowns belong to the loaded library and outlive every instance, so
// a test that depends on them starts by running them down: eight steps of
// healthy voltages without current load none of them and outlast the longest
// load of 7.
inline void settle_countdowns() {
  TestRelay scratch;
  const Phasors healthy = balanced(1.0, 0.0);
  for (int n = 0; n < 8; ++n) scratch.step(healthy);
}

// Phase 1 only: with I1 = 1 + j0 and V1 = R - jX the loop L1E (and L1EB
// while k0_b is 0) sits exactly at (R, X); the other phases are dead.
inline Phasors l1e_at(float r, float x) {
  Phasors p;
  p.v_re[0] = r;
  p.v_im[0] = -x;
  p.i_re[0] = 1.0f;
  return p;
}

// A relay with a phase-1-to-earth loop held inside zone 1 and healthy,
// currentless phases 2 and 3 (so the low-level condition stays away). The
// positive- and negative-sequence refs read host floats, so the directional
// element and the negative-sequence check can be steered independently of
// the loop point.
struct Rig {
  explicit Rig(int32_t direction_mode) : relay(1.0, 1.0, 45.0, direction_mode) {
    for (int j = 0; j < 3; ++j) {
      relay.rec->v1_refs[j] = &v1[j];
      relay.rec->i1_refs[j] = &i1[j];
      relay.rec->v2_refs[j] = &v2[j];
      relay.rec->i2_refs[j] = &i2[j];
    }
    point(0.3f, 0.3f);
    sequence_forward(true);
    no_neg_seq();
  }

  // The L1E point; X > 0 lies above both creation sector lines (sector_1),
  // X < 0 below both (sector_2).
  void point(float r, float x) {
    p = l1e_at(r, x);
    p.voltage(1, 1.0, -120.0);
    p.voltage(2, 1.0, 120.0);
  }
  // Positive-sequence torque positive (seq_dir_1 after 3 evaluations) or
  // negative (seq_dir_2 at once).
  void sequence_forward(bool forward) {
    v1[0] = forward ? 1.0f : -1.0f;
    v1[1] = 0.0f;
    v1[2] = 1.0f;
    i1[0] = 1.0f;
    i1[1] = 0.0f;
    i1[2] = 1.0f;
  }
  // Ineg at `degrees` from Vneg, both above the check's magnitude limits.
  void neg_seq(double degrees) {
    v2[0] = 0.1f;
    v2[1] = 0.0f;
    v2[2] = 0.1f;
    i2[0] = static_cast<float>(0.1 * std::cos(degrees * Phasors::kRad));
    i2[1] = static_cast<float>(0.1 * std::sin(degrees * Phasors::kRad));
    i2[2] = 0.1f;
  }
  void no_neg_seq() {
    for (int j = 0; j < 3; ++j) v2[j] = i2[j] = 0.0f;
  }
  // Marks every loop as low-voltage (threshold above every loop_sq) or none.
  void low_voltage(bool on) {
    relay.rec->low_voltage_check_enable = on ? 1 : 0;
    relay.rec->low_voltage_sq_threshold = 10.0f;
  }

  int step() { return relay.step(p); }
  int steps(int n) {
    int r = 0;
    for (int k = 0; k < n; ++k) r = step();
    return r;
  }
  // Zone 1 on L1E: the first trip output.
  uint8_t released() const { return relay.rec->released_result[6]; }

  TestRelay relay;
  Phasors p;
  float v1[3] = {}, i1[3] = {}, v2[3] = {}, i2[3] = {};
};

// Enough steps for every timer of the rig to settle: zone 1 operates in the
// 10th (mode 0), the sector flags set in the 8th.
constexpr int kSettled = 12;

}  // namespace varnel_test

#endif
