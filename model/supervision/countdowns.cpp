// The low-level countdown and the negative-sequence angle countdowns.
#include "supervision/countdowns.h"

#include "core/ports.h"
#include "core/stages.h"
#include "supervision/angles.h"

namespace varnel {

int32_t low_level_countdown = 0;
int32_t neg_seq_lead_countdown = 0;
int32_t neg_seq_lag_countdown = 0;

namespace {

inline void count_down(int32_t &countdown) {
  if (countdown != 0) countdown = countdown - 1;
}

}  // namespace

// low_level holds in an evaluation that meets the condition and in the next.
void update_low_level_countdown(const Varnel_instance &r, evaluation_context &ctx) {
  bool condition = false;
  for (int k = 0; k < 3 && !condition; ++k) {
    // 0.010000001f is one unit in the last place above the float nearest 0.01.
    condition =
        read_ref(r.current_refs[k][2]) < 0.010000001f && read_ref(r.voltage_refs[k][2]) < 0.0625f;
  }
  if (condition) {
    low_level_countdown = 2;
    ctx.low_level = true;
  } else if (low_level_countdown != 0) {
    low_level_countdown = low_level_countdown - 1;
    ctx.low_level = low_level_countdown != 0;
  } else {
    ctx.low_level = false;
  }
}

void update_neg_seq_countdowns(const Varnel_instance &r, const evaluation_context &ctx) {
  // 0.040000003f is one unit in the last place above the float nearest 0.04.
  const bool active =
      read_ref(r.i2_refs[2]) > 0.040000003f && read_ref(r.v2_refs[2]) > 0.0004f && !ctx.low_level;
  if (!active) {
    count_down(neg_seq_lag_countdown);
    count_down(neg_seq_lead_countdown);
    return;
  }
  const float d = wrap(deg(read_ref(r.i2_refs[0]), read_ref(r.i2_refs[1])) -
                       deg(read_ref(r.v2_refs[0]), read_ref(r.v2_refs[1])));
  const int32_t load = ctx.long_timing ? 7 : 2;
  if (45.0f < d && d < 135.0f) {
    neg_seq_lead_countdown = load;
  } else {
    count_down(neg_seq_lead_countdown);
  }
  if (-135.0f < d && d < -45.0f) {
    neg_seq_lag_countdown = load;
  } else {
    count_down(neg_seq_lag_countdown);
  }
}

}  // namespace varnel
