// The low-level countdown and the negative-sequence angle countdowns.
#include "supervision/countdowns.h"

#include "core/ports.h"
#include "core/stages.h"
#include "supervision/angles.h"

#ifndef VARNEL_SECOND_BUILD
namespace varnel_countdowns {

int32_t low_level = 0;
int32_t neg_seq_lead = 0;
int32_t neg_seq_lag = 0;

}  // namespace varnel_countdowns
#endif

namespace varnel {

namespace {

// Evaluations low_level holds after its condition: the one that met it and
// the next.
constexpr int32_t low_level_steps = 2;
// Evaluations a negative-sequence angle window holds the release.
constexpr int32_t neg_seq_steps = 2;
constexpr int32_t neg_seq_steps_long = 7;

// The low-level condition: a phase with current below low_level_current
// (one unit in the last place above the float nearest 0.01) and voltage
// below low_level_voltage.
constexpr float low_level_current = 0.010000001f;
constexpr float low_level_voltage = 0.0625f;
// The angle check needs Ineg above neg_seq_current_min (one unit in the last
// place above the float nearest 0.04) and Vneg above neg_seq_voltage_min.
constexpr float neg_seq_current_min = 0.040000003f;
constexpr float neg_seq_voltage_min = 0.0004f;

inline void count_down(int32_t &countdown) {
  if (countdown != 0) countdown = countdown - 1;
}

}  // namespace

template <class In>
void update_low_level_countdown(const Varnel_instance &r, evaluation_context &ctx) {
  bool condition = false;
  for (int k = 0; k < 3 && !condition; ++k) {
    condition = In::read(r.current_refs[k][2], r.i_mag[k]) < low_level_current &&
                In::read(r.voltage_refs[k][2], r.v_mag[k]) < low_level_voltage;
  }
  if (condition) {
    varnel_countdowns::low_level = low_level_steps;
    ctx.low_level = true;
  } else if (varnel_countdowns::low_level != 0) {
    varnel_countdowns::low_level = varnel_countdowns::low_level - 1;
    ctx.low_level = varnel_countdowns::low_level != 0;
  } else {
    ctx.low_level = false;
  }
}

template <class In>
void update_neg_seq_countdowns(const Varnel_instance &r, evaluation_context &ctx) {
  const bool active = In::read(r.i2_refs[2], r.i2_mag) > neg_seq_current_min &&
                      In::read(r.v2_refs[2], r.v2_mag) > neg_seq_voltage_min && !ctx.low_level;
  if (!active) {
    count_down(varnel_countdowns::neg_seq_lag);
    count_down(varnel_countdowns::neg_seq_lead);
    ctx.neg_seq_lead_free = varnel_countdowns::neg_seq_lead == 0;
    ctx.neg_seq_lag_free = varnel_countdowns::neg_seq_lag == 0;
    return;
  }
  const float d = wrap(deg(In::read(r.i2_refs[0], r.i2_re), In::read(r.i2_refs[1], r.i2_im)) -
                       deg(In::read(r.v2_refs[0], r.v2_re), In::read(r.v2_refs[1], r.v2_im)));
  const int32_t load = ctx.long_timing ? neg_seq_steps_long : neg_seq_steps;
  if (45.0f < d && d < 135.0f) {
    varnel_countdowns::neg_seq_lead = load;
  } else {
    count_down(varnel_countdowns::neg_seq_lead);
  }
  if (-135.0f < d && d < -45.0f) {
    varnel_countdowns::neg_seq_lag = load;
  } else {
    count_down(varnel_countdowns::neg_seq_lag);
  }
  ctx.neg_seq_lead_free = varnel_countdowns::neg_seq_lead == 0;
  ctx.neg_seq_lag_free = varnel_countdowns::neg_seq_lag == 0;
}

template void update_low_level_countdown<through_refs>(const Varnel_instance &,
                                                       evaluation_context &);
template void update_low_level_countdown<from_staging>(const Varnel_instance &,
                                                       evaluation_context &);
template void update_neg_seq_countdowns<through_refs>(const Varnel_instance &,
                                                      evaluation_context &);
template void update_neg_seq_countdowns<from_staging>(const Varnel_instance &,
                                                      evaluation_context &);

}  // namespace varnel
