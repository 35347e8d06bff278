// Release of each zone's results by its direction mode.
#include <cstddef>
#include <cstring>

#include "core/loop_map.h"
#include "core/pickup_timer_lanes.h"  // the byte-lane types
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

namespace {

// The slots a zone row measures: zones 0 and 1 slots 0..2 and 6..8, the
// others 3..8. The bit spreads below rely on it.
constexpr bool rows_measure_first_earth_set_or_second() {
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    for (int p = 0; p < VARNEL_POSITIONS; ++p) {
      const int expected = p < 3 ? (z < 2 ? p : 3 + p) : 3 + p;
      if (measured_slot[z][p] != expected) return false;
    }
  }
  return true;
}
static_assert(rows_measure_first_earth_set_or_second(), "the release's bit spreads");

#if !defined(__AVX2__)
// Bits 9 z .. 9 z + 8 of the zones whose bit z is set, by table.
struct zone_nine_table {
  uint64_t fields[64];
};
constexpr zone_nine_table make_zone_nine_table() {
  zone_nine_table t{};
  for (unsigned zones = 0; zones < 64; ++zones) {
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      if ((zones >> z) & 1u) t.fields[zones] |= uint64_t{0x1ff} << (VARNEL_LOOPS * z);
    }
  }
  return t;
}
constexpr zone_nine_table zone_nine = make_zone_nine_table();
#endif

#if !defined(__AVX2__)
// Bits per zone and loop slot (bit 9 z + k) to every zone's positions (bit
// 6 z + p): slots 0..2 and 6..8 for zones 0 and 1, 3..8 for the others.
inline uint64_t sector_rows(uint64_t slots) {
  constexpr uint64_t nines = 0x201008040201u;  // bit 9 z
  const uint64_t first = (slots & (nines * 7)) | ((slots >> 3) & (nines * 0x38));
  const uint64_t second = (slots >> 3) & (nines * 0x3f);
  const uint64_t rows = (first & 0x3ffff) | (second & (nines * 0x3f) & ~uint64_t{0x3ffff});
  // Zone z's row from 9 z down to 6 z: the odd zones down by 3, then zones
  // 2, 3 by 6, then zones 4, 5 by 12.
  static_assert(VARNEL_ZONES == 6 && VARNEL_POSITIONS == 6, "the rows' moves");
  constexpr uint64_t six = 0x3f, odd = six << 9 | six << 27 | six << 45;
  constexpr uint64_t middle = uint64_t{0xfff} << 18, last = uint64_t{0xfff} << 36;
  uint64_t packed = (rows & ~odd) | ((rows & odd) >> 3);
  packed = (packed & ~middle) | ((packed & middle) >> 6);
  return (packed & ~last) | ((packed & last) >> 12);
}
#endif

#if defined(__AVX2__)
// The sector byte of result o (o = 6 z + p) is byte 9 z +
// measured_slot[z][p] of the 54. Each chunk of eight results reads one
// 16-byte window of them from base[c]; index[c] picks the bytes in it (0x80
// gives zero).
struct sector_row_table {
  int base[5];
  alignas(16) uint8_t index[5][16];
  bool fits;  // every chunk's bytes lie in one window
};
constexpr sector_row_table make_sector_row_table() {
  sector_row_table t{};
  t.fits = true;
  constexpr int rows = VARNEL_ZONES * VARNEL_POSITIONS, bytes = VARNEL_ZONES * VARNEL_LOOPS;
  const auto input = [](int o) {
    return VARNEL_LOOPS * (o / VARNEL_POSITIONS) +
           measured_slot[o / VARNEL_POSITIONS][o % VARNEL_POSITIONS];
  };
  for (int c = 0; c < 5; ++c) {
    int low = bytes - 16;
    for (int o = 8 * c; o < 8 * c + 8 && o < rows; ++o) {
      if (input(o) < low) low = input(o);
    }
    t.base[c] = low;
    for (int j = 0; j < 16; ++j) {
      const int o = 8 * c + j;
      if (j >= 8 || o >= rows) {
        t.index[c][j] = 0x80;
      } else {
        if (input(o) - low > 15) t.fits = false;
        t.index[c][j] = static_cast<uint8_t>(input(o) - low);
      }
    }
  }
  return t;
}
constexpr sector_row_table sector_row = make_sector_row_table();
static_assert(sector_row.fits, "the release's sector windows");

