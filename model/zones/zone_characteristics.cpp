// The six zones' circle or quadrilateral characteristics and their timers.
//
// No position reads what another writes. The three earth positions of a
// zone measure three consecutive loops against the same half of the zone's
// settings, and so do its three phase positions: each such triple is one
// group of four float lanes (the fourth lane is padding), with the settings
// broadcast. Every lane performs exactly the operations of one position, in
// the order written for it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/loop_map.h"
#include "core/pickup_timer_lanes.h"
#include "core/stages.h"

namespace varnel {

namespace {

inline f32x4 broadcast(float x) {
  return f32x4{x, x, x, x};
}
inline i32x4 mask(bool b) {
  return i32x4{} - static_cast<int32_t>(b);
}
inline f32x4 load(const float *p) {
  f32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline i32x4 select(i32x4 m, i32x4 a, i32x4 b) {
  return (m & a) | (~m & b);
}
inline f32x4 square(f32x4 d) {
  return d * d;
}
// Evaluations a zone must pick before it operates: the short count for the
// short-count zone and every directional zone, each longer with long timing.
constexpr int16_t zone_steps = 10;
constexpr int16_t zone_steps_long = 20;
constexpr int16_t zone_steps_short = 5;
constexpr int16_t zone_steps_short_long = 15;

int16_t zone_limit(const Varnel_instance &r, int z, bool long_timing) {
  const bool short_count = z == r.short_count_zone || r.zone_direction_mode[z] != 0;
  if (short_count) return long_timing ? zone_steps_short_long : zone_steps_short;
  return long_timing ? zone_steps_long : zone_steps;
}

// The loop values of three consecutive loops, padded to four lanes.
struct loop_lanes {
  f32x4 R, X, ax, xl, xt;
};

struct decision {
  i32x4 pick, reset;
};

// Inlined into both deciders: a call passes the lanes through memory.
[[gnu::always_inline]] inline decision circle(const float *S, const loop_lanes &q, i32x4 released) {
  const f32x4 distance = square(q.R - broadcast(S[r_reach])) + square(q.X - broadcast(S[x_reach]));
  const f32x4 distance_drop =
      square(q.R - broadcast(S[r_reach_drop])) + square(q.X - broadcast(S[x_reach_drop]));
  return {(broadcast(S[radius_sq]) > distance) & released,
          (distance_drop > broadcast(S[radius_sq_drop])) | ~released};
}

// extra: the tilted line of the earth positions of zones 0 and 1, limits kp
// (pick) and kd (drop).
[[gnu::always_inline]] inline decision quadrilateral(const float *S, const loop_lanes &q,
                                                     i32x4 released, i32x4 counting_ok, i32x4 extra,
                                                     float kp, float kd) {
  const f32x4 rt = broadcast(S[r_reach_tan]), rr = broadcast(S[r_reach]);
  const f32x4 rtd = broadcast(S[r_reach_tan_drop]), rrd = broadcast(S[r_reach_drop]);
  // The upper half for X >= 0, the lower one for X < 0 and a NaN X.
  const i32x4 upper = q.X >= f32x4{};
  const i32x4 bounds = select(upper, (q.xl > -rt) & (q.R > -rr), (rt > q.xl) & (rr > q.R));
  const i32x4 outside = select(upper, (-rtd > q.xl) | (-rrd > q.R), (q.xl > rtd) | (q.R > rrd));
  const i32x4 extra_pick = ~extra | (broadcast(kp) > q.xt);
  const i32x4 extra_reset = extra & (q.xt > broadcast(kd));
  return {bounds & extra_pick & released & (broadcast(S[x_reach]) > q.ax) & counting_ok,
          outside | ~released | extra_reset | (q.ax > broadcast(S[x_reach_drop])) | ~counting_ok};
}

// The fast path's shapes, generic over the lane width: F float lanes, I
// their masks. The settings come as lanes already (e[entry]); release and
// the no-current count are applied later as bits.
template <class F>
struct shape_settings {
  F e[8];
};
// R and xl also with their signs flipped where X >= 0 (flipped_loops).
template <class F>
struct shape_loops {
  F R, X, ax, xl, xt, R_flip, xl_flip;
};
template <class I>
struct shape_decision {
  I pick, reset;
};

template <class F, class I>
[[gnu::always_inline]] inline F flip_signs(F x, I flip) {
  I b;
  std::memcpy(&b, &x, sizeof b);
  b ^= flip;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// The upper half of a quadrilateral for X >= 0, the lower one for X < 0 and
// a NaN X. The upper half's tests, a > -b, are the lower half's on negated
// operands, b > -a: negation is exact and a comparison sees it on either
// side, NaN included, so flipping the signs of xl and R in the upper lanes
// gives both halves' results from one set of comparisons.
template <class F, class I>
[[gnu::always_inline]] inline shape_loops<F> flipped_loops(F R, F X, F ax, F xl, F xt) {
  const I flip = (X >= F{}) & INT32_MIN;
  return {R, X, ax, xl, xt, flip_signs(R, flip), flip_signs(xl, flip)};
}

template <class F, class I>
[[gnu::always_inline]] inline shape_decision<I> circle_lanes(const shape_settings<F> &zs,
                                                             const shape_loops<F> &q) {
  const F dr = q.R - zs.e[r_reach], dx = q.X - zs.e[x_reach];
  const F dr_drop = q.R - zs.e[r_reach_drop], dx_drop = q.X - zs.e[x_reach_drop];
  const F distance = (dr * dr) + (dx * dx);
  const F distance_drop = (dr_drop * dr_drop) + (dx_drop * dx_drop);
  return {zs.e[radius_sq] > distance, distance_drop > zs.e[radius_sq_drop]};
}

// extra: the lanes of the tilted line, limits kp (pick) and kd (drop).
template <class F, class I>
[[gnu::always_inline]] inline shape_decision<I> quadrilateral_lanes(const shape_settings<F> &zs,
                                                                    const shape_loops<F> &q,
                                                                    I extra, F kp, F kd) {
  const F xl = q.xl_flip, R = q.R_flip;
  const I bounds = (zs.e[r_reach_tan] > xl) & (zs.e[r_reach] > R);
  const I outside = (xl > zs.e[r_reach_tan_drop]) | (R > zs.e[r_reach_drop]);
  const I extra_pick = ~extra | (kp > q.xt);
  const I extra_reset = extra & (q.xt > kd);
  return {bounds & extra_pick & (zs.e[x_reach] > q.ax),
          outside | extra_reset | (q.ax > zs.e[x_reach_drop])};
}

// Loop values by slot, three slots of padding so that any three
// consecutive slots load as four lanes.
struct zone_loop_values {
  float R[12] = {}, X[12] = {}, ax[12] = {}, xl[12] = {}, xt[12] = {};
};

// Stage: the derived loop values, stored in the record and kept for the
// characteristics.
void stage_loop_values(Varnel_instance &r, zone_loop_values &v) {
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    v.R[k] = r.loop_re[k];
    v.X[k] = r.loop_im[k];
    v.ax[k] = std::fabs(v.X[k]);
    v.xl[k] = v.X[k] - (r.tan_angle * v.R[k]);
  }
  for (int k = 0; k < 3; ++k) v.xt[k] = v.X[k] + (r.tan_85deg * v.R[k]);
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    r.loop_re_abs[k] = std::fabs(v.R[k]);
    r.loop_im_abs[k] = v.ax[k];
    r.line_axis_offset[k] = v.xl[k];
  }
  for (int k = 0; k < 3; ++k) r.tilt_axis_offset[k] = v.xt[k];
}

#if !defined(__SSE2__)
// The same values for the fast path, three groups of four loops (the lanes
// from 9 on are dropped by every reader), |x| by clearing the sign bit as
// fabs does.
void stage_loop_values_fast(Varnel_instance &r, zone_loop_values &v) {
  // Twelve floats from loop_re and from loop_im stay inside the record.
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  const f32x4 t = splat(r.tan_angle), t85 = splat(r.tan_85deg);
  float re_abs[12];
  for (int g = 0; g < 3; ++g) {
    f32x4 R, X;
    std::memcpy(&R, base + offsetof(Varnel_instance, loop_re) + 16 * g, sizeof R);
    std::memcpy(&X, base + offsetof(Varnel_instance, loop_im) + 16 * g, sizeof X);
    const f32x4 ax = lane_abs(X), xl = X - (t * R), xt = X + (t85 * R), ra = lane_abs(R);
    std::memcpy(v.R + 4 * g, &R, sizeof R);
    std::memcpy(v.X + 4 * g, &X, sizeof X);
    std::memcpy(v.ax + 4 * g, &ax, sizeof ax);
    std::memcpy(v.xl + 4 * g, &xl, sizeof xl);
    std::memcpy(v.xt + 4 * g, &xt, sizeof xt);
    std::memcpy(re_abs + 4 * g, &ra, sizeof ra);
  }
  std::memcpy(r.loop_re_abs, re_abs, sizeof r.loop_re_abs);
  std::memcpy(r.loop_im_abs, v.ax, sizeof r.loop_im_abs);
  std::memcpy(r.line_axis_offset, v.xl, sizeof r.line_axis_offset);
  std::memcpy(r.tilt_axis_offset, v.xt, sizeof r.tilt_axis_offset);
}
#endif

// Decide: every position's characteristic, then the zone timers. Writes
// zone_operate, zone_count and zone_pick.
void decide_zones(Varnel_instance &r, const zone_loop_values &v, bool long_timing) {
  // current_present and phase_loop_selected lie back to back: one release
  // byte per position.
  const i32x4 released[2] = {
      i32x4{r.current_present[0], r.current_present[1], r.current_present[2], 0} != 0,
      i32x4{r.phase_loop_selected[0], r.phase_loop_selected[1], r.phase_loop_selected[2], 0} != 0};
  const i32x4 counting_ok = mask(r.no_current_countdown == 0);

  // Group 2 z + h: the earth (h = 0) or phase positions of zone z.
  decision masks[2 * VARNEL_ZONES];
  timer_inputs<VARNEL_ZONES * VARNEL_POSITIONS> timers;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const bool is_circle = r.zone_circle[z] != 0;
    const float kp = z == 0 ? r.zone0_extra_limit : r.zone1_extra_limit;
    const float kd = z == 0 ? r.zone0_extra_limit_drop : r.zone1_extra_limit_drop;
    for (int h = 0; h < 2; ++h) {
      const int slot = measured_slot[z][3 * h];
      const loop_lanes q = {load(v.R + slot), load(v.X + slot), load(v.ax + slot),
                            load(v.xl + slot), load(v.xt + slot)};
      const float *S = &r.zone_settings[z][8 * h];
      const decision d =
          is_circle ? circle(S, q, released[h])
                    : quadrilateral(S, q, released[h], counting_ok, mask(h == 0 && z < 2), kp, kd);
      masks[2 * z + h] = d;
    }
    const int16_t limit = zone_limit(r, z, long_timing);
    for (int p = 0; p < VARNEL_POSITIONS; ++p) timers.limit[VARNEL_POSITIONS * z + p] = limit;
  }
  for (int g = 0; g < 2 * VARNEL_ZONES; ++g) {
    for (int j = 0; j < 3; ++j) {
      timers.pick[3 * g + j] = masks[g].pick[j] & 1;
      timers.reset[3 * g + j] = masks[g].reset[j] & 1;
    }
  }
  pickup_timer_lanes(&r.zone_operate[0][0], &r.zone_count[0][0], timers);

