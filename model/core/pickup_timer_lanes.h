// Many pick-up/drop-off timers at once, eight 16-bit lanes at a time: the
// same rules as pickup_timer for every lane (reset wins over pick; the flag
// sets when the counter reaches the limit and clears only at zero; a counter
// at or above the limit, or negative, is left as it is where pickup_timer
// leaves it). The sector, load-area and zone timers run here.
#ifndef VARNEL_CORE_PICKUP_TIMER_LANES_H
#define VARNEL_CORE_PICKUP_TIMER_LANES_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace varnel {

typedef int16_t i16x8 __attribute__((vector_size(16)));
typedef uint8_t u8x8 __attribute__((vector_size(8)));
typedef uint8_t u8x16 __attribute__((vector_size(16)));
typedef float f32x4 __attribute__((vector_size(16)));
typedef int32_t i32x4 __attribute__((vector_size(16)));

// x in every lane; not 0 + x, which turns -0 into +0.
inline f32x4 splat(float x) {
  return f32x4{x, x, x, x};
}

// |x| in every lane: the sign bit cleared, exact for every value, NaN too.
inline f32x4 lane_abs(f32x4 x) {
  i32x4 b;
  std::memcpy(&b, &x, sizeof b);
  b &= i32x4{} + 0x7fffffff;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Three floats, lane 3 zero; nothing is read past them.
inline f32x4 load3(const float *p) {
#if defined(__SSE2__)
  // Two floats as one double (by memcpy: p is only float-aligned, and a
  // double load through a cast pointer is undefined), then the third.
  double pair;
  std::memcpy(&pair, p, sizeof pair);
  const __m128 v = _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(pair)), _mm_load_ss(p + 2));
  f32x4 x;
  std::memcpy(&x, &v, sizeof x);
  return x;
#else
  return f32x4{p[0], p[1], p[2], 0.0f};
#endif
}

// Lane j of a comparison mask (all ones or zero per lane) as bit j.
inline unsigned lane_bits(i32x4 m) {
#if defined(__SSE2__)
  __m128 v;
  std::memcpy(&v, &m, sizeof v);
  return static_cast<unsigned>(_mm_movemask_ps(v));
#else
  unsigned bits = 0;
  for (int j = 0; j < 4; ++j) bits |= (m[j] != 0 ? 1u : 0u) << j;
  return bits;
#endif
}

#if defined(__AVX2__)
// Eight float lanes for the nine loops: loops 0..7 here, loop 8 in lane 0
// of an f32x4.
typedef float loop_f32x8 __attribute__((vector_size(32)));
typedef int32_t loop_i32x8 __attribute__((vector_size(32)));

inline loop_f32x8 splat_loops(float x) {
  return loop_f32x8{x, x, x, x, x, x, x, x};
}

inline unsigned loop_lane_bits(loop_i32x8 m) {
  __m256 v;
  std::memcpy(&v, &m, sizeof v);
  return static_cast<unsigned>(_mm256_movemask_ps(v));
}
#endif

// Inputs of N timers, one byte each: pick and reset 0 or 1, and the limit.
// The arrays are padded to whole groups of eight lanes, and the bytes by 16
// more so that a 16-byte store at any timer stays inside; lanes from N on
// are computed and dropped.
template <int N>
struct timer_inputs {
  static constexpr int lanes = (N + 7) / 8 * 8;
  uint8_t pick[lanes + 16] = {};
  uint8_t reset[lanes + 16] = {};
  int16_t limit[lanes] = {};
};

// Eight bytes to eight 16-bit lanes. On x86 one unpack with zero: gcc 12
// turns the generic conversion into a lane-by-lane sequence.
inline i16x8 widen(const uint8_t *bytes) {
#if defined(__SSE2__)
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes));
  const __m128i w = _mm_unpacklo_epi8(b, _mm_setzero_si128());
  i16x8 v;
  std::memcpy(&v, &w, sizeof v);
  return v;
#else
  u8x8 b;
  std::memcpy(&b, bytes, sizeof b);
  return __builtin_convertvector(b, i16x8);
#endif
}

// Bit i set where byte i of the 16 n bytes from p is not zero. The caller
// keeps all 16 n bytes inside one object.
inline uint64_t nonzero_byte_bits(const unsigned char *p, int n) {
  uint64_t zero_bytes = 0;
#if defined(__SSE2__)
  for (int i = 0; i < n; ++i) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    const int eq = _mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128()));
    zero_bytes |= static_cast<uint64_t>(static_cast<unsigned>(eq)) << (16 * i);
  }