// Per chunk of 32 results (o = 32 c + j): the zone's weight (bit o / 6),
// the loop slot it measures as an index into loop_low_voltage, and the
// sector bytes' indices: the first eight of each half from window 4 c + 2 h,
// the second eight from window 4 c + 2 h + 1 (0x80 gives zero).
struct release_byte_table {
  alignas(32) uint8_t zone_weight[64];
  alignas(32) uint8_t slot[64];
  alignas(32) uint8_t sector_first[64];
  alignas(32) uint8_t sector_second[64];
};
constexpr release_byte_table make_release_byte_table() {
  release_byte_table t{};
  constexpr int rows = VARNEL_ZONES * VARNEL_POSITIONS;
  for (int o = 0; o < 64; ++o) {
    const int j = o % 16, chunk8 = o / 8;
    const bool row = o < rows;
    const int weight = row ? 1 << (o / VARNEL_POSITIONS) : 0;
    const int slot = row ? measured_slot[o / VARNEL_POSITIONS][o % VARNEL_POSITIONS] : 0x80;
    const int first = row && j < 8 ? sector_row.index[chunk8][o % 8] : 0x80;
    const int second = row && j >= 8 ? sector_row.index[chunk8][o % 8] : 0x80;
    t.zone_weight[o] = static_cast<uint8_t>(weight);
    t.slot[o] = static_cast<uint8_t>(slot);
    t.sector_first[o] = static_cast<uint8_t>(first);
    t.sector_second[o] = static_cast<uint8_t>(second);
  }
  return t;
}
constexpr release_byte_table release_bytes = make_release_byte_table();

// The release for AVX2 as bytes: results 0..31 and 32..35 in two chunks of
// 32 lanes, every byte the general code's decision, written in place.
void release_zone_bytes(Varnel_instance &r, const evaluation_context &ctx) {
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  const unsigned char *modes = base + offsetof(Varnel_instance, zone_direction_mode);
  const unsigned passing = short_equal_bits(modes, 0) & 0x3fu;
  const unsigned first = ctx.in_phase ? 0 : short_equal_bits(modes, 1) & 0x3fu;
  const unsigned second = ctx.in_phase ? 0 : short_equal_bits(modes, 2) & 0x3fu;
  const unsigned take = passing | first | second;
  const unsigned directed[2] = {ctx.neg_seq_lag_free ? first : 0,
                                ctx.neg_seq_lead_free ? second : 0};
  const __m256i zero = _mm256_setzero_si256();
  const auto table = [](const uint8_t *t, int c) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(t + 32 * c));
  };
  const auto zone_lanes = [&](unsigned zones, int c) {
    const __m256i w = table(release_bytes.zone_weight, c);
    return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_set1_epi8(static_cast<char>(zones)), w), w);
  };
  const auto window = [&](const unsigned char *sector, int k) {
    return _mm_loadu_si128(
        reinterpret_cast<const __m128i *>(sector + (k < 5 ? sector_row.base[k] : 0)));
  };
  // Each read stays inside the record: 64 bytes from zone_result and from
  // released_result, 16 from loop_low_voltage, 16 from each window.
  const __m256i low_bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(
      reinterpret_cast<const __m128i *>(base + offsetof(Varnel_instance, loop_low_voltage))));
  const size_t sector[2] = {offsetof(Varnel_instance, sector_1),
                            offsetof(Varnel_instance, sector_2)};
  const bool seq_dir[2] = {r.seq_dir_1 != 0, r.seq_dir_2 != 0};
  __m256i out[2];
  for (int c = 0; c < 2; ++c) {
    const __m256i result = _mm256_loadu_si256(
        reinterpret_cast<const __m256i *>(base + offsetof(Varnel_instance, zone_result) + 32 * c));
    const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(
        base + offsetof(Varnel_instance, released_result) + 32 * c));
    __m256i pass = zone_lanes(passing, c);
    if ((directed[0] | directed[1]) != 0) {
      const __m256i not_low =
          _mm256_cmpeq_epi8(_mm256_shuffle_epi8(low_bytes, table(release_bytes.slot, c)), zero);
      for (int which = 0; which < 2; ++which) {
        if (directed[which] == 0) continue;
        const unsigned char *at = base + sector[which];
        const __m256i a = _mm256_set_m128i(window(at, 4 * c + 2), window(at, 4 * c));
        const __m256i b = _mm256_set_m128i(window(at, 4 * c + 3), window(at, 4 * c + 1));
        const __m256i bytes =
            _mm256_or_si256(_mm256_shuffle_epi8(a, table(release_bytes.sector_first, c)),
                            _mm256_shuffle_epi8(b, table(release_bytes.sector_second, c)));
        const __m256i clear = _mm256_cmpeq_epi8(bytes, zero);
        // Low voltage: the sequence direction; otherwise the sector.
        const __m256i direction =
            seq_dir[which] ? _mm256_or_si256(_mm256_andnot_si256(not_low, _mm256_set1_epi8(-1)),
                                             _mm256_andnot_si256(clear, not_low))
                           : _mm256_andnot_si256(clear, not_low);
        pass = _mm256_or_si256(pass, _mm256_and_si256(zone_lanes(directed[which], c), direction));
      }
    }
    const __m256i takes = zone_lanes(take, c);
    out[c] = _mm256_or_si256(_mm256_and_si256(takes, _mm256_and_si256(result, pass)),
                             _mm256_andnot_si256(takes, old));
  }
  uint8_t *released = r.released_result;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(released), out[0]);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(out[1])));
  std::memcpy(released + 32, &tail, sizeof tail);
}
#endif

