// The nine measuring loops: conj(V) I / |I| per loop, with earth and
// parallel-line compensation, and the six analogue outputs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/loop_map.h"
#include "core/pickup_timer_lanes.h"  // the lane types
#include "core/ports.h"
#include "core/stages.h"

#if defined(__SSE3__)
#include <pmmintrin.h>
#endif

namespace varnel {

namespace {

struct complex_f {
  float re, im;
};

// Stores loop k from its voltage and current; a loop current of exactly zero
// gives a zero factor, a NaN one a NaN factor.
void store_loop(Varnel_instance &r, int k, complex_f v, complex_f i) {
  const float s = i.re * i.re + i.im * i.im;
  const float f = s == 0.0f ? 0.0f : 1.0f / std::sqrt(s);
  const float re = (v.re * i.re + v.im * i.im) * f;
  const float im = (i.im * v.re - i.re * v.im) * f;
  r.loop_re[k] = re;
  r.loop_im[k] = im;
  r.loop_sq[k] = re * re + im * im;
}

// A ref pair and the staging slots creation points it at, real part first.
template <class In>
complex_f read_pair(const signal_ref *refs, const float &re, const float &im) {
  const float a = In::read(refs[0], re);
  return {a, In::read(refs[1], im)};
}

// The staging slots of the pair voltages 12, 23, 31.
constexpr float Varnel_instance::*pair_re[3] = {&Varnel_instance::v12_re, &Varnel_instance::v23_re,
                                                &Varnel_instance::v31_re};
constexpr float Varnel_instance::*pair_im[3] = {&Varnel_instance::v12_im, &Varnel_instance::v23_im,
                                                &Varnel_instance::v31_im};

// k0 I0, the compensation product as written: real I0re k_re - I0im k_im,
// imaginary I0re k_im + k_re I0im.
complex_f compensation(complex_f i0, float k_re, float k_im) {
  return {i0.re * k_re - i0.im * k_im, i0.re * k_im + k_re * i0.im};
}

}  // namespace

template <class In>
void compute_loop_quantities(Varnel_instance &r) {
  auto current = [&r](int k) { return read_pair<In>(r.current_refs[k], r.i_re[k], r.i_im[k]); };
  auto voltage = [&r](int k) { return read_pair<In>(r.voltage_refs[k], r.v_re[k], r.v_im[k]); };
  const complex_f i0 = read_pair<In>(r.i0_refs, r.i0_re, r.i0_im);
  const complex_f ka = compensation(i0, r.k0_a_re, r.k0_a_im);
  const complex_f p = {read_ref(r.parallel_i0_re_ref), read_ref(r.parallel_i0_im_ref)};
  const complex_f t = {(p.re * r.parallel_k_re - p.im * r.parallel_k_im) * r.parallel_scale,
                       (p.re * r.parallel_k_im + r.parallel_k_re * p.im) * r.parallel_scale};

  for (int k = 0; k < 3; ++k) {
    const complex_f ik = current(k);
    store_loop(r, L1E + k, voltage(k), {(ik.re + ka.re) - t.re, (ik.im + ka.im) - t.im});
  }

  // Read again: an I0 ref may point at a loop value just written above.
  const complex_f i0b = read_pair<In>(r.i0_refs, r.i0_re, r.i0_im);
  const complex_f kb = compensation(i0b, r.k0_b_re, r.k0_b_im);
  for (int k = 0; k < 3; ++k) {
    const complex_f ik = current(k);
    store_loop(r, L1EB + k, voltage(k), {ik.re + kb.re, ik.im + kb.im});
  }

  // Phase-to-phase loops take their voltages through the pair refs.
  for (int k = 0; k < 3; ++k) {
    const complex_f ia = current(k);
    const complex_f ib = current((k + 1) % 3);
    store_loop(r, L12 + k, read_pair<In>(r.pp_voltage_refs[k], r.*pair_re[k], r.*pair_im[k]),
               {ia.re - ib.re, ia.im - ib.im});
  }

  // An output ref may point into the record, so each value is read after the
  // previous output was written.
  write_ref(r.analog_out[0], r.loop_re[L1E] / r.impedance_scale);
  write_ref(r.analog_out[1], r.loop_im[L1E] / r.impedance_scale);
  write_ref(r.analog_out[2], r.loop_re[L2E] / r.impedance_scale);
  write_ref(r.analog_out[3], r.loop_im[L2E] / r.impedance_scale);
  write_ref(r.analog_out[4], r.loop_re[L12] / r.impedance_scale);
  write_ref(r.analog_out[5], r.loop_im[L12] / r.impedance_scale);
}

namespace {

// Three floats of v at p; with Whole, all four, lane 3 landing on the
// next group's first loop, which that group's stores then overwrite.
template <bool Whole>
inline void store3(float *p, f32x4 v) {
#if defined(__SSE2__)
  if constexpr (Whole) {
    std::memcpy(p, &v, sizeof v);
  } else {
    __m128 x;
    std::memcpy(&x, &v, sizeof x);
    _mm_storel_pi(reinterpret_cast<__m64 *>(p), x);
    _mm_store_ss(p + 2, _mm_movehl_ps(x, x));
  }
#else
  std::memcpy(p, &v, 3 * sizeof(float));
#endif
}

// store_loop on three loops k..k+2 at once (lane 3 is padding), each lane
// the same operations in the same order; sqrt and the quotient are
// correctly rounded in lanes as in scalars. Whole: groups stored in order
// L1E, L1EB, L12, so that lane 3 is overwritten.
template <bool Whole>
void store_loops(Varnel_instance &r, int k, f32x4 v_re, f32x4 v_im, f32x4 i_re, f32x4 i_im) {
  const f32x4 s = i_re * i_re + i_im * i_im;
#if defined(__SSE2__)
  const f32x4 root = _mm_sqrt_ps(s);
#else
  const f32x4 root = {std::sqrt(s[0]), std::sqrt(s[1]), std::sqrt(s[2]), std::sqrt(s[3])};
#endif
  const f32x4 quotient = splat(1.0f) / root;
  const i32x4 zero = s == f32x4{};
  i32x4 q;
  std::memcpy(&q, &quotient, sizeof q);
  q &= ~zero;
  f32x4 f;
  std::memcpy(&f, &q, sizeof f);
  const f32x4 re = (v_re * i_re + v_im * i_im) * f;
  const f32x4 im = (i_im * v_re - i_re * v_im) * f;
  const f32x4 sq = re * re + im * im;
  store3<Whole>(&r.loop_re[k], re);
  store3<Whole>(&r.loop_im[k], im);
  store3<Whole>(&r.loop_sq[k], sq);
}

#if defined(__AVX2__)
inline __m256 both_halves(f32x4 lo, f32x4 hi) {
  __m128 a, b;
  std::memcpy(&a, &lo, sizeof a);
  std::memcpy(&b, &hi, sizeof b);
  return _mm256_set_m128(b, a);
}

// store_loops on L1E..L3E (lanes 0..2) and L1EB..L3EB (lanes 4..6) at
// once, each lane the same operations in the same order. The six values
// are stored as eight floats from L1E; the L12 group overwrites the last
// two.
void store_earth_loops(Varnel_instance &r, __m256 v_re, __m256 v_im, __m256 i_re, __m256 i_im) {
  const __m256 s = _mm256_add_ps(_mm256_mul_ps(i_re, i_re), _mm256_mul_ps(i_im, i_im));
  const __m256 quotient = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(s));
  const __m256 f = _mm256_andnot_ps(_mm256_cmp_ps(s, _mm256_setzero_ps(), _CMP_EQ_OQ), quotient);
  const __m256 re =
      _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(v_re, i_re), _mm256_mul_ps(v_im, i_im)), f);
  const __m256 im =
      _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(i_im, v_re), _mm256_mul_ps(i_re, v_im)), f);
  const __m256 sq = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
  const __m256i six = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  _mm256_storeu_ps(&r.loop_re[L1E], _mm256_permutevar8x32_ps(re, six));
  _mm256_storeu_ps(&r.loop_im[L1E], _mm256_permutevar8x32_ps(im, six));
  _mm256_storeu_ps(&r.loop_sq[L1E], _mm256_permutevar8x32_ps(sq, six));
}
#endif

}  // namespace

