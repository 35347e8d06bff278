/* The record header compiles as C (its static assertions included), and a C
 * host sees the same field positions. */
#include <stddef.h>
#include <stdio.h>

#include <varnel/instance.h>

int main(void) {
  const size_t probes[][2] = {
      {offsetof(Varnel_instance, result_out), 424},
      {offsetof(Varnel_instance, block_in), 1000},
      {offsetof(Varnel_instance, zone_settings), 2056},
      {offsetof(Varnel_instance, analog_out), 2560},
      {offsetof(Varnel_instance, aux_block_2), 2836},
      {sizeof(Varnel_instance), 3672},
  };
  size_t i;
  for (i = 0; i < sizeof probes / sizeof probes[0]; ++i) {
    if (probes[i][0] != probes[i][1]) {
      printf("probe %u: %u, expected %u\n", (unsigned)i, (unsigned)probes[i][0],
             (unsigned)probes[i][1]);
      return 1;
    }
  }
  return 0;
}
