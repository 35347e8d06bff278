// The low-level countdown and the negative-sequence angle countdowns.
#include "supervision/countdowns.h"

#include <cmath>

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

// The two windows without the arc tangents, for the fast path: is the angle
// of I relative to V, theta = arg(I conj(V)), in (45, 135) or in (-135, -45)
// degrees. With w = I conj(V) in double (each product of floats exact, each
// sum rounded once, so w is within 2^-52 |w| of the true value),
//   lead = Im w - |Re w| > 0  and  lag = -Im w - |Re w| > 0
// are the exact windows: near a boundary, theta = 45 + e degrees, Im w - Re w
// = sqrt(2) |w| sin(e), and likewise at the other three. The windows as
// written compare the degrees computed in floats, whose error is below
// 1e-4 degree: each angle is atan2f rounded to 2^-23 rad (7e-6 degree), then
// * 180 and / 3.1415927f each rounded to 2^-24 relative of at most 565, with
// pi's float 3e-8 relative off (2.6e-5 degree); the difference rounds by at
// most half an ulp of 360 (1.5e-5), and the wrap by 360 is exact. So where
// both tests pass their boundary by more than margin (|Re w| + |Im w|), that
// is by more than about 0.057 degree, the computed degrees fall on the same
// side, 500 times the error away. Closer, and for zero, infinite or NaN
// products, the degrees are computed as written. Returns false then.
constexpr double window_margin = 1e-3;

bool neg_seq_windows(float ir, float ii, float vr, float vi, bool *lead, bool *lag) {
  const double re = static_cast<double>(ir) * vr + static_cast<double>(ii) * vi;
  const double im = static_cast<double>(ii) * vr - static_cast<double>(ir) * vi;
  const double are = re < 0 ? -re : re;
  const double sum = are + (im < 0 ? -im : im);
  if (!(sum > 0 && sum < 0x1p1000)) return false;
  const double a_lead = im - are, a_lag = -im - are, m = window_margin * sum;
  // Each test passes its boundary by more than m: |a| > m (false for NaN).
  if (!(std::fabs(a_lead) > m && std::fabs(a_lag) > m)) return false;
  *lead = a_lead > 0;
  *lag = a_lag > 0;
  return true;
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
  const float ir = In::read(r.i2_refs[0], r.i2_re), ii = In::read(r.i2_refs[1], r.i2_im);
  const float vr = In::read(r.v2_refs[0], r.v2_re), vi = In::read(r.v2_refs[1], r.v2_im);
  bool lead = false, lag = false;
  if (!(In::fast && neg_seq_windows(ir, ii, vr, vi, &lead, &lag))) {
    const float d = wrap(deg(ir, ii) - deg(vr, vi));
    lead = 45.0f < d && d < 135.0f;
    lag = -135.0f < d && d < -45.0f;
  }
  const int32_t load = ctx.long_timing ? neg_seq_steps_long : neg_seq_steps;
  if (lead) {
    varnel_countdowns::neg_seq_lead = load;
  } else {
    count_down(varnel_countdowns::neg_seq_lead);
  }
  if (lag) {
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