  // Stored even when reset won: the sector timers are gated by it next time.
  std::memcpy(r.zone_pick, timers.pick, VARNEL_ZONES * VARNEL_POSITIONS);
}

// Lane helpers of the width zone_timer_lanes runs at.
#if defined(__AVX2__)
inline void widen_into(i16x16 &v, const uint8_t *bytes) {
  v = widen16(bytes);
}
inline void narrow_from(uint8_t *bytes, i16x16 v) {
  store_narrow16(bytes, v);
}
inline void bits_into(i16x16 &v, uint64_t bits) {
  v = bit_lanes16(bits);
}
inline void clear_bits_into(i16x16 &v, uint64_t bits) {
  v = bit_clear_lanes16(bits);
}
#else
inline void widen_into(i16x8 &v, const uint8_t *bytes) {
  v = widen(bytes);
}
inline void narrow_from(uint8_t *bytes, i16x8 v) {
  store_narrow(bytes, v);
}
// Eight bits as eight 16-bit lanes, all ones where the bit is set, by one
// load from the 256 patterns (4 KiB): the broadcast and comparison take six
// instructions on SSE2, and the zone timers expand four masks per group.
struct lane_pattern_table {
  alignas(16) int16_t lanes[256][8];
};
constexpr lane_pattern_table lane_patterns() {
  lane_pattern_table t{};
  for (int b = 0; b < 256; ++b) {
    for (int j = 0; j < 8; ++j) t.lanes[b][j] = static_cast<int16_t>((b >> j & 1) != 0 ? -1 : 0);
  }
  return t;
}
constexpr lane_pattern_table lane_pattern = lane_patterns();
inline void bits_into(i16x8 &v, uint64_t bits) {
  std::memcpy(&v, lane_pattern.lanes[bits & 0xffu], sizeof v);
}
inline void clear_bits_into(i16x8 &v, uint64_t bits) {
  std::memcpy(&v, lane_pattern.lanes[~bits & 0xffu], sizeof v);
}
#endif

// The 36 zone timers by bit 6 z + p, in groups of W lanes in place, then the
// last W from their values before any store: lanes both cover are the same
// function of the same values. zone_pick and the gated zone_result are
// stored from the same lanes.
template <class V>
[[gnu::always_inline]] inline void zone_timer_lanes(Varnel_instance &r, uint64_t pick,
                                                    uint64_t reset, uint64_t short_lanes,
                                                    uint64_t allowed, bool long_timing) {
  constexpr int n = VARNEL_ZONES * VARNEL_POSITIONS;
  constexpr int width = static_cast<int>(sizeof(V) / sizeof(int16_t));
  constexpr int tail = n - width;
  const V zero = {}, one = zero + 1;
  const int16_t full = long_timing ? zone_steps_long : zone_steps;
  const int16_t brief = long_timing ? zone_steps_short_long : zone_steps_short;
  const V limit_full = zero + full, limit_short = zero + brief;
  int16_t *counters = &r.zone_count[0][0];
  uint8_t *flags = &r.zone_operate[0][0];
  V tail_c, tail_f;
  std::memcpy(&tail_c, counters + tail, sizeof tail_c);
  widen_into(tail_f, flags + tail);
#pragma GCC unroll 5
  for (int i = 0; i < n; i += width) {
    const int at = i < tail ? i : tail;
    V c = tail_c, f = tail_f;
    if (i < tail) {
      std::memcpy(&c, counters + at, sizeof c);
      widen_into(f, flags + at);
    }
    const unsigned shift = static_cast<unsigned>(at);
    V picked, is_short, kept, gate;
    bits_into(picked, pick >> shift);
    bits_into(is_short, short_lanes >> shift);
    clear_bits_into(kept, reset >> shift);
    bits_into(gate, allowed >> shift);
    const V limit = limit_full + (is_short & (limit_short - limit_full));
    timer_lanes_step(c, f, picked, kept, limit);
    std::memcpy(counters + at, &c, sizeof c);
    narrow_from(flags + at, f);
    // Stored even when reset won: the sector timers are gated by it next time.
    narrow_from(&r.zone_pick[0][0] + at, picked & one);
    narrow_from(&r.zone_result[0][0] + at, (f != zero) & gate & one);
  }
}

#if defined(__AVX2__)
// The zone timers in sixteen lanes: groups at timers 0, 16 and 20, the
// last from its values before any store (lanes both cover are the same
// function of the same values). Each group's lane masks come from two
// interleaved words by one byte shuffle (the sector timers' tables).
constexpr int zone_timers = VARNEL_ZONES * VARNEL_POSITIONS;
static_assert(wide_group_table<zone_timers>::groups == 3 && wide_groups<zone_timers>.fits,
              "two groups, then the last sixteen");
inline void word_masks(__m256i words, int g, __m256i &first, __m256i &second) {
  const wide_group_constants &k = wide_groups<zone_timers>.group[g];
  const __m256i x =
      _mm256_shuffle_epi8(words, _mm256_load_si256(reinterpret_cast<const __m256i *>(k.shuffle)));
  const __m256i fw = _mm256_load_si256(reinterpret_cast<const __m256i *>(k.pick));
  const __m256i sw = _mm256_load_si256(reinterpret_cast<const __m256i *>(k.reset));
  first = _mm256_cmpeq_epi16(_mm256_and_si256(x, fw), fw);
  second = _mm256_cmpeq_epi16(_mm256_and_si256(x, sw), sw);
}

struct zone_wide_masks {
  __m256i picked, set, cleared, gate;
};
// One group's counters stepped and stored, and the masks its flag bytes
// need; the flag's rules as timer_lanes_step.
inline zone_wide_masks zone_wide_step(int16_t *counters, __m256i c, int g, int at,
                                      __m256i pick_reset, __m256i short_gate, __m256i limit_full,
                                      __m256i limit_step) {
  zone_wide_masks m;
  __m256i reset, is_short;
  word_masks(pick_reset, g, m.picked, reset);
  word_masks(short_gate, g, is_short, m.gate);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i limit = _mm256_add_epi16(limit_full, _mm256_and_si256(is_short, limit_step));
  const __m256i up = _mm256_and_si256(m.picked, _mm256_cmpgt_epi16(limit, c));
  const __m256i down = _mm256_andnot_si256(m.picked, _mm256_cmpgt_epi16(c, zero));
  c = _mm256_add_epi16(_mm256_sub_epi16(c, up), down);  // a mask is -1
  m.set = _mm256_andnot_si256(_mm256_cmpgt_epi16(limit, c), m.picked);
  m.cleared = _mm256_or_si256(_mm256_andnot_si256(m.picked, _mm256_cmpeq_epi16(c, zero)), reset);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(counters + at), _mm256_andnot_si256(reset, c));
  return m;
}