#else
  for (int i = 0; i < 16 * n; ++i) zero_bytes |= static_cast<uint64_t>(p[i] == 0) << i;
#endif
  return ~zero_bytes & (n >= 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * n)) - 1);
}

// A 6-bit position mask repeated for every zone: bit 6 z + p.
inline uint64_t every_zone(uint64_t positions) {
  return positions * 0x41041041u;
}

// All six positions of the zones whose bit z is set, by table: the bit
// spread is a dozen instructions, and pdep is slow on some AVX2 CPUs.
struct zone_field_table {
  uint64_t fields[64];
};
constexpr zone_field_table make_zone_field_table() {
  zone_field_table t{};
  for (unsigned zones = 0; zones < 64; ++zones) {
    for (int z = 0; z < 6; ++z) {
      if ((zones >> z) & 1u) t.fields[zones] |= uint64_t{0x3f} << (6 * z);
    }
  }
  return t;
}
inline constexpr zone_field_table zone_field = make_zone_field_table();
inline uint64_t zone_fields(unsigned zones) {
  return zone_field.fields[zones & 63u];
}

// Bit i set where int16_t i of the eight from p equals value. The caller
// keeps the 16 bytes inside one object.
inline unsigned short_equal_bits(const unsigned char *p, int16_t value) {
#if defined(__SSE2__)
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i eq = _mm_cmpeq_epi16(w, _mm_set1_epi16(value));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(eq, eq))) & 0xffu;
#else
  unsigned bits = 0;
  for (int i = 0; i < 8; ++i) {
    int16_t x;
    std::memcpy(&x, p + 2 * i, sizeof x);
    bits |= (x == value ? 1u : 0u) << i;
  }
  return bits;
#endif
}

// Sixteen bits to sixteen bytes: byte j is 0xff where bit j is set.
inline u8x16 bit_bytes(unsigned bits) {
  const u8x16 weight = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
#if defined(__SSE2__)
  // Byte 0 of bits into bytes 0..7, byte 1 into bytes 8..15.
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(bits & 0xffffu));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_unpacklo_epi32(x, x);
  u8x16 b;
  std::memcpy(&b, &x, sizeof b);
#else
  u8x16 b = {};
  for (int j = 0; j < 16; ++j) b[j] = static_cast<uint8_t>(bits >> (j / 8 * 8));
#endif
  return (b & weight) == weight;  // one comparison, not two
}

// Eight 16-bit lanes holding 0..255 to eight bytes.
inline void store_narrow(uint8_t *bytes, i16x8 v) {
#if defined(__SSE2__)
  __m128i w;
  std::memcpy(&w, &v, sizeof w);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes), _mm_packus_epi16(w, w));
#else
  const u8x8 b = __builtin_convertvector(v, u8x8);
  std::memcpy(bytes, &b, sizeof b);
#endif
}

// One step of eight (or sixteen) timers: counters c and flags f (the flag's
// byte value, widened), picked and kept masks (all ones or zero per lane).
template <class V>
inline void timer_lanes_step(V &c, V &f, V picked, V kept, V limit) {
  const V zero = {}, one = zero + 1;
  const V up = picked & (c < limit);
  const V down = ~picked & (c > zero);
  c = c - up + down;  // a mask is -1
  const V set = picked & (c >= limit);
  const V clear = ~picked & (c == zero);
  f = ((set & one) | (~set & ~clear & f)) & kept;
  c &= kept;
}

// Eight bits to eight 16-bit lane masks: lane j is all ones where bit j is
// set (bit_lanes) or clear (bit_clear_lanes). Compared with the weight, not
// with zero: one comparison instead of a comparison and its negation.
inline i16x8 bit_lanes(unsigned bits) {
  const i16x8 weight = {1, 2, 4, 8, 16, 32, 64, 128};
  const i16x8 b = i16x8{} + static_cast<int16_t>(bits & 0xffu);
  return (b & weight) == weight;
}
inline i16x8 bit_clear_lanes(unsigned bits) {
  const i16x8 weight = {1, 2, 4, 8, 16, 32, 64, 128};
  const i16x8 b = i16x8{} + static_cast<int16_t>(bits & 0xffu);
  return (b & weight) == i16x8{};
}

