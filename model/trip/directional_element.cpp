// Sequence directional element: a sequence voltage rotated by +45 degrees
// compared in phase with the current of the same sequence.
#include "core/pickup_timer.h"
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

namespace {

// |V| |I| cos(angle V - angle I + 45 degrees), times 0.7071 sqrt(2).
inline float torque(float vr, float vi, float ir, float ii) {
  return ((vr - vi) * 0.7071f) * ir + ((vr + vi) * 0.7071f) * ii;
}

// Widened to double, a float magnitude is below this exactly when it is at
// most the float nearest 0.0025.
constexpr double v1_collapse_limit = 0.002500000037252903;

// Evaluations of forward torque before seq_dir_1 sets.
constexpr int16_t forward_steps = 3;

}  // namespace

void run_directional_element(Varnel_instance &r) {
  const float v1_mag = read_ref(r.v1_refs[2]);
  bool valid = false;
  bool pick = false;
  if (static_cast<double>(v1_mag) < v1_collapse_limit && read_ref(r.v2_refs[2]) > 0.002f) {
    // Negative-sequence branch; when not valid the positive one is not tried.
    if (read_ref(r.i2_refs[2]) > 0.0003f) {
      valid = true;
      pick = torque(read_ref(r.v2_refs[0]), read_ref(r.v2_refs[1]), read_ref(r.i2_refs[0]),
                    read_ref(r.i2_refs[1])) < 0.0f;
    }
  } else if (v1_mag > 0.00001f && read_ref(r.i1_refs[2]) > 0.0001f) {
    valid = true;
    pick = torque(read_ref(r.v1_refs[0]), read_ref(r.v1_refs[1]), read_ref(r.i1_refs[0]),
                  read_ref(r.i1_refs[1])) > 0.0f;
  }

  if (valid) {
    // Reset is the negation of pick: no drop-off delay.
    pickup_timer(&r.seq_dir_1, pick, !pick, &r.seq_dir_1_count, forward_steps);
    r.seq_dir_2 = r.seq_dir_1 == 0 ? 1 : 0;
  } else {
    // The counter carries across evaluations in which the element is not valid.
    r.seq_dir_1 = 0;
    r.seq_dir_2 = 0;
  }
}

}  // namespace varnel