inline void zone_timers_avx2(Varnel_instance &r, uint64_t pick, uint64_t reset,
                             uint64_t short_lanes, uint64_t allowed, bool long_timing) {
  constexpr int tail = zone_timers - 16;
  const int16_t full = long_timing ? zone_steps_long : zone_steps;
  const int16_t brief = long_timing ? zone_steps_short_long : zone_steps_short;
  const __m256i limit_full = _mm256_set1_epi16(full);
  const __m256i limit_step = _mm256_set1_epi16(static_cast<int16_t>(brief - full));
  const __m256i pick_reset = _mm256_broadcastsi128_si256(pick_reset_words(pick, reset));
  const __m256i short_gate = _mm256_broadcastsi128_si256(pick_reset_words(short_lanes, allowed));
  int16_t *counters = &r.zone_count[0][0];
  uint8_t *flags = &r.zone_operate[0][0];
  uint8_t *picks = &r.zone_pick[0][0];
  uint8_t *results = &r.zone_result[0][0];
  const __m256i one = _mm256_set1_epi8(1);
  const auto bytes = [](__m256i a, __m256i b) {
    // Packs work per 128-bit half: lanes back in order by one permute.
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xd8);
  };
  const auto flag_bytes = [](__m256i f, __m256i set, __m256i cleared) {
    // A set byte is -1: the flag's 1 as 0 - set.
    return _mm256_andnot_si256(cleared, _mm256_sub_epi8(_mm256_andnot_si256(set, f), set));
  };
  const __m256i tail_c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counters + tail));
  const __m128i tail_f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(flags + tail));
  {
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counters));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counters + 16));
    const zone_wide_masks a =
        zone_wide_step(counters, c0, 0, 0, pick_reset, short_gate, limit_full, limit_step);
    const zone_wide_masks b =
        zone_wide_step(counters, c1, 1, 16, pick_reset, short_gate, limit_full, limit_step);
    auto *f_at = reinterpret_cast<__m256i *>(flags);
    const __m256i f =
        flag_bytes(_mm256_loadu_si256(f_at), bytes(a.set, b.set), bytes(a.cleared, b.cleared));
    _mm256_storeu_si256(f_at, f);
    // Stored even when reset won: the sector timers are gated by it next time.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(picks),
                        _mm256_and_si256(bytes(a.picked, b.picked), one));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(results),
        _mm256_and_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(f, _mm256_setzero_si256()),
                                             bytes(a.gate, b.gate)),
                         one));
  }
  const zone_wide_masks t =
      zone_wide_step(counters, tail_c, 2, tail, pick_reset, short_gate, limit_full, limit_step);
  const auto half_bytes = [](__m256i x) {
    return _mm_packs_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  };
  const __m128i f = _mm_andnot_si128(
      half_bytes(t.cleared),
      _mm_sub_epi8(_mm_andnot_si128(half_bytes(t.set), tail_f), half_bytes(t.set)));
  const __m128i one16 = _mm_set1_epi8(1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(flags + tail), f);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(picks + tail),
                   _mm_and_si128(half_bytes(t.picked), one16));
  _mm_storeu_si128(
      reinterpret_cast<__m128i *>(results + tail),
      _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(f, _mm_setzero_si128()), half_bytes(t.gate)),
                    one16));
}
#endif