void compute_loop_quantities_fast(Varnel_instance &r) {
  // Creation's refs: every read is its staging slot, so nothing written here
  // is read back before the outputs.
  // Both compensations in four lanes, [ka re, ka im, kb re, kb im]: I0re k
  // and I0im k swapped, the first of each pair subtracted; a subtraction is
  // the addition of the negated product, bit for bit.
  static_assert(offsetof(Varnel_instance, k0_b_im) == offsetof(Varnel_instance, k0_a_re) + 12,
                "the k0 factors in four floats");
  f32x4 k0;
  std::memcpy(&k0, &r.k0_a_re, sizeof k0);
  const f32x4 by_re = splat(r.i0_re) * k0;
  const f32x4 by_im = splat(r.i0_im) * __builtin_shufflevector(k0, k0, 1, 0, 3, 2);
#if defined(__SSE3__)
  const f32x4 k = _mm_addsub_ps(by_re, by_im);
#else
  i32x4 flip;
  std::memcpy(&flip, &by_im, sizeof flip);
  flip ^= i32x4{INT32_MIN, 0, INT32_MIN, 0};
  f32x4 negated;
  std::memcpy(&negated, &flip, sizeof negated);
  const f32x4 k = by_re + negated;
#endif
  const complex_f p = {read_ref(r.parallel_i0_re_ref), read_ref(r.parallel_i0_im_ref)};
  const complex_f t = {(p.re * r.parallel_k_re - p.im * r.parallel_k_im) * r.parallel_scale,
                       (p.re * r.parallel_k_im + r.parallel_k_re * p.im) * r.parallel_scale};

  const f32x4 i_re = load3(r.i_re), i_im = load3(r.i_im);
  const f32x4 v_re = load3(r.v_re), v_im = load3(r.v_im);
  static_assert(L1EB == L1E + 3 && L12 == L1EB + 3, "groups of three loops in order");
#if defined(__AVX2__)
  {
    // Lanes 0..3 (i + ka) - t, lanes 4..7 i + kb: the subtraction's lanes
    // 4..7 are dropped by the blend.
    const __m256 kk = _mm256_castps128_ps256(k);
    const __m256 sum_re =
        _mm256_add_ps(both_halves(i_re, i_re),
                      _mm256_permutevar8x32_ps(kk, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2)));
    const __m256 sum_im =
        _mm256_add_ps(both_halves(i_im, i_im),
                      _mm256_permutevar8x32_ps(kk, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3)));
    const __m256 e_re = _mm256_blend_ps(_mm256_sub_ps(sum_re, _mm256_set1_ps(t.re)), sum_re, 0xf0);
    const __m256 e_im = _mm256_blend_ps(_mm256_sub_ps(sum_im, _mm256_set1_ps(t.im)), sum_im, 0xf0);
    store_earth_loops(r, both_halves(v_re, v_re), both_halves(v_im, v_im), e_re, e_im);
  }
