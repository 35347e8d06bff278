// Output block and the writing of the 36 output bits.
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

template <class In>
bool write_outputs(Varnel_instance &r) {
  // The block clears the stored results, not only the bits, so positions the
  // release then holds stay 0.
  if (r.output_block_enable != 0 && read_bit(r.output_block_in)) {
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) r.released_result[i] = 0;
  }
  if (In::fast && write_consecutive_outputs(r, r.released_result)) return true;
  // Ascending order: of two ports on one byte and mask, the higher index wins.
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) write_bit(r.result_out[i], r.released_result[i] != 0);
  return false;
}
template bool write_outputs<through_refs>(Varnel_instance &);
template bool write_outputs<from_staging>(Varnel_instance &);

}  // namespace varnel