// One step of timers as pickup_timer_bits gives them: picked is pick and
// not reset, reset its own mask. A reset lane ends 0 whatever the rest
// computed; elsewhere the rules of timer_lanes_step, with the flag's 1 as
// 0 - set.
template <class V>
inline void timer_bits_step(V &c, V &f, V picked, V reset, V limit) {
  const V zero = {};
  const V up = picked & (c < limit);
  const V down = ~picked & (c > zero);
  c = c - up + down;  // a mask is -1
  const V set = picked & ~(c < limit);
  const V clear = ~picked & (c == zero);
  f = (f & ~(set | clear | reset)) - set;
  c &= ~reset;
}

#if defined(__SSE2__)
// Timer i's pick and reset bits are bits 8 g + j of words whose byte g is
// turned into the 16-bit lane word g = pick byte | reset byte << 8. The
// lanes of a group of eight timers at bits 8 g hold word g, and lane j
// tests bit j of either byte.
inline __m128i pick_reset_words(uint64_t pick, uint64_t reset) {
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(pick)),
                           _mm_cvtsi64_si128(static_cast<long long>(reset)));
}

template <int G>
inline __m128i broadcast_word(__m128i w) {
  static_assert(G >= 0 && G < 8, "eight words");
  if constexpr (G < 4) {
    return _mm_shuffle_epi32(_mm_shufflelo_epi16(w, G * 0x55), 0x00);
  } else {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(w, (G - 4) * 0x55), 0xff);
  }
}

// Eight lanes of one word: picked where the pick bit is set and the reset
// bit clear, reset where the reset bit is set.
inline void word_lanes(__m128i b, i16x8 &picked, i16x8 &reset) {
  const i16x8 both = {0x0101, 0x0202, 0x0404, 0x0808, 0x1010, 0x2020, 0x4040, -0x7f80};
  const i16x8 pick_weight = {1, 2, 4, 8, 16, 32, 64, 128};
  const i16x8 reset_weight = {0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000, -0x8000};
  i16x8 x;
  std::memcpy(&x, &b, sizeof x);
  x &= both;
  picked = x == pick_weight;
  reset = (x & reset_weight) == reset_weight;
}

// The counter half of timer_bits_step, and the flag's masks: set where it
// becomes 1, cleared (clear or reset) where it becomes 0.
inline void timer_bits_counters(i16x8 &c, i16x8 picked, i16x8 reset, i16x8 limit, i16x8 &set,
                                i16x8 &cleared) {
  const i16x8 zero = {};
  const i16x8 up = picked & (c < limit);
  const i16x8 down = ~picked & (c > zero);
  c = c - up + down;
  set = picked & ~(c < limit);
  cleared = (~picked & (c == zero)) | reset;
  c &= ~reset;
}

// Timers 8 G .. 8 G + 15 in place, while 8 G + 8 is below tail (then 8 G
// .. 8 G + 7 alone while 8 G is): the counters in 16-bit lanes, the flags
// of both groups as sixteen bytes.
template <int G, int Tail>
inline void timer_groups(uint8_t *flags, int16_t *counters, __m128i words, i16x8 lim) {
  if constexpr (8 * G + 8 < Tail) {
    i16x8 c[2], picked[2], reset[2], set[2], cleared[2];
    word_lanes(broadcast_word<G>(words), picked[0], reset[0]);
    word_lanes(broadcast_word<G + 1>(words), picked[1], reset[1]);
    for (int h = 0; h < 2; ++h) {
      std::memcpy(&c[h], counters + 8 * G + 8 * h, sizeof c[h]);
      timer_bits_counters(c[h], picked[h], reset[h], lim, set[h], cleared[h]);
      std::memcpy(counters + 8 * G + 8 * h, &c[h], sizeof c[h]);
    }
    __m128i s0, s1, z0, z1;
    std::memcpy(&s0, &set[0], sizeof s0);
    std::memcpy(&s1, &set[1], sizeof s1);
    std::memcpy(&z0, &cleared[0], sizeof z0);
    std::memcpy(&z1, &cleared[1], sizeof z1);
    const __m128i set_bytes = _mm_packs_epi16(s0, s1), cleared_bytes = _mm_packs_epi16(z0, z1);
    __m128i *at = reinterpret_cast<__m128i *>(flags + 8 * G);
    const __m128i f = _mm_loadu_si128(at);
    // A set byte is -1: the flag's 1 as 0 - set.
    _mm_storeu_si128(
        at, _mm_sub_epi8(_mm_andnot_si128(_mm_or_si128(set_bytes, cleared_bytes), f), set_bytes));
    timer_groups<G + 2, Tail>(flags, counters, words, lim);
  } else if constexpr (8 * G < Tail) {
    i16x8 c, picked, reset;
    std::memcpy(&c, counters + 8 * G, sizeof c);
    i16x8 f = widen(flags + 8 * G);
    word_lanes(broadcast_word<G>(words), picked, reset);
    timer_bits_step(c, f, picked, reset, lim);
    std::memcpy(counters + 8 * G, &c, sizeof c);
    store_narrow(flags + 8 * G, f);
  }
}
#endif