#if !defined(__AVX2__)
// The 36 released bytes from bits: byte i becomes bit i of value (0 or 1)
// where bit i of take is set and keeps its value elsewhere.
void store_released(uint8_t *released, uint64_t take, uint64_t value) {
  value &= take;
  const u8x16 one = u8x16{} + 1;
  for (int i = 0; i < 32; i += 16) {
    u8x16 old;
    std::memcpy(&old, released + i, sizeof old);
    const u8x16 t = bit_bytes(static_cast<unsigned>(take >> i));
    const u8x16 v = bit_bytes(static_cast<unsigned>(value >> i)) & one;
    const u8x16 out = v | (~t & old);
    std::memcpy(released + i, &out, sizeof out);
  }
  constexpr int done = 32;
  // Bits 32..35 to four bytes of 0 or 1: bit k of x times 2^(7 k) lands on
  // bit 8 k, and the four products do not overlap.
  static_assert(VARNEL_OUTPUTS - done == 4, "four results after the vectors");
  const auto spread = [](uint64_t x) {
    return static_cast<uint32_t>(((x >> done) & 0xfu) * 0x204081u) & 0x01010101u;
  };
  uint32_t old_tail;
  std::memcpy(&old_tail, released + done, sizeof old_tail);
  const uint32_t tail = (old_tail & ~(spread(take) * 0xffu)) | spread(value);
  std::memcpy(released + done, &tail, sizeof tail);
}

