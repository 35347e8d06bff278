// Output block and the writing of the 36 output bits.
#include "core/ports.h"
#include "core/stages.h"

namespace varnel {

void write_outputs(Varnel_instance &r) {
  // The block clears the stored results, not only the bits, so positions the
  // release then holds stay 0.
  if (r.output_block_enable != 0 && read_bit(r.output_block_in)) {
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) r.released_result[i] = 0;
  }
  // Ascending order: of two ports on one byte and mask, the higher index wins.
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) write_bit(r.result_out[i], r.released_result[i] != 0);
}

}  // namespace varnel
