// Staging of the step inputs: copies, magnitudes, phase-to-phase differences
// and sequence components. Every sum is associated exactly as written below;
// the results are compared bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/pickup_timer_lanes.h"  // the float lane type
#include "core/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varnel {

namespace {

inline float magnitude(float re, float im) {
  return std::sqrt(re * re + im * im);
}

// sqrt(3) / 2 in single precision.
constexpr float s = 0.8660254f;

struct sequences {
  float zero_re, zero_im, pos_re, pos_im, neg_re, neg_im;
};

// A coefficient c = cr + j ci applied to x gives (xr cr) + (xi (-ci)) and
// (xr ci) + (xi cr), the real operand's product first. The three terms are
// summed left to right and truly divided by 3.
sequences symmetrical_components(const float *re, const float *im) {
  sequences q;
  q.zero_re = ((re[0] + re[1]) + re[2]) / 3.0f;
  q.zero_im = ((im[0] + im[1]) + im[2]) / 3.0f;
  // Positive sequence: X1 + a X2 + a^2 X3, a = -0.5 + j s.
  q.pos_re = ((re[0] + ((re[1] * -0.5f) + (im[1] * -s))) + ((re[2] * -0.5f) + (im[2] * s))) / 3.0f;
  q.pos_im = ((im[0] + ((re[1] * s) + (im[1] * -0.5f))) + ((re[2] * -s) + (im[2] * -0.5f))) / 3.0f;
  // Negative sequence: X1 + a^2 X2 + a X3.
  q.neg_re = ((re[0] + ((re[1] * -0.5f) + (im[1] * s))) + ((re[2] * -0.5f) + (im[2] * -s))) / 3.0f;
  q.neg_im = ((im[0] + ((re[1] * -s) + (im[1] * -0.5f))) + ((re[2] * s) + (im[2] * -0.5f))) / 3.0f;
  return q;
}

// The fast path's lanes: every lane performs one quantity's operations of
// the code above, in their order.
inline f32x4 lanes_sqrt(f32x4 x) {
#if defined(__SSE2__)
  __m128 v;
  std::memcpy(&v, &x, sizeof v);
  v = _mm_sqrt_ps(v);
  std::memcpy(&x, &v, sizeof x);
  return x;
#else
  for (int j = 0; j < 4; ++j) x[j] = std::sqrt(x[j]);
  return x;
#endif
}

// Lanes i0 to i3 of x. Without VEX by the integer shuffle, which writes a
// register of its own where the float one would need a copy first.
template <int i0, int i1, int i2, int i3>
inline f32x4 lanes(f32x4 x) {
#if defined(__SSE2__) && !defined(__AVX__)
  __m128i b;
  std::memcpy(&b, &x, sizeof b);
  b = _mm_shuffle_epi32(b, i0 | (i1 << 2) | (i2 << 4) | (i3 << 6));
  std::memcpy(&x, &b, sizeof x);
  return x;
#else
  return __builtin_shufflevector(x, x, i0, i1, i2, i3);
#endif
}

// re * re + im * im per lane, then its square root.
inline f32x4 lanes_magnitude(f32x4 re, f32x4 im) {
  return lanes_sqrt((re * re) + (im * im));
}

// Lanes [pos re, pos im, neg re, neg im] of one quantity from the lanes
// [re, im, ...] of its three phases.
inline f32x4 pos_neg(f32x4 first, f32x4 second, f32x4 third) {
  // Per lane: ((x0 + ((re1 c1) + (im1 d1))) + ((re2 c2) + (im2 d2))) / 3.
  const f32x4 c1 = {-0.5f, s, -0.5f, -s}, d1 = {-s, -0.5f, s, -0.5f};
  const f32x4 c2 = {-0.5f, -s, -0.5f, s}, d2 = {s, -0.5f, -s, -0.5f};
  const f32x4 x0 = lanes<0, 1, 0, 1>(first);
  const f32x4 re1 = lanes<0, 0, 0, 0>(second), im1 = lanes<1, 1, 1, 1>(second);
  const f32x4 re2 = lanes<0, 0, 0, 0>(third), im2 = lanes<1, 1, 1, 1>(third);
  return ((x0 + ((re1 * c1) + (im1 * d1))) + ((re2 * c2) + (im2 * d2))) / 3.0f;
}

// Lanes 0 and 2 the magnitudes of [re, im] pairs in lanes 0, 1 and 2, 3.
inline f32x4 pair_magnitudes(f32x4 x) {
  const f32x4 sq = x * x;
  return lanes_sqrt(sq + lanes<1, 0, 3, 2>(sq));
}

inline void store4(float *at, f32x4 x) {
  std::memcpy(at, &x, sizeof x);
}

}  // namespace

