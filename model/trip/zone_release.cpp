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

// Per-loop-slot bits to the six positions of a zone 0 or 1 row (kind 0) or
// of a zone 2 to 5 row (kind 1).
inline uint64_t row_bits(uint64_t slots, int kind) {
  return kind == 0 ? (slots & 7) | ((slots >> 3) & 0x38) : (slots >> 3) & 0x3f;
}

// The same release for the fast path, one bit per result (bit 6 z + p):
// which results the release writes, and their values. The zones have just
// stored zone_result as 0 or 1, so a copied row is its bit.
void release_zone_bits(Varnel_instance &r, const evaluation_context &ctx, uint8_t *released) {
  const auto *base = reinterpret_cast<const unsigned char *>(&r);
  // Each read stays inside the record: 48 bytes from zone_result, 64 from
  // either sector, 16 from loop_low_voltage.
  const uint64_t result = nonzero_byte_bits(base + offsetof(Varnel_instance, zone_result), 3);
  const uint64_t sector[2] = {nonzero_byte_bits(base + offsetof(Varnel_instance, sector_1), 4),
                              nonzero_byte_bits(base + offsetof(Varnel_instance, sector_2), 4)};
  const uint64_t low_slots =
      nonzero_byte_bits(base + offsetof(Varnel_instance, loop_low_voltage), 1);
  const uint64_t seq_dir[2] = {r.seq_dir_1 != 0 ? uint64_t{0x3f} : 0,
                               r.seq_dir_2 != 0 ? uint64_t{0x3f} : 0};
  const bool free[2] = {ctx.neg_seq_lag_free, ctx.neg_seq_lead_free};

  uint64_t take = 0, value = 0;
#pragma GCC unroll 6
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const uint16_t mode = static_cast<uint16_t>(r.zone_direction_mode[z]);
    const int at = VARNEL_POSITIONS * z;
    const uint64_t row = (result >> at) & 0x3f;
    if (mode == 0) {
      take |= uint64_t{0x3f} << at;
      value |= row << at;
      continue;
    }
    if ((mode != 1 && mode != 2) || ctx.in_phase) continue;
    const int which = mode == 1 ? 0 : 1;
    const int kind = z < 2 ? 0 : 1;
    const uint64_t low = row_bits(low_slots, kind);
    const uint64_t set = row_bits(sector[which] >> (VARNEL_LOOPS * z), kind);
    const uint64_t direction = (low & seq_dir[which]) | (~low & set);
    take |= uint64_t{0x3f} << at;
    value |= (free[which] ? row & direction : 0) << at;
  }

  uint8_t bytes[48] = {};
  std::memcpy(bytes, released, VARNEL_OUTPUTS);
  const u8x16 one = u8x16{} + 1;
  for (int i = 0; i < 48; i += 16) {
    u8x16 old;
    std::memcpy(&old, bytes + i, sizeof old);
    const u8x16 t = bit_bytes(static_cast<unsigned>(take >> i));
    const u8x16 v = bit_bytes(static_cast<unsigned>(value >> i)) & one;
    const u8x16 out = (t & v) | (~t & old);
    std::memcpy(bytes + i, &out, sizeof out);
  }
  std::memcpy(released, bytes, VARNEL_OUTPUTS);
}

}  // namespace

template <class In>
void release_zones(Varnel_instance &r, const evaluation_context &ctx) {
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
  if (In::fast) {
    release_zone_bits(r, ctx, released);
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
