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

template <class In>
void run_directional_element(Varnel_instance &r) {
  const float v1_mag = In::read(r.v1_refs[2], r.v1_mag);
  bool valid = false;
  bool pick = false;
  if (static_cast<double>(v1_mag) < v1_collapse_limit &&
      In::read(r.v2_refs[2], r.v2_mag) > 0.002f) {
    // Negative-sequence branch; when not valid the positive one is not tried.
    if (In::read(r.i2_refs[2], r.i2_mag) > 0.0003f) {
      valid = true;
      pick = torque(In::read(r.v2_refs[0], r.v2_re), In::read(r.v2_refs[1], r.v2_im),
                    In::read(r.i2_refs[0], r.i2_re), In::read(r.i2_refs[1], r.i2_im)) < 0.0f;
    }
  } else if (v1_mag > 0.00001f && In::read(r.i1_refs[2], r.i1_mag) > 0.0001f) {
    valid = true;
    pick = torque(In::read(r.v1_refs[0], r.v1_re), In::read(r.v1_refs[1], r.v1_im),
                  In::read(r.i1_refs[0], r.i1_re), In::read(r.i1_refs[1], r.i1_im)) > 0.0f;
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

template void run_directional_element<through_refs>(Varnel_instance &);
template void run_directional_element<from_staging>(Varnel_instance &);

}  // namespace varnel
