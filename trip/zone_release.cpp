// Release of each zone's results by its direction mode.
#include "core/loop_map.h"
#include "core/ports.h"
#include "core/stages.h"
#include "supervision/countdowns.h"

namespace varnel {

void release_zones(Varnel_instance &r, const evaluation_context &ctx) {
  if (read_bit(r.result_bypass_in)) {
    // Phase-to-phase results pass; phase-to-earth released results are held.
    for (int z = 0; z < VARNEL_ZONES; ++z) {
      for (int p = 3; p < 6; ++p) r.released_result[6 * z + p] = r.zone_result[z][p];
    }
    return;
  }
  const bool lag_free = neg_seq_lag_countdown == 0;
  const bool lead_free = neg_seq_lead_countdown == 0;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const uint16_t mode = static_cast<uint16_t>(r.zone_direction_mode[z]);
    if (mode == 0) {
      for (int p = 0; p < 6; ++p) r.released_result[6 * z + p] = r.zone_result[z][p];
      continue;
    }
    // Modes 1 and 2 hold while in_phase; any other mode always holds.
    if ((mode != 1 && mode != 2) || ctx.in_phase) continue;
    for (int p = 0; p < 6; ++p) {
      const int m = measured_slot[z][p];
      const bool low = r.loop_low_voltage[m] != 0;
      bool direction;
      bool free;
      if (mode == 1) {
        direction = (low ? r.seq_dir_1 : r.sector_1[z][m]) != 0;
        free = lag_free;
      } else {
        direction = (low ? r.seq_dir_2 : r.sector_2[z][m]) != 0;
        free = lead_free;
      }
      r.released_result[6 * z + p] = r.zone_result[z][p] != 0 && direction && free ? 1 : 0;
    }
  }
}

}  // namespace varnel