#if defined(__AVX2__)
typedef int16_t i16x16 __attribute__((vector_size(32)));

// Sixteen bytes to sixteen 16-bit lanes.
inline i16x16 widen16(const uint8_t *bytes) {
  const __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes)));
  i16x16 v;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

// Sixteen 16-bit lanes holding 0..255 to sixteen bytes.
inline void store_narrow16(uint8_t *bytes, i16x16 v) {
  __m256i w;
  std::memcpy(&w, &v, sizeof w);
  const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), b);
}

// Sixteen bits to sixteen 16-bit lane masks, set or clear.
inline i16x16 bit_lanes16(uint64_t bits) {
  const i16x16 weight = {1,   2,   4,    8,    16,   32,   64,    128,
                         256, 512, 1024, 2048, 4096, 8192, 16384, -32768};
  const i16x16 b = i16x16{} + static_cast<int16_t>(static_cast<uint16_t>(bits & 0xffffu));
  return (b & weight) == weight;
}
inline i16x16 bit_clear_lanes16(uint64_t bits) {
  const i16x16 weight = {1,   2,   4,    8,    16,   32,   64,    128,
                         256, 512, 1024, 2048, 4096, 8192, 16384, -32768};
  const i16x16 b = i16x16{} + static_cast<int16_t>(static_cast<uint16_t>(bits & 0xffffu));
  return (b & weight) == i16x16{};
}

// Per group of sixteen timers from bit `first`: the byte shuffle that gives
// lane j the pick and reset bytes of bit first + j from the interleaved
// words of its half (bits 0..63 or 64..127; pick byte k at byte 2 k, reset
// byte k at 2 k + 1), and the weights of that bit in either byte.
struct wide_group_constants {
  alignas(32) uint8_t shuffle[32];
  alignas(32) int16_t both[16];
  alignas(32) int16_t pick[16];
  alignas(32) int16_t reset[16];
};
template <int N>
struct wide_group_table {
  static constexpr int tail = N - 16;
  static constexpr int groups = tail / 16 + (tail % 16 != 0 ? 2 : 1);
  wide_group_constants group[groups];
  int half[groups];
  bool fits;  // no group takes bits from both halves
};
template <int N>
constexpr wide_group_table<N> make_wide_group_table() {
  wide_group_table<N> t{};
  t.fits = true;
  for (int g = 0; g < wide_group_table<N>::groups; ++g) {
    const int first = g * 16 < wide_group_table<N>::tail ? g * 16 : wide_group_table<N>::tail;
    t.half[g] = first / 64;
    if ((first + 15) / 64 != first / 64) t.fits = false;
    for (int j = 0; j < 16; ++j) {
      const int bit = first + j;
      const int byte = bit / 8 % 8;
      t.group[g].shuffle[2 * j] = static_cast<uint8_t>(2 * byte);
      t.group[g].shuffle[2 * j + 1] = static_cast<uint8_t>(2 * byte + 1);
      const int w = 1 << (bit % 8);
      t.group[g].pick[j] = static_cast<int16_t>(w);
      t.group[g].reset[j] = static_cast<int16_t>(static_cast<uint16_t>(w << 8));
      t.group[g].both[j] = static_cast<int16_t>(static_cast<uint16_t>(w | w << 8));
    }
  }
  return t;
}
template <int N>
inline constexpr wide_group_table<N> wide_groups = make_wide_group_table<N>();