bool preprocess_inputs_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                            const float *current_re, const float *current_im) {
  // The inputs are all read before any slot is written: that is the
  // general order only when no input lies in the record.
  // Three floats at a overlap the record where a - begin + 11 is below
  // the record's size + 11 (unsigned: an a below begin - 11 wraps above).
  const auto begin = reinterpret_cast<uintptr_t>(&r);
  constexpr uintptr_t reach = 3 * sizeof(float) - 1;
  const auto outside = [&](const float *p) {
    return reinterpret_cast<uintptr_t>(p) - begin + reach >= sizeof(Varnel_instance) + reach;
  };
  if (!(outside(voltage_re) && outside(voltage_im) && outside(current_re) && outside(current_im))) {
    return false;
  }
  const f32x4 vre = load3(voltage_re), vim = load3(voltage_im);
  const f32x4 ire = load3(current_re), iim = load3(current_im);
  // The 45 slots from v_re to i2_mag, each written once with its value:
  // a four-lane store writes its fourth float over the next slot, which a
  // later store rewrites.
  static_assert(offsetof(Varnel_instance, i2_mag) - offsetof(Varnel_instance, v_re) == 44 * 4,
                "the staging slots are contiguous");
  float *slots = r.v_re;
  store4(slots + 0, vre);
  store4(slots + 3, vim);
  store4(slots + 6, ire);
  store4(slots + 9, iim);
  // Pairs 12, 23, 31: phase p minus phase p + 1.
  const f32x4 dre = vre - lanes<1, 2, 0, 3>(vre);
  const f32x4 dim = vim - lanes<1, 2, 0, 3>(vim);
  store4(slots + 12, __builtin_shufflevector(dre, dim, 0, 4, 1, 5));
  store4(slots + 16, __builtin_shufflevector(dre, dim, 2, 6, 3, 7));
  store4(slots + 18, lanes_magnitude(vre, vim));
  store4(slots + 21, lanes_magnitude(ire, iim));
  store4(slots + 24, lanes_magnitude(dre, dim));

  // Phase k's [v re, v im, i re, i im].
  const f32x4 phase[3] = {__builtin_shufflevector(vre, vim, 0, 4, 0, 4),
                          __builtin_shufflevector(vre, vim, 1, 5, 1, 5),
                          __builtin_shufflevector(vre, vim, 2, 6, 2, 6)};
  const f32x4 current[3] = {__builtin_shufflevector(ire, iim, 0, 4, 0, 4),
                            __builtin_shufflevector(ire, iim, 1, 5, 1, 5),
                            __builtin_shufflevector(ire, iim, 2, 6, 2, 6)};
  const f32x4 v = pos_neg(phase[0], phase[1], phase[2]);
  const f32x4 i = pos_neg(current[0], current[1], current[2]);
  // [v0 re, v0 im, i0 re, i0 im]: ((x0 + x1) + x2) / 3.
  const f32x4 by_phase[3] = {__builtin_shufflevector(phase[0], current[0], 0, 1, 4, 5),
                             __builtin_shufflevector(phase[1], current[1], 0, 1, 4, 5),
                             __builtin_shufflevector(phase[2], current[2], 0, 1, 4, 5)};
  const f32x4 zero = ((by_phase[0] + by_phase[1]) + by_phase[2]) / 3.0f;
  const f32x4 v_mag = pair_magnitudes(v), i_mag = pair_magnitudes(i);
  const f32x4 zero_mag = pair_magnitudes(zero);
  // v1, v0, v2, i1, i0, i2: re, im, magnitude each.
  store4(slots + 27, __builtin_shufflevector(v, v_mag, 0, 1, 4, 4));
  store4(slots + 30, __builtin_shufflevector(zero, zero_mag, 0, 1, 4, 4));
  store4(slots + 33, __builtin_shufflevector(v, v_mag, 2, 3, 6, 6));
  store4(slots + 36, __builtin_shufflevector(i, i_mag, 0, 1, 4, 4));
  store4(slots + 39, __builtin_shufflevector(zero, zero_mag, 2, 3, 6, 6));
  // The last three floats end the slots: no fourth lane.
  const f32x4 last = __builtin_shufflevector(i, i_mag, 2, 3, 6, 6);
  std::memcpy(slots + 42, &last, 3 * sizeof(float));
  return true;
}

void preprocess_inputs(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                       const float *current_re, const float *current_im) {
  for (int p = 0; p < 3; ++p) {
    r.v_re[p] = voltage_re[p];
    r.v_im[p] = voltage_im[p];
    r.i_re[p] = current_re[p];
    r.i_im[p] = current_im[p];
    r.v_mag[p] = magnitude(voltage_re[p], voltage_im[p]);
    r.i_mag[p] = magnitude(current_re[p], current_im[p]);
  }

  r.v12_re = r.v_re[0] - r.v_re[1];
  r.v12_im = r.v_im[0] - r.v_im[1];
  r.v23_re = r.v_re[1] - r.v_re[2];
  r.v23_im = r.v_im[1] - r.v_im[2];
  r.v31_re = r.v_re[2] - r.v_re[0];
  r.v31_im = r.v_im[2] - r.v_im[0];
  r.v_pp_mag[0] = magnitude(r.v12_re, r.v12_im);
  r.v_pp_mag[1] = magnitude(r.v23_re, r.v23_im);
  r.v_pp_mag[2] = magnitude(r.v31_re, r.v31_im);

  const sequences v = symmetrical_components(r.v_re, r.v_im);
  const sequences i = symmetrical_components(r.i_re, r.i_im);
  r.v0_re = v.zero_re;
  r.v0_im = v.zero_im;
  r.v1_re = v.pos_re;
  r.v1_im = v.pos_im;
  r.v2_re = v.neg_re;
  r.v2_im = v.neg_im;
  r.i0_re = i.zero_re;
  r.i0_im = i.zero_im;
  r.i1_re = i.pos_re;
  r.i1_im = i.pos_im;
  r.i2_re = i.neg_re;
  r.i2_im = i.neg_im;
  r.v0_mag = magnitude(r.v0_re, r.v0_im);
  r.v1_mag = magnitude(r.v1_re, r.v1_im);
  r.v2_mag = magnitude(r.v2_re, r.v2_im);
  r.i0_mag = magnitude(r.i0_re, r.i0_im);
  r.i1_mag = magnitude(r.i1_re, r.i1_im);
  r.i2_mag = magnitude(r.i2_re, r.i2_im);
}

}  // namespace varnel