#if defined(__SSE2__) && !defined(__AVX2__)
// One group of eight zone timers at bit `at`: the counters stepped and
// stored, and the masks the flags need. The flag's rules as
// timer_lanes_step, written for bytes: a set flag is 0 - set, then
// cleared where the counter ran out or reset won.
struct zone_group_masks {
  __m128i picked, set, cleared;
};
inline zone_group_masks zone_group_step(int16_t *counters, i16x8 c, int at, uint64_t pick,
                                        uint64_t reset, uint64_t short_lanes, i16x8 limit_full,
                                        i16x8 limit_step) {
  const unsigned shift = static_cast<unsigned>(at);
  i16x8 picked, reset_lanes, is_short;
  bits_into(picked, pick >> shift);
  bits_into(reset_lanes, reset >> shift);
  bits_into(is_short, short_lanes >> shift);
  const i16x8 zero = {};
  const i16x8 limit = limit_full + (is_short & limit_step);
  const i16x8 up = picked & (c < limit);
  const i16x8 down = ~picked & (c > zero);
  c = c - up + down;  // a mask is -1
  const i16x8 set = picked & ~(c < limit);
  const i16x8 cleared = (~picked & (c == zero)) | reset_lanes;
  c &= ~reset_lanes;
  std::memcpy(counters + at, &c, sizeof c);
  zone_group_masks m;
  std::memcpy(&m.picked, &picked, sizeof m.picked);
  std::memcpy(&m.set, &set, sizeof m.set);
  std::memcpy(&m.cleared, &cleared, sizeof m.cleared);
  return m;
}

// The flag bytes from their old values and the packed masks: 1 where set,
// 0 where cleared, the old byte elsewhere.
inline __m128i zone_flag_bytes(__m128i f, __m128i set, __m128i cleared) {
  return _mm_andnot_si128(cleared, _mm_sub_epi8(_mm_andnot_si128(set, f), set));
}

// The 36 zone timers by bit 6 z + p, two groups of eight at a time with
// their flags, picks and results as sixteen bytes, then the last eight
// from their values before any store: lanes both cover are the same
// function of the same values.
inline void zone_timers_sse(Varnel_instance &r, uint64_t pick, uint64_t reset, uint64_t short_lanes,
                            uint64_t allowed, bool long_timing) {
  constexpr int n = VARNEL_ZONES * VARNEL_POSITIONS;
  constexpr int tail = n - 8;
  static_assert(tail >= 16 && tail < 32, "two pairs of groups, then the last eight");
  const int16_t full = long_timing ? zone_steps_long : zone_steps;
  const int16_t brief = long_timing ? zone_steps_short_long : zone_steps_short;
  const i16x8 limit_full = i16x8{} + full,
              limit_step = i16x8{} + static_cast<int16_t>(brief - full);
  int16_t *counters = &r.zone_count[0][0];
  uint8_t *flags = &r.zone_operate[0][0];
  uint8_t *picks = &r.zone_pick[0][0];
  uint8_t *results = &r.zone_result[0][0];
  const __m128i one = _mm_set1_epi8(1);
  i16x8 tail_c;
  std::memcpy(&tail_c, counters + tail, sizeof tail_c);
  const __m128i tail_f = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(flags + tail));
