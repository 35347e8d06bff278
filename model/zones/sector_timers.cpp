// Per-loop sector timers of every zone: is the loop point above both sector
// lines (sector_1) or below both (sector_2), for long enough.
#include <cstddef>
#include <cstring>

#include "core/loop_map.h"
#include "core/pickup_timer_lanes.h"
#include "core/stages.h"

namespace varnel {

namespace {

// Evaluations a sector test must hold, with and without long timing.
constexpr int16_t sector_steps = 7;
constexpr int16_t sector_steps_long = 17;

// The gate below spreads a zone's six pick bits by this map.
constexpr bool positions_are_two_earth_sets_then_phase() {
  const int expected[VARNEL_LOOPS] = {0, 1, 2, 0, 1, 2, 3, 4, 5};
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    if (slot_position[k] != expected[k]) return false;
  }
  return true;
}
static_assert(positions_are_two_earth_sets_then_phase(), "the sector gate's bit spread");

#if defined(__AVX2__)
// Gate byte o (o = 9 z + k, 54 of them) is zone_pick byte 6 z +
// slot_position[k]. Each group of sixteen gate bytes reads one 16-byte
// window of zone_pick from base[o / 16]; index[o] is the byte in it (0x80
// gives zero, for bytes from 54 on).
struct gate_shuffle_table {
  int base[4];
  alignas(32) uint8_t index[64];
  bool fits;  // every window spans at most sixteen bytes
};
constexpr gate_shuffle_table make_gate_shuffle() {
  gate_shuffle_table t{};
  t.fits = true;
  constexpr int gates = VARNEL_ZONES * VARNEL_LOOPS, picks = VARNEL_ZONES * VARNEL_POSITIONS;
  for (int w = 0; w < 4; ++w) {
    int low = picks - 16;
    for (int o = 16 * w; o < 16 * w + 16 && o < gates; ++o) {
      const int in = VARNEL_POSITIONS * (o / VARNEL_LOOPS) + slot_position[o % VARNEL_LOOPS];
      if (in < low) low = in;
    }
    t.base[w] = low;
    for (int o = 16 * w; o < 16 * w + 16; ++o) {
      if (o >= gates) {
        t.index[o] = 0x80;
        continue;
      }
      const int in = VARNEL_POSITIONS * (o / VARNEL_LOOPS) + slot_position[o % VARNEL_LOOPS];
      if (in - low > 15) t.fits = false;
      t.index[o] = static_cast<uint8_t>(in - low);
    }
  }
  return t;
}
constexpr gate_shuffle_table gate_shuffle = make_gate_shuffle();
static_assert(gate_shuffle.fits, "the sector gate's byte windows");
#endif

}  // namespace