// The same release for the fast path, one bit per result (bit 6 z + p):
// which results the release writes, and their values. The zones have just
// stored zone_result as 0 or 1, so a copied row is its bit. Every record
// byte is read before the released results are written.
void release_zone_bits(Varnel_instance &r, const evaluation_context &ctx) {
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  // Each read stays inside the record: 48 bytes from zone_result, 64 from
  // either sector, 16 from loop_low_voltage.
  const uint64_t result = nonzero_byte_bits(base + offsetof(Varnel_instance, zone_result), 3);
  const bool free[2] = {ctx.neg_seq_lag_free, ctx.neg_seq_lead_free};

  // One bit per zone by its direction mode (16 bytes from the modes stay
  // inside the record). Modes 1 and 2 hold while in_phase; any other mode
  // always holds.
  const unsigned char *modes = base + offsetof(Varnel_instance, zone_direction_mode);
  const unsigned passing = short_equal_bits(modes, 0) & 0x3fu;
  const unsigned first = ctx.in_phase ? 0 : short_equal_bits(modes, 1) & 0x3fu;
  const unsigned second = ctx.in_phase ? 0 : short_equal_bits(modes, 2) & 0x3fu;
  const uint64_t take = zone_fields(passing | first | second);
  uint64_t value = result & zone_fields(passing);
  const unsigned directed[2] = {free[0] ? first : 0, free[1] ? second : 0};
  if ((directed[0] | directed[1]) != 0) {
    // Decided per timer (bit 9 z + k, loop k's low voltage in every zone)
    // and taken to the rows once: the rows are a selection of those bits.
    constexpr uint64_t nines = 0x201008040201u;  // bit 9 z
    const uint64_t low =
        (nonzero_byte_bits(base + offsetof(Varnel_instance, loop_low_voltage), 1) & 0x1ffu) * nines;
    const uint64_t seq_dir[2] = {r.seq_dir_1 != 0 ? ~uint64_t{0} : 0,
                                 r.seq_dir_2 != 0 ? ~uint64_t{0} : 0};
    const size_t sector[2] = {offsetof(Varnel_instance, sector_1),
                              offsetof(Varnel_instance, sector_2)};
    uint64_t pass = 0;
    for (int which = 0; which < 2; ++which) {
      if (directed[which] == 0) continue;
      const uint64_t set = nonzero_byte_bits(base + sector[which], 4);
      pass |= zone_nine.fields[directed[which]] & ((low & seq_dir[which]) | (~low & set));
    }
    value |= result & sector_rows(pass);
  }
  store_released(r.released_result, take, value);
}
#endif

}  // namespace

template <class In>
void release_zones(Varnel_instance &r, const evaluation_context &ctx) {
  if (In::fast && !read_bit(r.result_bypass_in)) {
#if defined(__AVX2__)
    release_zone_bytes(r, ctx);
#else
    release_zone_bits(r, ctx);
#endif
    return;
  }
  // Built in a copy and stored once: stores into the record's bytes would
  // make the compiler reload every flag after each one. A zone that holds
  // keeps its previous released results.
  uint8_t released[VARNEL_OUTPUTS];
  std::memcpy(released, r.released_result, sizeof released);

  if (read_bit(r.result_bypass_in)) {
    // Phase-to-phase results pass; phase-to-earth released results are held.
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      for (int p = 3; p < 6; ++p) released[6 * z + p] = r.zone_result[z][p];
    }
    std::memcpy(r.released_result, released, sizeof released);
    return;
  }
  const bool lag_free = ctx.neg_seq_lag_free;
  const bool lead_free = ctx.neg_seq_lead_free;
  bool low[VARNEL_LOOPS];
  for (int k = 0; k < VARNEL_LOOPS; ++k) low[k] = r.loop_low_voltage[k] != 0;
  const bool seq_dir_1 = r.seq_dir_1 != 0, seq_dir_2 = r.seq_dir_2 != 0;

  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const uint16_t mode = static_cast<uint16_t>(r.zone_direction_mode[z]);
    if (mode == 0) {
      for (int p = 0; p < 6; ++p) released[6 * z + p] = r.zone_result[z][p];
      continue;
    }
    // Modes 1 and 2 hold while in_phase; any other mode always holds.
    if ((mode != 1 && mode != 2) || ctx.in_phase) continue;
    const bool first = mode == 1;
    const uint8_t *sector = first ? r.sector_1[z] : r.sector_2[z];
    const bool seq_dir = first ? seq_dir_1 : seq_dir_2;
    const bool free = first ? lag_free : lead_free;
    for (int p = 0; p < 6; ++p) {
      const int m = measured_slot[z][p];
      const bool direction = low[m] ? seq_dir : sector[m] != 0;
      released[6 * z + p] = r.zone_result[z][p] != 0 && direction && free ? 1 : 0;
    }
  }
  std::memcpy(r.released_result, released, sizeof released);
}

template void release_zones<through_refs>(Varnel_instance &, const evaluation_context &);
template void release_zones<from_staging>(Varnel_instance &, const evaluation_context &);

}  // namespace varnel