// The same timers sixteen lanes at a time, where one register holds them;
// timer i takes bit i % 64 of word i / 64 of pick and reset.
template <int N>
inline void pickup_timer_bits_wide(uint8_t *flags, int16_t *counters, const uint64_t (&pick)[2],
                                   const uint64_t (&reset)[2], int16_t limit) {
  static_assert(N >= 16 && N <= 128, "one bit per timer");
  static_assert(wide_groups<N>.fits, "a group within one word");
  constexpr int tail = N - 16;
  constexpr int groups = wide_group_table<N>::groups;
  const i16x16 lim = i16x16{} + limit;
  const __m256i both_words[2] = {
      _mm256_broadcastsi128_si256(pick_reset_words(pick[0] & ~reset[0], reset[0])),
      _mm256_broadcastsi128_si256(pick_reset_words(pick[1] & ~reset[1], reset[1]))};
  const auto masks = [&](int g, i16x16 &picked, i16x16 &reset_lanes) {
    const wide_group_constants &k = wide_groups<N>.group[g];
    const __m256i s =
        _mm256_shuffle_epi8(both_words[wide_groups<N>.half[g]],
                            _mm256_load_si256(reinterpret_cast<const __m256i *>(k.shuffle)));
    i16x16 x, both, p, rw;
    std::memcpy(&x, &s, sizeof x);
    std::memcpy(&both, k.both, sizeof both);
    std::memcpy(&p, k.pick, sizeof p);
    std::memcpy(&rw, k.reset, sizeof rw);
    x &= both;
    picked = x == p;
    reset_lanes = (x & rw) == rw;
  };
  i16x16 tail_c, tail_p, tail_r;
  std::memcpy(&tail_c, counters + tail, sizeof tail_c);
  i16x16 tail_f = widen16(flags + tail);
  // Pairs of groups: the counters in 16-bit lanes, the flags of both as 32
  // bytes, as in timer_groups.
  constexpr int pairs = (groups - 1) / 2;
#pragma GCC unroll 8
  for (int g = 0; g < 2 * pairs; g += 2) {
    __m256i set[2], cleared[2];
    for (int h = 0; h < 2; ++h) {
      const int i = 16 * (g + h);
      i16x16 c, p, rs;
      std::memcpy(&c, counters + i, sizeof c);
      masks(g + h, p, rs);
      const i16x16 zero = {};
      const i16x16 up = p & (c < lim);
      const i16x16 down = ~p & (c > zero);
      c = c - up + down;
      const i16x16 s_lanes = p & ~(c < lim);
      const i16x16 z_lanes = (~p & (c == zero)) | rs;
      c &= ~rs;
      std::memcpy(counters + i, &c, sizeof c);
      std::memcpy(&set[h], &s_lanes, sizeof set[h]);
      std::memcpy(&cleared[h], &z_lanes, sizeof cleared[h]);
    }
    // Packs work per 128-bit half: lanes back in order by one permute.
    const __m256i set_bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(set[0], set[1]), 0xd8);
    const __m256i cleared_bytes =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(cleared[0], cleared[1]), 0xd8);
    __m256i *at = reinterpret_cast<__m256i *>(flags + 16 * g);
    const __m256i f = _mm256_loadu_si256(at);
    _mm256_storeu_si256(
        at, _mm256_sub_epi8(_mm256_andnot_si256(_mm256_or_si256(set_bytes, cleared_bytes), f),
                            set_bytes));
  }
  for (int g = 2 * pairs; g < groups - 1; ++g) {
    const int i = 16 * g;
    i16x16 c, p, rs;
    std::memcpy(&c, counters + i, sizeof c);
    i16x16 f = widen16(flags + i);
    masks(g, p, rs);
    timer_bits_step(c, f, p, rs, lim);
    std::memcpy(counters + i, &c, sizeof c);
    store_narrow16(flags + i, f);
  }
  masks(groups - 1, tail_p, tail_r);
  timer_bits_step(tail_c, tail_f, tail_p, tail_r, lim);
  std::memcpy(counters + tail, &tail_c, sizeof tail_c);
  store_narrow16(flags + tail, tail_f);
}
#endif

