// Selection of the phase-to-phase loops by the smallest squared loop values.
// min and max take the second operand when either is NaN.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Both steps at once for the fast path, the three loops in float lanes:
// minps and maxss are a < b ? a : b and a > b ? a : b exactly as min_f and
// max_f (the second operand for NaN and for equal values). loop_sq is not
// written between the two steps' places in the evaluation.
void phase_selection_fast(Varnel_instance &r) {
  // Lane 3 of each load is the next float in the record, never used.
  const __m128 a = _mm_loadu_ps(r.loop_sq), b = _mm_loadu_ps(r.loop_sq + 3);
  const __m128 pp = _mm_loadu_ps(r.loop_sq + 6);
  // By the integer shuffle, which needs no register copy first without VEX.
  const auto next = [](__m128 x) {
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(3, 0, 2, 1)));
  };
  const auto after = [](__m128 x) {
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), _MM_SHUFFLE(3, 1, 0, 2)));
  };
  // Lane j: e_j against e_j+1 and e_j+2 (indices mod 3); the first lane
  // that holds both is the choice, else loop 2.
  const __m128 e = _mm_min_ps(a, b);
  const unsigned earth_first = static_cast<unsigned>(
      _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(e, next(e)), _mm_cmple_ps(e, after(e)))));
  const int E = __builtin_ctz(earth_first | 4u);
  alignas(16) float e_lanes[4];
  _mm_store_ps(e_lanes, e);
  const float t_e = 2.25f * max_f(r.earth_select_floor, e_lanes[E]);
  const unsigned phase_first = static_cast<unsigned>(
      _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(pp, next(pp)), _mm_cmplt_ps(pp, after(pp)))));
  const int P = __builtin_ctz(phase_first | 4u);
  const float t_p = 2.25f * max_f(r.phase_select_floor, r.loop_sq[6 + P]);
  const unsigned above_e =
      static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(pp, _mm_set1_ps(t_e))));
  const unsigned above_p =
      static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(pp, _mm_set1_ps(t_p))));
  // The loop without the chosen earth phase is loop E + 1 (mod 3): bits
  // 2, 4, 1 for E = 0, 1, 2 in three-bit fields.
  const unsigned earth = ~above_e | (0x62u >> (3 * E));
  const unsigned phase = ~above_p | (1u << P);
  // current_present and the three results are bytes 0..2 and 3..5 of one
  // record word; bytes 6 and 7 are written back as read.
  static_assert(offsetof(Varnel_instance, phase_loop_selected) ==
                    offsetof(Varnel_instance, current_present) + 3,
                "latches and selections back to back");
  uint64_t w;
  std::memcpy(&w, r.current_present, sizeof w);
  const unsigned present =
      ~static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(w)), _mm_setzero_si128()))) &
      7u;
  const unsigned both = present & ((present >> 1) | (present << 2));  // phases j and j + 1
  const unsigned selected = earth & phase & both & 7u;
  // Bit j times 2^(7 j) lands on bit 8 j.
  const uint64_t bytes = static_cast<uint64_t>((selected * 0x204081u) & 0x010101u) << 24;
  w = (w & ~(uint64_t{0xffffff} << 24)) | bytes;
  std::memcpy(r.current_present, &w, sizeof w);
}
#else
void phase_selection_fast(Varnel_instance &r) {
  evaluation_context ctx;
  phase_selection_flags(r, ctx);
  phase_selection_combine(r, ctx);
}
#endif

}  // namespace varnel
