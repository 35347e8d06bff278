// Names of the 36 outputs: zone and the loop it measures, "z0_L1E" .. "z5_L31".
#ifndef VARNEL_HOST_OUTPUTS_H
#define VARNEL_HOST_OUTPUTS_H

#include <string>
#include <string_view>

#include <varnel/instance.h>
#include <varnel/loop_map.h>

namespace varnel_host {

// Output i = 6 zone + position.
inline std::string output_name(int i) {
  const int zone = i / VARNEL_POSITIONS, position = i % VARNEL_POSITIONS;
  return "z" + std::to_string(zone) + "_" +
         varnel::loop_names[varnel::measured_slot[zone][position]];
}

// Output index for "zN_LOOP", or -1.
inline int find_output(std::string_view name) {
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    if (output_name(i) == name) return i;
  }
  return -1;
}

// The six analogue outputs: loop values of L1E, L2E and L12.
inline constexpr const char *analog_names[6] = {"L1E_re", "L1E_im", "L2E_re",
                                                "L2E_im", "L12_re", "L12_im"};

}  // namespace varnel_host

#endif
