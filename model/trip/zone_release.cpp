// Release of each zone's results by its direction mode.
#include <cstring>

#include "core/loop_map.h"
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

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

}  // namespace varnel