#if defined(__AVX2__)
// Timers 0..N-1 (N < 16) as one group of sixteen lanes. Lanes from N on
// hold whatever follows the N flags and counters and are stored back as
// they were read, so the caller keeps 16 flag bytes and 32 counter bytes
// inside one object that nothing else writes meanwhile.
template <int N>
inline void pickup_timer_bits_in_sixteen(uint8_t *flags, int16_t *counters, uint64_t pick,
                                         uint64_t reset, int16_t limit) {
  static_assert(N >= 1 && N < 16, "one group");
  const i16x16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const i16x16 own = lane < static_cast<int16_t>(N);
  i16x16 c;
  std::memcpy(&c, counters, sizeof c);
  i16x16 f = widen16(flags);
  const i16x16 c0 = c, f0 = f;
  timer_bits_step(c, f, bit_lanes16(pick & ~reset), bit_lanes16(reset), i16x16{} + limit);
  c = (c & own) | (c0 & ~own);
  f = (f & own) | (f0 & ~own);
  std::memcpy(counters, &c, sizeof c);
  store_narrow16(flags, f);
}
#endif

// Timers 0..N-1 (8 <= N <= 64) in the record's layout, timer i taking bit
// i of pick and reset. Groups of eight in place, then the last eight from
// the values they had before any store: lanes that both cover are the same
// function of the same values, so the second store rewrites what the first
// wrote. Exactly those N flags and counters are read and written.
template <int N>
inline void pickup_timer_bits(uint8_t *flags, int16_t *counters, uint64_t pick, uint64_t reset,
                              int16_t limit) {
  static_assert(N >= 8 && N <= 64, "one bit per timer");
#if defined(__AVX2__)
  if constexpr (N >= 16) {
    const uint64_t picks[2] = {pick, 0}, resets[2] = {reset, 0};
    pickup_timer_bits_wide<N>(flags, counters, picks, resets, limit);
    return;
  }
#endif
  constexpr int tail = N - 8;
  const i16x8 lim = i16x8{} + limit;
  const uint64_t picked = pick & ~reset;
  i16x8 tail_c, tail_p, tail_r;
  std::memcpy(&tail_c, counters + tail, sizeof tail_c);
  i16x8 tail_f = widen(flags + tail);
#if defined(__SSE2__)
  timer_groups<0, tail>(flags, counters, pick_reset_words(picked, reset), lim);
  word_lanes(broadcast_word<0>(pick_reset_words(picked >> tail, reset >> tail)), tail_p, tail_r);
#else
  for (int i = 0; i < tail; i += 8) {
    i16x8 c;
    std::memcpy(&c, counters + i, sizeof c);
    i16x8 f = widen(flags + i);
    timer_bits_step(c, f, bit_lanes(static_cast<unsigned>(picked >> i)),
                    bit_lanes(static_cast<unsigned>(reset >> i)), lim);
    std::memcpy(counters + i, &c, sizeof c);
    store_narrow(flags + i, f);
  }
  tail_p = bit_lanes(static_cast<unsigned>(picked >> tail));
  tail_r = bit_lanes(static_cast<unsigned>(reset >> tail));
#endif
  timer_bits_step(tail_c, tail_f, tail_p, tail_r, lim);
  std::memcpy(counters + tail, &tail_c, sizeof tail_c);
  store_narrow(flags + tail, tail_f);
}

#if defined(__SSE2__)
// The same timers with one byte lane per timer, for counters that all lie
// in 0..127 (and a limit in 1..127): every counter then fits a byte before
// and after the step. Returns false, having written nothing, when one does
// not. Timer i takes bit i % 64 of word i / 64 of pick and reset. N = 16 k
// + 12; the last group reads the 4 flag bytes after the N (stored back
// untouched: only the N flags and counters are written).
typedef int8_t i8x16 __attribute__((vector_size(16)));

// One step of sixteen timers on byte lanes: c counters, f flags, picked
// (pick and not reset) and reset masks.
inline void timer_bytes_step(i8x16 &c, i8x16 &f, i8x16 picked, i8x16 reset, i8x16 limit) {
  const i8x16 zero = {};
  const i8x16 up = picked & (c < limit);
  // Not picked: down by one to 0 (a saturating subtraction), and to 0 at
  // once where reset (subtracting 255).
  __m128i cr, pr, rr;
  const i8x16 c_up = c - up;  // a mask is -1; c stays in 0..127
  std::memcpy(&cr, &c_up, sizeof cr);
  std::memcpy(&pr, &picked, sizeof pr);
  std::memcpy(&rr, &reset, sizeof rr);
  cr = _mm_subs_epu8(cr, _mm_andnot_si128(pr, _mm_or_si128(rr, _mm_set1_epi8(1))));
  std::memcpy(&c, &cr, sizeof c);
  const i8x16 set = picked & ~(c < limit);
  const i8x16 clear = ~picked & (c == zero);  // reset lanes too
  f = (f & ~(set | clear)) - set;
}