#else
  store_loops<true>(r, L1E, v_re, v_im,
                    (i_re + __builtin_shufflevector(k, k, 0, 0, 0, 0)) - splat(t.re),
                    (i_im + __builtin_shufflevector(k, k, 1, 1, 1, 1)) - splat(t.im));
  store_loops<true>(r, L1EB, v_re, v_im, i_re + __builtin_shufflevector(k, k, 2, 2, 2, 2),
                    i_im + __builtin_shufflevector(k, k, 3, 3, 3, 3));
#endif
  const f32x4 next_re = __builtin_shufflevector(i_re, i_re, 1, 2, 0, 3);
  const f32x4 next_im = __builtin_shufflevector(i_im, i_im, 1, 2, 0, 3);
  // Pairs 12 and 23, then 31 and two zero lanes; re and im interleaved.
  f32x4 pairs_12_23;
  std::memcpy(&pairs_12_23, &r.v12_re, sizeof pairs_12_23);
  static_assert(offsetof(Varnel_instance, v23_im) == offsetof(Varnel_instance, v12_re) + 12,
                "pairs 12 and 23 in four floats");
  const f32x4 pair_31 = {r.v31_re, r.v31_im, 0.0f, 0.0f};
  const f32x4 pair_v_re = __builtin_shufflevector(pairs_12_23, pair_31, 0, 2, 4, 6);
  const f32x4 pair_v_im = __builtin_shufflevector(pairs_12_23, pair_31, 1, 3, 5, 7);
  store_loops<false>(r, L12, pair_v_re, pair_v_im, i_re - next_re, i_im - next_im);

  write_ref(r.analog_out[0], r.loop_re[L1E] / r.impedance_scale);
  write_ref(r.analog_out[1], r.loop_im[L1E] / r.impedance_scale);
  write_ref(r.analog_out[2], r.loop_re[L2E] / r.impedance_scale);
  write_ref(r.analog_out[3], r.loop_im[L2E] / r.impedance_scale);
  write_ref(r.analog_out[4], r.loop_re[L12] / r.impedance_scale);
  write_ref(r.analog_out[5], r.loop_im[L12] / r.impedance_scale);
}

template void compute_loop_quantities<through_refs>(Varnel_instance &);
template void compute_loop_quantities<from_staging>(Varnel_instance &);

}  // namespace varnel
