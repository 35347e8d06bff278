// Release of each zone's results by its direction mode.
#include <cstring>

#include "core/loop_map.h"
#include "core/pickup_timer_lanes.h"  // the byte-lane types
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

namespace {

inline u8x8 load8(const uint8_t *p) {
  u8x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The same release, one zone row of six positions in eight byte lanes at a
// time, for the fast path. Only the directional modes differ in form: the
// direction of position p is seq_dir where its measured loop is marked low
// voltage, its sector flag otherwise.
void release_zone_rows(Varnel_instance &r, const evaluation_context &ctx, uint8_t *released) {
  const u8x8 zero = {}, one = zero + 1;
  // Per row kind (zones 0 and 1, zones 2 to 5): the measured loops' low marks.
  u8x8 low[2];
  for (int kind = 0; kind < 2; ++kind) {
    uint8_t bytes[8] = {};
    for (int p = 0; p < VARNEL_POSITIONS; ++p) {
      bytes[p] = r.loop_low_voltage[measured_slot[2 * kind][p]] != 0 ? 0xff : 0;
    }
    low[kind] = load8(bytes);
  }
  const u8x8 seq_dir_1 = r.seq_dir_1 != 0 ? ~zero : zero;
  const u8x8 seq_dir_2 = r.seq_dir_2 != 0 ? ~zero : zero;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const uint16_t mode = static_cast<uint16_t>(r.zone_direction_mode[z]);
    uint8_t *row = released + VARNEL_POSITIONS * z;
    if (mode == 0) {
      std::memcpy(row, r.zone_result[z], VARNEL_POSITIONS);
      continue;
    }
    if ((mode != 1 && mode != 2) || ctx.in_phase) continue;
    const bool first = mode == 1;
    const bool free = first ? ctx.neg_seq_lag_free : ctx.neg_seq_lead_free;
    if (!free) {
      std::memset(row, 0, VARNEL_POSITIONS);
      continue;
    }
    const uint8_t *sector = first ? r.sector_1[z] : r.sector_2[z];
    uint8_t measured[8] = {};
    std::memcpy(measured, sector + measured_slot[z][0], 3);
    std::memcpy(measured + 3, sector + measured_slot[z][3], 3);
    const u8x8 sector_set = load8(measured) != zero;
    const u8x8 l = low[z < 2 ? 0 : 1];
    const u8x8 direction = (l & (first ? seq_dir_1 : seq_dir_2)) | (~l & sector_set);
    uint8_t result[8] = {};
    std::memcpy(result, r.zone_result[z], VARNEL_POSITIONS);
    const u8x8 out = (load8(result) != zero) & direction & one;
    std::memcpy(row, &out, VARNEL_POSITIONS);
  }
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
    release_zone_rows(r, ctx, released);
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