// Sixteen byte masks of group G (0..3) of the interleaved words w (byte k
// of pick at byte 2 k, of reset at 2 k + 1): lane j tests bit 16 G + j.
template <int G>
inline void byte_masks(__m128i w, i8x16 &picked, i8x16 &reset) {
  const __m128i y = G < 2 ? _mm_unpacklo_epi8(w, w) : _mm_unpackhi_epi8(w, w);
  const __m128i z = G % 2 == 0 ? _mm_unpacklo_epi16(y, y) : _mm_unpackhi_epi16(y, y);
  const __m128i p = _mm_shuffle_epi32(z, 0xa0), r = _mm_shuffle_epi32(z, 0xf5);
  const i8x16 weight = {1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128};
  i8x16 pb, rb;
  std::memcpy(&pb, &p, sizeof pb);
  std::memcpy(&rb, &r, sizeof rb);
  picked = (pb & weight) == weight;
  reset = (rb & weight) == weight;
}

inline i8x16 counter_bytes(__m128i low, __m128i high) {
  const __m128i b = _mm_packus_epi16(low, high);
  i8x16 v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Groups G.. of sixteen timers in place; group Full is the last twelve.
template <int G, int Full>
[[gnu::always_inline]] inline void timer_byte_groups(uint8_t *flags, int16_t *counters,
                                                     const __m128i (&words)[2], i8x16 lim) {
  constexpr bool whole = G < Full;
  constexpr int i = 16 * G;
  const __m128i zero = _mm_setzero_si128();
  i8x16 picked, reset;
  byte_masks<G % 4>(words[G / 4], picked, reset);
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counters + i));
  const __m128i high = whole ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(counters + i + 8))
                             : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(counters + i + 8));
  i8x16 c = counter_bytes(low, high);
  __m128i fr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(flags + i));
  i8x16 f;
  std::memcpy(&f, &fr, sizeof f);
  timer_bytes_step(c, f, picked, reset, lim);
  __m128i cr;
  std::memcpy(&cr, &c, sizeof cr);
  std::memcpy(&fr, &f, sizeof fr);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(counters + i), _mm_unpacklo_epi8(cr, zero));
  if constexpr (whole) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(counters + i + 8), _mm_unpackhi_epi8(cr, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(flags + i), fr);
    timer_byte_groups<G + 1, Full>(flags, counters, words, lim);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(counters + i + 8), _mm_unpackhi_epi8(cr, zero));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(flags + i), fr);
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(fr, 8)));
    std::memcpy(flags + i + 8, &last, sizeof last);
  }
}

#if defined(__AVX2__)
typedef int8_t i8x32 __attribute__((vector_size(32)));

// Groups H.. of 32 timers in place (while 32 H + 32 <= 16 Full), then the
// last twelve as above. Each group's bytes: pick in bytes 0..7 and reset
// in bytes 8..15 of both halves of words[H / 2].
template <int H, int Full>
inline void timer_byte_groups32(uint8_t *flags, int16_t *counters, const __m256i (&words)[2],
                                const __m128i (&words128)[2], int8_t limit) {
  if constexpr (32 * H + 32 <= 16 * Full) {
    constexpr int i = 32 * H, half = H % 2;
    const auto lanes = [&](int from) {
      alignas(32) int8_t index[32];
      for (int j = 0; j < 32; ++j) index[j] = static_cast<int8_t>(from + 4 * half + j / 8);
      const __m256i b = _mm256_shuffle_epi8(
          words[H / 2], _mm256_load_si256(reinterpret_cast<const __m256i *>(index)));
      i8x32 v;
      std::memcpy(&v, &b, sizeof v);
      const i8x32 weight = {1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
                            1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128};
      return (v & weight) == weight;
    };
    const i8x32 picked = lanes(0), reset = lanes(8);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counters + i));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counters + i + 16));
    // Packs work per 128-bit half: lanes in order by one permute, and back.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
    i8x32 c, f;
    std::memcpy(&c, &packed, sizeof c);
    __m256i fr = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(flags + i));
    std::memcpy(&f, &fr, sizeof f);
    const i8x32 zero = {}, lim = i8x32{} + limit;
    const i8x32 up = picked & (c < lim);
    const i8x32 down = ~picked & (c > zero);
    c = c - up + down;
    c &= ~reset;
    const i8x32 set = picked & ~(c < lim);
    const i8x32 clear = ~picked & (c == zero);
    f = (f & ~(set | clear)) - set;
    __m256i cr;
    std::memcpy(&cr, &c, sizeof cr);
    std::memcpy(&fr, &f, sizeof fr);
    cr = _mm256_permute4x64_epi64(cr, 0xd8);
    const __m256i z = _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(counters + i), _mm256_unpacklo_epi8(cr, z));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(counters + i + 16),
                        _mm256_unpackhi_epi8(cr, z));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(flags + i), fr);
    timer_byte_groups32<H + 1, Full>(flags, counters, words, words128, limit);
  } else {
    timer_byte_groups<2 * H, Full>(flags, counters, words128, i8x16{} + limit);
  }
}
#endif