#pragma GCC unroll 2
  for (int at = 0; at < 32; at += 16) {
    i16x8 c0, c1;
    std::memcpy(&c0, counters + at, sizeof c0);
    std::memcpy(&c1, counters + at + 8, sizeof c1);
    const zone_group_masks a =
        zone_group_step(counters, c0, at, pick, reset, short_lanes, limit_full, limit_step);
    const zone_group_masks b =
        zone_group_step(counters, c1, at + 8, pick, reset, short_lanes, limit_full, limit_step);
    __m128i *f_at = reinterpret_cast<__m128i *>(flags + at);
    const __m128i f = zone_flag_bytes(_mm_loadu_si128(f_at), _mm_packs_epi16(a.set, b.set),
                                      _mm_packs_epi16(a.cleared, b.cleared));
    _mm_storeu_si128(f_at, f);
    // Stored even when reset won: the sector timers are gated by it next time.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(picks + at),
                     _mm_and_si128(_mm_packs_epi16(a.picked, b.picked), one));
    const u8x16 gate = bit_bytes(static_cast<unsigned>(allowed >> at));
    __m128i g;
    std::memcpy(&g, &gate, sizeof g);
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(results + at),
        _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(f, _mm_setzero_si128()), g), one));
  }
  const zone_group_masks t =
      zone_group_step(counters, tail_c, tail, pick, reset, short_lanes, limit_full, limit_step);
  const __m128i f =
      zone_flag_bytes(tail_f, _mm_packs_epi16(t.set, t.set), _mm_packs_epi16(t.cleared, t.cleared));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(flags + tail), f);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(picks + tail),
                   _mm_and_si128(_mm_packs_epi16(t.picked, t.picked), one));
  const u8x16 gate = bit_bytes(static_cast<unsigned>(allowed >> tail));
  __m128i g;
  std::memcpy(&g, &gate, sizeof g);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(results + tail),
                   _mm_and_si128(_mm_andnot_si128(_mm_cmpeq_epi8(f, _mm_setzero_si128()), g), one));
}
#endif

#if !defined(__AVX2__)
// One half of a zone's settings as lanes, entry e in every lane: two loads
// and a shuffle per entry. The shuffle is the integer one, which writes a
// register of its own, where the float one would need a copy first.
template <int e>
inline f32x4 entry_lanes(f32x4 x) {
#if defined(__SSE2__)
  __m128i b;
  std::memcpy(&b, &x, sizeof b);
  b = _mm_shuffle_epi32(b, e * 0x55);
  std::memcpy(&x, &b, sizeof x);
  return x;
#else
  return __builtin_shufflevector(x, x, e, e, e, e);
#endif
}
inline shape_settings<f32x4> half_settings(const float *S) {
  f32x4 lo, hi;
  std::memcpy(&lo, S, sizeof lo);
  std::memcpy(&hi, S + 4, sizeof hi);
  return {{entry_lanes<0>(lo), entry_lanes<1>(lo), entry_lanes<2>(lo), entry_lanes<3>(lo),
           entry_lanes<0>(hi), entry_lanes<1>(hi), entry_lanes<2>(hi), entry_lanes<3>(hi)}};
}
#endif

// The rows' positions measure slots 0 to 2 and 6 to 8 (zones 0 and 1) and
// slots 3 to 8 (zones 2 to 5), as the shifts of the area rows assume.
constexpr bool rows_measure_slots() {
  for (int p = 0; p < VARNEL_POSITIONS; ++p) {
    if (measured_slot[0][p] != (p < 3 ? p : p + 3) || measured_slot[2][p] != p + 3) return false;
  }
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    for (int p = 0; p < VARNEL_POSITIONS; ++p) {
      if (measured_slot[z][p] != measured_slot[z < 2 ? 0 : 2][p]) return false;
    }
  }
  return true;
}

#if defined(__SSE2__) && !defined(__AVX2__)
// Bits 8 g to 8 g + 2 and 8 g + 5 to 8 g + 7 of six groups to bits 6 g to
// 6 g + 5, by shifts.
inline uint64_t six_of_eight(uint64_t x) {
  const uint64_t b = (x & 0x070707070707u) | ((x >> 2) & 0x383838383838u);
  const uint64_t c = (b & 0x003f003f003fu) | ((b >> 2) & 0x0fc00fc00fc0u);
  return (c & 0xfffu) | ((c >> 4) & 0xfff000u) | ((c >> 8) & 0xfff000000u);
}

// The loop values of loops 0..3, 3..6 and 5..8 as groups of four lanes:
// the earth positions of zones 0 and 1 (slots 0 to 2) in lanes 0 to 2 of
// the first, those of zones 2 to 5 (slots 3 to 5) in lanes 0 to 2 of the
// second, the phase positions (slots 6 to 8) in lanes 1 to 3 of the third.
// Rf and xlf are R and xl with their signs flipped where X >= 0 (as
// flipped_loops), and n* the negated values: SSE overwrites a comparison's
// first operand, so every test is written with a settings lane, used once,
// first, and a > b as -b > -a where that puts the loop value second.
struct sse_group {
  __m128 R, X, ax, Rf, xlf, nax, nRf, nxlf, xt;
};
constexpr int sse_group_first[3] = {0, 3, 5};

// Stage: the derived loop values, stored in the record, and the groups.
// Overlapping stores write the same values: every lane is the same
// function of its loop.
inline void stage_loop_groups(Varnel_instance &r, sse_group (&g)[3]) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 t = _mm_set1_ps(r.tan_angle);
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const int k = sse_group_first[i];
    const __m128 R = _mm_loadu_ps(r.loop_re + k), X = _mm_loadu_ps(r.loop_im + k);
    const __m128 ax = _mm_andnot_ps(sign, X);
    const __m128 xl = _mm_sub_ps(X, _mm_mul_ps(t, R));
    _mm_storeu_ps(r.loop_re_abs + k, _mm_andnot_ps(sign, R));
    _mm_storeu_ps(r.loop_im_abs + k, ax);
    _mm_storeu_ps(r.line_axis_offset + k, xl);
    const __m128 flip = _mm_and_ps(_mm_cmple_ps(_mm_setzero_ps(), X), sign);
    const __m128 Rf = _mm_xor_ps(R, flip), xlf = _mm_xor_ps(xl, flip);
    g[i] = {R,
            X,
            ax,
            Rf,
            xlf,
            _mm_or_ps(X, sign),
            _mm_xor_ps(Rf, sign),
            _mm_xor_ps(xlf, sign),
            _mm_setzero_ps()};
  }
  const __m128 xt = _mm_add_ps(g[0].X, _mm_mul_ps(_mm_set1_ps(r.tan_85deg), g[0].R));
  _mm_storel_pi(reinterpret_cast<__m64 *>(r.tilt_axis_offset), xt);
  _mm_store_ss(r.tilt_axis_offset + 2, _mm_movehl_ps(xt, xt));
  g[0].xt = xt;
}

// Entry e of four settings in every lane, by the integer shuffle, which
// writes a register of its own.
template <int e>
inline __m128 spread(__m128 x) {
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), e * 0x55));
}