// The same timers for the fast path: the four sector tests of the nine
// loops in float lanes, the same operations in the same order per loop, then
// every decision as one bit per timer.
void run_sector_timers_fast(Varnel_instance &r, const evaluation_context &ctx) {
  const float c1 = r.drop_off_ratio * r.sector_slope_1;
  const float c2 = r.sector_2_reset_factor * r.sector_slope_2;
  const int16_t sector_limit = ctx.long_timing ? sector_steps_long : sector_steps;

  // Twelve floats from loop_re and from loop_im stay inside the record; the
  // lanes from 9 on are dropped.
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  const f32x4 s1 = splat(r.sector_slope_1), s2 = splat(r.sector_slope_2);
  const f32x4 vc1 = splat(c1), vc2 = splat(c2);
  unsigned a1 = 0, a2 = 0, b1 = 0, b2 = 0;
#if defined(__AVX2__)
  {
    // Loops 0..7, then loop 8 in lane 0 of four.
    loop_f32x8 R, X;
    std::memcpy(&R, r.loop_re, sizeof R);
    std::memcpy(&X, r.loop_im, sizeof X);
    const loop_f32x8 w1 = splat_loops(r.sector_slope_1), w2 = splat_loops(r.sector_slope_2);
    const loop_f32x8 wc1 = splat_loops(c1), wc2 = splat_loops(c2);
    a1 = loop_lane_bits(X > w1 * R);
    a2 = loop_lane_bits(X > R * w2);
    b1 = loop_lane_bits(X < R * wc1);
    b2 = loop_lane_bits(X < R * wc2);
  }
  constexpr int first_group = 2;
#else
  constexpr int first_group = 0;
#endif
  for (int g = first_group; g < 3; ++g) {
    f32x4 R, X;
    std::memcpy(&R, base + offsetof(Varnel_instance, loop_re) + 16 * g, sizeof R);
    std::memcpy(&X, base + offsetof(Varnel_instance, loop_im) + 16 * g, sizeof X);
    a1 |= lane_bits(X > s1 * R) << (4 * g);
    a2 |= lane_bits(X > R * s2) << (4 * g);
    b1 |= lane_bits(X < R * vc1) << (4 * g);
    b2 |= lane_bits(X < R * vc2) << (4 * g);
  }
  constexpr unsigned loops = (1u << VARNEL_LOOPS) - 1;
  const uint64_t pick_1 = a1 & a2 & loops;
  const uint64_t reset_1 = (b1 | b2) & loops;
  const uint64_t pick_2 = ~a1 & ~a2 & loops;
  const uint64_t reset_2 = ~(b1 & b2) & loops;

  // Zone z's timers sit at bits 9 z; the gate of loop k is zone z's pick at
  // position slot_position[k].
  constexpr uint64_t every_zone = 0x201008040201u;  // bit 9 z
  static_assert(every_zone == (uint64_t{1} << (VARNEL_LOOPS * VARNEL_ZONES)) / 511,
                "bit 9 z of six zones");
#if defined(__AVX2__)
  // Gate byte 9 z + k by byte shuffles of four 16-byte windows of zone_pick,
  // each window's bytes to sixteen gate bytes; then one bit per byte.
  const unsigned char *zp = base + offsetof(Varnel_instance, zone_pick);
  const auto window = [&](int w) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(zp + gate_shuffle.base[w]));
  };
  const __m256i zero = _mm256_setzero_si256();
  const auto zero_bits = [&](__m256i bytes, int half) {
    const __m256i index =
        _mm256_load_si256(reinterpret_cast<const __m256i *>(gate_shuffle.index + 32 * half));
    const __m256i g = _mm256_shuffle_epi8(bytes, index);
    return static_cast<uint64_t>(
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(g, zero))));
  };
  const uint64_t gate = ~(zero_bits(_mm256_set_m128i(window(1), window(0)), 0) |
                          zero_bits(_mm256_set_m128i(window(3), window(2)), 1) << 32) &
                        ((uint64_t{1} << (VARNEL_ZONES * VARNEL_LOOPS)) - 1);
#else
  // 48 bytes from the first pick stay inside the record.
  const uint64_t zone_picks = nonzero_byte_bits(base + offsetof(Varnel_instance, zone_pick), 3) &
                              ((uint64_t{1} << (VARNEL_ZONES * VARNEL_POSITIONS)) - 1);
  // Each zone's six bits to nine (bit 9 z + p): zone z moves up by 3 z, as
  // zones 4, 5 by 12, then zones 2, 3 by 6, then the odd zones by 3. Then
  // positions 0..2 copied up to loops 3..5 and positions 3..5 moved up to
  // loops 6..8: the whole word at once.
  static_assert(VARNEL_ZONES == 6 && VARNEL_POSITIONS == 6, "the zone fields' moves");
  constexpr uint64_t six = 0x3f;
  uint64_t spread = zone_picks;
  spread = (spread & 0xffffffu) | ((spread & (uint64_t{0xfff} << 24)) << 12);
  spread = (spread & ~uint64_t{0xfff000u}) | ((spread & 0xfff000u) << 6);
  constexpr uint64_t odd = six << 6 | six << 24 | six << 42;
  spread = (spread & ~odd) | ((spread & odd) << 3);
  constexpr uint64_t earth = every_zone * 7, phase = every_zone * 0x38;
  const uint64_t gate = (spread & earth) | ((spread & earth) << 3) | ((spread & phase) << 3);
