// Selection of the phase-to-phase loops by the smallest squared loop values.
// min and max take the second operand when either is NaN.
#include "core/stages.h"

namespace varnel {

namespace {

inline float min_f(float a, float b) {
  return a < b ? a : b;
}
inline float max_f(float a, float b) {
  return a > b ? a : b;
}

}  // namespace

void phase_selection_flags(const Varnel_instance &r, evaluation_context &ctx) {
  const float *sq = r.loop_sq;
  const float e[3] = {min_f(sq[0], sq[3]), min_f(sq[1], sq[4]), min_f(sq[2], sq[5])};

  // Earth choice: ties go to the lower phase.
  int E;
  if (e[0] <= e[1] && e[0] <= e[2]) {
    E = 0;
  } else if (e[1] <= e[0] && e[1] <= e[2]) {
    E = 1;
  } else {
    E = 2;
  }
  const float t_e = 2.25f * max_f(r.earth_select_floor, e[E]);
  // Loop j (L12, L23, L31) contains phases j and j + 1; the loop without the
  // chosen phase passes.
  for (int j = 0; j < 3; ++j) {
    const bool contains = j == E || (j + 1) % 3 == E;
    ctx.earth_flag[j] = !contains || !(sq[6 + j] > t_e);
  }

  // Phase choice: strict, so equal smallest values fall through to L31.
  int P;
  if (sq[6] < sq[7] && sq[6] < sq[8]) {
    P = 0;
  } else if (sq[7] < sq[6] && sq[7] < sq[8]) {
    P = 1;
  } else {
    P = 2;
  }
  const float t_p = 2.25f * max_f(r.phase_select_floor, sq[6 + P]);
  for (int j = 0; j < 3; ++j) ctx.phase_flag[j] = j == P || !(sq[6 + j] > t_p);
}

void phase_selection_combine(Varnel_instance &r, const evaluation_context &ctx) {
  for (int j = 0; j < 3; ++j) {
    const bool c = r.current_present[j] != 0 && r.current_present[(j + 1) % 3] != 0;
    r.phase_loop_selected[j] = ctx.earth_flag[j] && ctx.phase_flag[j] && c ? 1 : 0;
  }
}

}  // namespace varnel