inline void circle_sse(const float *S, const sse_group &q, __m128 &pick, __m128 &reset) {
  const __m128 lo = _mm_loadu_ps(S), hi = _mm_loadu_ps(S + 4);
  const __m128 dr = _mm_sub_ps(q.R, spread<r_reach>(lo)), dx = _mm_sub_ps(q.X, spread<x_reach>(lo));
  const __m128 dr_drop = _mm_sub_ps(q.R, spread<r_reach_drop - 4>(hi));
  const __m128 dx_drop = _mm_sub_ps(q.X, spread<x_reach_drop>(lo));
  const __m128 distance = _mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dx, dx));
  const __m128 distance_drop =
      _mm_add_ps(_mm_mul_ps(dr_drop, dr_drop), _mm_mul_ps(dx_drop, dx_drop));
  pick = _mm_cmplt_ps(distance, spread<radius_sq>(lo));
  reset = _mm_cmplt_ps(spread<radius_sq_drop - 4>(hi), distance_drop);
}

inline void quadrilateral_sse(const float *S, const sse_group &q, __m128 &pick, __m128 &reset) {
  static_assert(x_reach == 0 && r_reach == 1 && x_reach_drop == 3 && r_reach_drop == 4 &&
                    r_reach_tan == 6 && r_reach_tan_drop == 7,
                "the entries the signs below flip");
  const __m128 lo = _mm_xor_ps(_mm_loadu_ps(S), _mm_setr_ps(-0.0f, -0.0f, 0.0f, 0.0f));
  const __m128 hi = _mm_xor_ps(_mm_loadu_ps(S + 4), _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f));
  // rt > xl, rr > R and xr > ax as -rt < -xl, -rr < -R and -xr < -ax.
  pick = _mm_and_ps(
      _mm_and_ps(_mm_cmplt_ps(spread<2>(hi), q.nxlf), _mm_cmplt_ps(spread<1>(lo), q.nRf)),
      _mm_cmplt_ps(spread<0>(lo), q.nax));
  // xl > rtd, R > rrd and ax > xrd.
  reset =
      _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(spread<3>(hi), q.xlf), _mm_cmplt_ps(spread<0>(hi), q.Rf)),
                _mm_cmplt_ps(spread<3>(lo), q.ax));
}

// A zone's lanes as eight 16-bit masks: the earth positions in 0 to 2, the
// phase positions in 5 to 7.
inline void zone_words_sse(const Varnel_instance &r, const sse_group (&g)[3], int z, __m128i &pick,
                           __m128i &reset) {
  __m128 picks[2], resets[2];
  for (int h = 0; h < 2; ++h) {
    const sse_group &q = g[h == 1 ? 2 : z < 2 ? 0 : 1];
    const float *S = &r.zone_settings[z][8 * h];
    if (r.zone_circle[z] != 0) {
      circle_sse(S, q, picks[h], resets[h]);
    } else {
      quadrilateral_sse(S, q, picks[h], resets[h]);
      if (h == 0 && z < 2) {
        // The tilted line, limits kp (pick) and kd (drop).
        const float kp = z == 0 ? r.zone0_extra_limit : r.zone1_extra_limit;
        const float kd = z == 0 ? r.zone0_extra_limit_drop : r.zone1_extra_limit_drop;
        picks[h] = _mm_and_ps(picks[h], _mm_cmplt_ps(q.xt, _mm_set1_ps(kp)));
        resets[h] = _mm_or_ps(resets[h], _mm_cmplt_ps(_mm_set1_ps(kd), q.xt));
      }
    }
  }
  pick = _mm_packs_epi32(_mm_castps_si128(picks[0]), _mm_castps_si128(picks[1]));
  reset = _mm_packs_epi32(_mm_castps_si128(resets[0]), _mm_castps_si128(resets[1]));
}
#endif

#if defined(__AVX2__)
typedef float f32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

inline f32x8 splat8(float x) {
  return f32x8{x, x, x, x, x, x, x, x};
}

// Four floats from lo and four from hi, as lanes 0 to 3 and 4 to 7.
inline f32x8 halves(const float *lo, const float *hi) {
  const __m256 w =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
  f32x8 x;
  std::memcpy(&x, &w, sizeof x);
  return x;
}

// Stage: the derived loop values, stored in the record, and the loop
// values of the zones' six positions in the lanes of one register each:
// the earth positions of zones 0 and 1 (slots 0 to 2) or of zones 2 to 5
// (slots 3 to 5) in lanes 0 to 2, the phase positions (slots 6 to 8) in
// lanes 4 to 6, read straight from the record. Overlapping stores write the
// same values: every lane is the same function of its loop.
inline void stage_position_loops(Varnel_instance &r, shape_loops<f32x8> (&loops)[2]) {
  static_assert(rows_measure_slots(), "the rows' slots");
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  // Sixteen bytes from loop_re + 6 and loop_im + 6 stay inside the record.
  const auto at = [base](size_t offset, int k) {
    return _mm_loadu_ps(reinterpret_cast<const float *>(base + offset) + k);
  };
  const f32x8 t = splat8(r.tan_angle);
  const i32x8 magnitude = i32x8{} + 0x7fffffff;
  const auto abs8 = [&magnitude](f32x8 x) {
    i32x8 b;
    std::memcpy(&b, &x, sizeof b);
    b &= magnitude;
    std::memcpy(&x, &b, sizeof x);
    return x;
  };
  {
    // Loops 1 to 8 as eight lanes; loop 0 from the first zone register.
    f32x8 R, X;
    std::memcpy(&R, r.loop_re + 1, sizeof R);
    std::memcpy(&X, r.loop_im + 1, sizeof X);
    const f32x8 ra = abs8(R), ax = abs8(X), xl = X - (t * R);
    std::memcpy(r.loop_re_abs + 1, &ra, sizeof ra);
    std::memcpy(r.loop_im_abs + 1, &ax, sizeof ax);
    std::memcpy(r.line_axis_offset + 1, &xl, sizeof xl);
  }
  for (int i = 0; i < 2; ++i) {
    const int first = i == 0 ? L1E : L1EB;
    const __m256 rw =
        _mm256_insertf128_ps(_mm256_castps128_ps256(at(offsetof(Varnel_instance, loop_re), first)),
                             at(offsetof(Varnel_instance, loop_re), L12), 1);
    const __m256 xw =
        _mm256_insertf128_ps(_mm256_castps128_ps256(at(offsetof(Varnel_instance, loop_im), first)),
                             at(offsetof(Varnel_instance, loop_im), L12), 1);
    f32x8 R, X;
    std::memcpy(&R, &rw, sizeof R);
    std::memcpy(&X, &xw, sizeof X);
    const f32x8 ax = abs8(X), xl = X - (t * R);
    f32x8 xt = {};
    if (i == 0) {
      xt = X + (splat8(r.tan_85deg) * R);
      const f32x8 ra = abs8(R);
      // Loops 0 to 3.
      std::memcpy(r.loop_re_abs, &ra, 4 * sizeof(float));
      std::memcpy(r.loop_im_abs, &ax, 4 * sizeof(float));
      std::memcpy(r.line_axis_offset, &xl, 4 * sizeof(float));
      std::memcpy(r.tilt_axis_offset, &xt, sizeof r.tilt_axis_offset);
    }
    loops[i] = flipped_loops<f32x8, i32x8>(R, X, ax, xl, xt);
  }
}

