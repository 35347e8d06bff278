// Magnitude snapshots and the blocking test at the head of every evaluation.
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

template <class In>
void take_magnitude_snapshots(Varnel_instance &r) {
  for (int k = 0; k < 3; ++k)
    r.current_mag_snapshot[k] = In::read(r.current_refs[k][2], r.i_mag[k]);
  for (int k = 0; k < 3; ++k)
    r.voltage_mag_snapshot[k] = In::read(r.voltage_refs[k][2], r.v_mag[k]);
}
template void take_magnitude_snapshots<through_refs>(Varnel_instance &);
template void take_magnitude_snapshots<from_staging>(Varnel_instance &);

// A blocked evaluation clears the 36 output bits and nothing else changes;
// block_in is not read while the evaluation is disabled.
template <class In>
bool evaluation_blocked(Varnel_instance &r, bool *consecutive) {
  if (r.evaluation_enable != 0 && !read_bit(r.block_in)) return false;
  const uint8_t clear[VARNEL_OUTPUTS] = {};
  if (In::fast && write_consecutive_outputs(r, clear)) {
    if (consecutive != nullptr) *consecutive = true;
    return true;
  }
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) write_bit(r.result_out[i], false);
  return true;
}
template bool evaluation_blocked<through_refs>(Varnel_instance &, bool *);
template bool evaluation_blocked<from_staging>(Varnel_instance &, bool *);

}  // namespace varnel