#endif
  const uint64_t gated_1 = (pick_1 * every_zone) & gate;
  const uint64_t gated_2 = (pick_2 * every_zone) & gate;
  constexpr int n = VARNEL_ZONES * VARNEL_LOOPS;
  // sector_2 and its counts follow sector_1 and its counts directly: one
  // table of 108 timers. The byte lanes' last group reads the four bytes of
  // loop_low_voltage after sector_2 and stores them back as read.
  static_assert(
      offsetof(Varnel_instance, sector_2) == offsetof(Varnel_instance, sector_1) + n &&
          offsetof(Varnel_instance, sector_2_count) ==
              offsetof(Varnel_instance, sector_1_count) + 2 * n &&
          offsetof(Varnel_instance, loop_low_voltage) == offsetof(Varnel_instance, sector_2) + n,
      "both sector tables as one");
  const uint64_t resets_1 = reset_1 * every_zone, resets_2 = reset_2 * every_zone;
#if defined(__SSE2__)
  const uint64_t picks[2] = {gated_1 | gated_2 << n, gated_2 >> (64 - n)};
  const uint64_t resets[2] = {resets_1 | resets_2 << n, resets_2 >> (64 - n)};
  if (pickup_timer_bytes<2 * n>(&r.sector_1[0][0], &r.sector_1_count[0][0], picks, resets,
                                sector_limit)) {
    return;
  }
#endif
#if defined(__AVX2__)
  // Seven groups of sixteen instead of eight.
  pickup_timer_bits_wide<2 * n>(&r.sector_1[0][0], &r.sector_1_count[0][0], picks, resets,
                                sector_limit);
#else
  pickup_timer_bits<n>(&r.sector_1[0][0], &r.sector_1_count[0][0], gated_1, resets_1, sector_limit);
  pickup_timer_bits<n>(&r.sector_2[0][0], &r.sector_2_count[0][0], gated_2, resets_2, sector_limit);
#endif
}

void run_sector_timers(Varnel_instance &r, const evaluation_context &ctx) {
  const float c1 = r.drop_off_ratio * r.sector_slope_1;
  const float c2 = r.sector_2_reset_factor * r.sector_slope_2;
  const int16_t sector_limit = ctx.long_timing ? sector_steps_long : sector_steps;

  // Per loop k: which sector tests hold, as bytes 0 or 1 in lane k.
  u8x16 pick_1 = {}, pick_2 = {}, reset_1 = {}, reset_2 = {};
  for (int k = 0; k < VARNEL_LOOPS; ++k) {
    const float R = r.loop_re[k];
    const float X = r.loop_im[k];
    const bool a1 = X > r.sector_slope_1 * R;
    const bool a2 = X > R * r.sector_slope_2;
    const bool b1 = X < R * c1;
    const bool b2 = X < R * c2;
    pick_1[k] = a1 && a2;
    reset_1[k] = b1 || b2;
    pick_2[k] = !a1 && !a2;
    reset_2[k] = !(b1 && b2);
  }

  // Timer 9 z + k of sector_1 and sector_2 picks only where zone z picked
  // loop k's position in the previous evaluation: zone_pick is written by
  // the zones, after this stage.
  timer_inputs<VARNEL_ZONES * VARNEL_LOOPS> s1, s2;
  const u8x16 one = u8x16{} + 1;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const uint8_t *zp = r.zone_pick[z];
    constexpr const int *sp = slot_position;
    const u8x16 picked = {zp[sp[0]], zp[sp[1]], zp[sp[2]], zp[sp[3]], zp[sp[4]],
                          zp[sp[5]], zp[sp[6]], zp[sp[7]], zp[sp[8]]};
    const u8x16 gate = (picked != 0) & one;
    const u8x16 p1 = pick_1 & gate, p2 = pick_2 & gate;
    // Sixteen lanes stored, nine kept: the next zone overwrites the rest.
    const int i = VARNEL_LOOPS * z;
    std::memcpy(s1.pick + i, &p1, sizeof p1);
    std::memcpy(s2.pick + i, &p2, sizeof p2);
    std::memcpy(s1.reset + i, &reset_1, sizeof reset_1);
    std::memcpy(s2.reset + i, &reset_2, sizeof reset_2);
  }
  for (int16_t &limit : s1.limit) limit = sector_limit;
  for (int16_t &limit : s2.limit) limit = sector_limit;
  pickup_timer_lanes(&r.sector_1[0][0], &r.sector_1_count[0][0], s1);
  pickup_timer_lanes(&r.sector_2[0][0], &r.sector_2_count[0][0], s2);
}

}  // namespace varnel