// A zone's settings as lanes: entry e of the earth half in lanes 0 to 3, of
// the phase half in lanes 4 to 7.
inline shape_settings<f32x8> position_settings(const float (&S)[16]) {
  const __m256 lo =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(S)), _mm_loadu_ps(S + 8), 1);
  const __m256 hi =
      _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(S + 4)), _mm_loadu_ps(S + 12), 1);
  const __m256 e[8] = {_mm256_permute_ps(lo, 0x00), _mm256_permute_ps(lo, 0x55),
                       _mm256_permute_ps(lo, 0xaa), _mm256_permute_ps(lo, 0xff),
                       _mm256_permute_ps(hi, 0x00), _mm256_permute_ps(hi, 0x55),
                       _mm256_permute_ps(hi, 0xaa), _mm256_permute_ps(hi, 0xff)};
  shape_settings<f32x8> zs;
  std::memcpy(zs.e, e, sizeof e);
  return zs;
}

// Two zones' picks and resets, each zone's as packed 16-bit lanes (picks
// in 0 to 3 and 8 to 11, resets in 4 to 7 and 12 to 15), as bits: the picks
// of zone z and z + 1 by position in bits 0 to 11, their resets in 16 to 27.
inline uint32_t zone_pair_bits(__m256i first, __m256i second) {
  // Bytes per 128-bit half: first's earth picks and resets, second's; the
  // phase positions in the upper half. Picks to the lower half, resets to the
  // upper, then the padding lanes dropped.
  const __m256i bytes = _mm256_packs_epi16(first, second);
  const __m256i halves =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  const __m256i positions = _mm256_shuffle_epi8(
      halves, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                               5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  return static_cast<uint32_t>(_mm256_movemask_epi8(positions));
}
#endif

// The fast path's decide and gate in one pass, in the record's layout: the
// same characteristics per group, their lanes gathered as one bit per
// position (bit 6 z + p), then the 36 timers in 16-bit lanes with the
// result gate applied to the flags they leave.
#if defined(__AVX2__)
using fast_loop_values = shape_loops<f32x8>[2];
#elif defined(__SSE2__)
using fast_loop_values = sse_group[3];
#else
using fast_loop_values = zone_loop_values;
#endif
void decide_and_gate_zones_fast(Varnel_instance &r, const fast_loop_values &v, bool long_timing) {
  // The release bytes and the no-current count are plain masks on the
  // characteristics' results, applied here as bits: one release bit per
  // position, from the six bytes at current_present (16 bytes from there
  // stay inside the record).
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  const uint64_t released =
      nonzero_byte_bits(base + offsetof(Varnel_instance, current_present), 1) & 0x3f;
  const uint64_t counting_ok = r.no_current_countdown == 0 ? 0x3f : 0;

  // Bits per loop slot, then per position of a zone 0 or 1 row and of a
  // zone 2 to 5 row (16 bytes from load_area_flag stay inside the record).
  const uint64_t area_slots =
      nonzero_byte_bits(base + offsetof(Varnel_instance, load_area_flag), 1) & 0x1ff;
  static_assert(rows_measure_slots(), "area rows by shifts");
  const uint64_t area_row[2] = {(area_slots & 7) | ((area_slots >> 3) & 0x38),
                                (area_slots >> 3) & 0x3f};
  const uint64_t earth = r.earth_fault_detected != 0 ? 0x3f : 0x38;

#if defined(__AVX2__)
  // One register per zone: the earth positions in lanes 0 to 2, the phase
  // positions in lanes 4 to 6; zones 0 and 1 measure one set of loops,
  // zones 2 to 5 the other.
  const shape_loops<f32x8>(&loops)[2] = v;
  const i32x8 tilt = {-1, -1, -1, -1, 0, 0, 0, 0};
  __m256i zone_words[VARNEL_ZONES];
#elif !defined(__SSE2__)
  const i32x4 tilt = {-1, -1, -1, -1};
#endif

  // The raw picks and resets of the characteristics: bit 8 z + lane in the
  // SSE2 build (earth positions in lanes 0 to 2, phase positions in 5 to 7),
  // gathered to bit 6 z + p at the end; bit 6 z + p otherwise.
  uint64_t raw_pick = 0, raw_reset = 0;
#if defined(__SSE2__) && !defined(__AVX2__)
  __m128i pick_words[VARNEL_ZONES], reset_words[VARNEL_ZONES];
#pragma GCC unroll 6
  for (int z = 0; z < VARNEL_ZONES; ++z) zone_words_sse(r, v, z, pick_words[z], reset_words[z]);
#else
#pragma GCC unroll 6
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const bool is_circle = r.zone_circle[z] != 0;
    const float kp = z == 0 ? r.zone0_extra_limit : r.zone1_extra_limit;
    const float kd = z == 0 ? r.zone0_extra_limit_drop : r.zone1_extra_limit_drop;
#if defined(__AVX2__)
    const shape_settings<f32x8> S = position_settings(r.zone_settings[z]);
    const shape_loops<f32x8> &q = loops[z < 2 ? 0 : 1];
    const shape_decision<i32x8> d =
        is_circle ? circle_lanes<f32x8, i32x8>(S, q)
                  : quadrilateral_lanes(S, q, z < 2 ? tilt : i32x8{}, splat8(kp), splat8(kd));
    __m256i pick, reset;
    std::memcpy(&pick, &d.pick, sizeof pick);
    std::memcpy(&reset, &d.reset, sizeof reset);
    zone_words[z] = _mm256_packs_epi32(pick, reset);
#else
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const int slot = measured_slot[z][3 * h];
      const shape_loops<f32x4> q =
          flipped_loops<f32x4, i32x4>(load(v.R + slot), load(v.X + slot), load(v.ax + slot),
                                      load(v.xl + slot), load(v.xt + slot));
      const shape_settings<f32x4> S = half_settings(&r.zone_settings[z][8 * h]);
      const shape_decision<i32x4> d =
          is_circle
              ? circle_lanes<f32x4, i32x4>(S, q)
              : quadrilateral_lanes(S, q, h == 0 && z < 2 ? tilt : i32x4{}, splat(kp), splat(kd));
      const int at = VARNEL_POSITIONS * z + 3 * h;
      raw_pick |= static_cast<uint64_t>(lane_bits(d.pick) & 7u) << at;
      raw_reset |= static_cast<uint64_t>(lane_bits(d.reset) & 7u) << at;
    }
#endif
  }
