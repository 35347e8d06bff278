// In-phase detector: three small phase voltages of nearly the same angle.
#include <cmath>

#include "core/ports.h"
#include "core/stages.h"
#include "supervision/angles.h"

namespace varnel {

namespace {

// Every phase voltage magnitude strictly inside this band, and neighbouring
// angles within max_angle_deg.
constexpr float min_voltage = 0.0001f;
constexpr float max_voltage = 0.0225f;
constexpr float max_angle_deg = 5.0f;

}  // namespace

template <class In>
bool detect_in_phase(const Varnel_instance &r) {
  for (int k = 0; k < 3; ++k) {
    const float m = In::read(r.voltage_refs[k][2], r.v_mag[k]);
    if (!(min_voltage < m && m < max_voltage)) return false;
  }
  float angle[3];
  for (int k = 0; k < 3; ++k) {
    angle[k] =
        deg(In::read(r.voltage_refs[k][0], r.v_re[k]), In::read(r.voltage_refs[k][1], r.v_im[k]));
  }
  // Only the pairs 1-2 and 2-3 are compared.
  return std::fabs(wrap(angle[0] - angle[1])) < max_angle_deg &&
         std::fabs(wrap(angle[1] - angle[2])) < max_angle_deg;
}

template bool detect_in_phase<through_refs>(const Varnel_instance &);
template bool detect_in_phase<from_staging>(const Varnel_instance &);

}  // namespace varnel