template <int N>
inline bool pickup_timer_bytes(uint8_t *flags, int16_t *counters, const uint64_t (&pick)[2],
                               const uint64_t (&reset)[2], int16_t limit) {
  static_assert(N % 16 == 12 && N <= 128, "whole groups and a group of twelve");
  constexpr int full = N / 16;
  const uint64_t picked[2] = {pick[0] & ~reset[0], pick[1] & ~reset[1]};
  const __m128i words[2] = {pick_reset_words(picked[0], reset[0]),
                            pick_reset_words(picked[1], reset[1])};
#if defined(__AVX2__)
  // Any bit outside 0..127 in any counter: the caller's 16-bit lanes. The
  // loads lie half a register off the groups' own, so that gcc does not
  // keep them for the groups (and spill them).
  static_assert(full % 2 == 0, "the last twelve after whole groups of 32");
  __m256i any = _mm256_castsi128_si256(
      _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(counters)),
                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(counters + 16 * full + 8))));
#pragma GCC unroll 8
  for (int i = 8; i + 16 <= 16 * full + 8; i += 16) {
    any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(counters + i)));
  }
  if (!_mm256_testz_si256(any, _mm256_set1_epi16(static_cast<short>(0xff80)))) return false;
  const __m256i wide[2] = {
      _mm256_broadcastsi128_si256(
          _mm_set_epi64x(static_cast<long long>(reset[0]), static_cast<long long>(picked[0]))),
      _mm256_broadcastsi128_si256(
          _mm_set_epi64x(static_cast<long long>(reset[1]), static_cast<long long>(picked[1])))};
  timer_byte_groups32<0, full>(flags, counters, wide, words, static_cast<int8_t>(limit));
#else
  // Any bit outside 0..127 in any counter: the caller's 16-bit lanes. The
  // loads lie half a register off the groups' own, so that gcc does not
  // keep them for the groups (and spill them).
  __m128i any = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(counters));
#pragma GCC unroll 16
  for (int i = 4; i < 16 * full + 12; i += 8) {
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i *>(counters + i)));
  }
  const __m128i outside = _mm_and_si128(any, _mm_set1_epi16(static_cast<short>(0xff80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) != 0xffff) return false;
  timer_byte_groups<0, full>(flags, counters, words, i8x16{} + static_cast<int8_t>(limit));
#endif
  return true;
}
#endif

// Runs timers 0..N-1 on flags[i] and counters[i] in the record; exactly
// those N flags and counters are read and written.
template <int N>
inline void pickup_timer_lanes(uint8_t *flags, int16_t *counters, const timer_inputs<N> &in) {
  constexpr int lanes = timer_inputs<N>::lanes;
  int16_t count[lanes] = {};
  uint8_t flag[lanes] = {};
  std::memcpy(count, counters, sizeof(int16_t) * N);
  std::memcpy(flag, flags, N);

  const i16x8 zero = {};
  for (int i = 0; i < lanes; i += 8) {
    i16x8 c, limit;
    std::memcpy(&c, count + i, sizeof c);
    std::memcpy(&limit, in.limit + i, sizeof limit);
    i16x8 f = widen(flag + i);
    const i16x8 picked = widen(in.pick + i) != zero;  // all ones or zero per lane
    const i16x8 kept = widen(in.reset + i) == zero;
    timer_lanes_step(c, f, picked, kept, limit);
    std::memcpy(count + i, &c, sizeof c);
    store_narrow(flag + i, f);
  }

  std::memcpy(counters, count, sizeof(int16_t) * N);
  std::memcpy(flags, flag, N);
}

}  // namespace varnel

#endif