#endif
#if defined(__AVX2__)
#pragma GCC unroll 3
  for (int z = 0; z < VARNEL_ZONES; z += 2) {
    const uint32_t bits = zone_pair_bits(zone_words[z], zone_words[z + 1]);
    raw_pick |= uint64_t{bits & 0xffffu} << (VARNEL_POSITIONS * z);
    raw_reset |= uint64_t{bits >> 16} << (VARNEL_POSITIONS * z);
  }
#endif
#if defined(__SSE2__) && !defined(__AVX2__)
  // Two zones' masks as bytes, then as bits 8 z + lane.
#pragma GCC unroll 3
  for (int z = 0; z < VARNEL_ZONES; z += 2) {
    const auto bits = [z](const __m128i *words) {
      return uint64_t{
                 static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(words[z], words[z + 1])))}
             << (8 * z);
    };
    raw_pick |= bits(pick_words);
    raw_reset |= bits(reset_words);
  }
#endif
#if defined(__SSE2__) && !defined(__AVX2__)
  raw_pick = six_of_eight(raw_pick);
  raw_reset = six_of_eight(raw_reset);
#endif

  // Per zone, one bit each (16 bytes from load_block_enable and from
  // zone_direction_mode stay inside the record): the bytes of
  // load_block_enable and zone_circle lie back to back.
  const uint64_t zone_bytes =
      nonzero_byte_bits(base + offsetof(Varnel_instance, load_block_enable), 1);
  const unsigned blocking = static_cast<unsigned>(zone_bytes) & 0x3fu;
  const unsigned circles = static_cast<unsigned>(zone_bytes >> 6) & 0x3fu;
  unsigned shorts =
      ~short_equal_bits(base + offsetof(Varnel_instance, zone_direction_mode), 0) & 0x3fu;
  if (r.short_count_zone < VARNEL_ZONES) shorts |= 1u << r.short_count_zone;

  constexpr uint64_t all = (uint64_t{1} << (VARNEL_ZONES * VARNEL_POSITIONS)) - 1;
  // A quadrilateral also needs the no-current count run out.
  const uint64_t ok = every_zone(released) & (zone_fields(circles) | (counting_ok != 0 ? all : 0));
  const uint64_t pick = raw_pick & ok;
  const uint64_t reset = (raw_reset | ~ok) & all;
  const uint64_t short_lanes = zone_fields(shorts);
  constexpr uint64_t zones_0_1 = 0x41, zones_2_5 = 0x41041000;
  const uint64_t area = (area_row[0] * zones_0_1) | (area_row[1] * zones_2_5);
  const uint64_t allowed = every_zone(earth) & ~(zone_fields(blocking) & area);

#if defined(__AVX2__)
  zone_timers_avx2(r, pick, reset, short_lanes, allowed, long_timing);
#elif defined(__SSE2__)
  zone_timers_sse(r, pick, reset, short_lanes, allowed, long_timing);
#else
  zone_timer_lanes<i16x8>(r, pick, reset, short_lanes, allowed, long_timing);
#endif
}

// Gate: a result needs the operated zone, a detected earth fault for an
// earth position, and no load-area block. Writes zone_result.
void gate_zone_results(Varnel_instance &r) {
  const bool earth_fault = r.earth_fault_detected != 0;
  // Per position of a zone 0 or 1 row and of a zone 2 to 5 row: may the
  // result pass the earth-fault gate, and is the measured loop's load-area
  // flag set.
  uint8_t earth_row[8] = {}, area_row[2][8] = {};
  for (int p = 0; p < VARNEL_POSITIONS; ++p) {
    earth_row[p] = p >= 3 || earth_fault;
    area_row[0][p] = r.load_area_flag[measured_slot[0][p]] != 0;
    area_row[1][p] = r.load_area_flag[measured_slot[2][p]] != 0;
  }
  uint8_t allowed[56] = {}, operate[48] = {}, result[48];
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    u8x8 earth, area;
    std::memcpy(&earth, earth_row, sizeof earth);
    std::memcpy(&area, area_row[z < 2 ? 0 : 1], sizeof area);
    // Selected, not broadcast from the byte: clang 14 fails to compile a
    // byte broadcast for AVX-512.
    const u8x8 blocked = r.load_block_enable[z] != 0 ? area : u8x8{};
    // Eight bytes stored, six kept: the next zone overwrites the rest.
    const u8x8 a = earth & ~blocked & static_cast<uint8_t>(1);
    std::memcpy(allowed + VARNEL_POSITIONS * z, &a, sizeof a);
  }
  std::memcpy(operate, r.zone_operate, VARNEL_ZONES * VARNEL_POSITIONS);
  for (int i = 0; i < 48; i += 16) {
    u8x16 a, o;
    std::memcpy(&a, allowed + i, sizeof a);
    std::memcpy(&o, operate + i, sizeof o);
    const u8x16 x = (o != 0) & a;
    std::memcpy(result + i, &x, sizeof x);
  }
  std::memcpy(r.zone_result, result, VARNEL_ZONES * VARNEL_POSITIONS);
}

}  // namespace

void evaluate_zones_fast(Varnel_instance &r, const evaluation_context &ctx) {
#if defined(__AVX2__)
  shape_loops<f32x8> v[2];
  stage_position_loops(r, v);
#elif defined(__SSE2__)
  sse_group v[3];
  stage_loop_groups(r, v);
#else
  zone_loop_values v;
  stage_loop_values_fast(r, v);
#endif
  decide_and_gate_zones_fast(r, v, ctx.long_timing);
}

void evaluate_zones(Varnel_instance &r, const evaluation_context &ctx) {
  zone_loop_values v;
  stage_loop_values(r, v);
  decide_zones(r, v, ctx.long_timing);
  gate_zone_results(r);
}

}  // namespace varnel
