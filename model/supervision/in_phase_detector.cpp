// In-phase detector: three small phase voltages of nearly the same angle.
#include <cmath>

#include "core/ports.h"
#include "core/stages.h"
#include "supervision/angles.h"

namespace varnel {

bool detect_in_phase(const Varnel_instance &r) {
  for (int k = 0; k < 3; ++k) {
    const float m = read_ref(r.voltage_refs[k][2]);
    if (!(0.0001f < m && m < 0.0225f)) return false;
  }
  float angle[3];
  for (int k = 0; k < 3; ++k) {
    angle[k] = deg(read_ref(r.voltage_refs[k][0]), read_ref(r.voltage_refs[k][1]));
  }
  // Only the pairs 1-2 and 2-3 are compared.
  return std::fabs(wrap(angle[0] - angle[1])) < 5.0f && std::fabs(wrap(angle[1] - angle[2])) < 5.0f;
}

}  // namespace varnel
