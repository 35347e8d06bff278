// A saturating current transformer between the primary current of a
// generated fault and the relay, one per phase.
//
// The model is that of the IEEE Power System Relaying Committee's CT
// saturation calculator ("CT Saturation Theory and Calculator", IEEE PSRC):
// an ideal transformer of the turns ratio feeding the magnetising branch in
// parallel with the secondary burden. The core's flux linkage lambda (V s)
// is the integral of the secondary voltage; the magnetising current follows
// the excitation curve above the knee, i_e = A lambda^S (S the inverse of
// the slope of the log-log excitation curve, about 22 for silicon steel),
// with A fixed by the saturation voltage Vs: the RMS voltage at an
// excitation of 10 A RMS, reached at the peak flux sqrt(2) Vs / w. The
// secondary current i_s = i_p / ratio - i_e(lambda) drives the burden,
// d lambda / dt = R i_s + L di_s / dt, R the whole secondary resistance
// (winding, leads, burden) and L = X / w its inductance; remanence is the
// flux the core holds before the record starts, as a fraction of the flux
// at Vs. Integrated with the trapezoidal rule, the implicit step solved by
// a safeguarded Newton iteration on the monotone flux equation.
#ifndef VARNEL_HOST_FAULT_CT_SATURATION_H
#define VARNEL_HOST_FAULT_CT_SATURATION_H

#include <array>
#include <vector>

namespace varnel_host {

struct ct_model {
  double ratio = 1000;                // primary A per secondary A
  double burden_r = 0.5;              // ohm: winding, leads and burden
  double burden_x = 0.0;              // ohm at the nominal frequency
  double saturation_voltage = 400;    // Vs, V RMS at 10 A RMS excitation
  double exponent = 22;               // S
  std::array<double, 3> remanence{};  // per phase, fraction of the flux at Vs
  bool saturation = true;             // false: an ideal CT, i_s = i_p / ratio
};

// Throws std::invalid_argument for a ratio, saturation voltage or exponent
// that is not positive and finite, a negative burden, or a remanence
// outside -1 to 1.
void check_ct(const ct_model &ct);

// Secondary amperes from primary amperes sampled at `rate` per second from
// time 0. The core starts at its remanence plus the flux of the steady
// current of the first period (taken as unsaturated), so a steady
// pre-fault current leaves no offset of its own.
std::vector<double> ct_secondary(const ct_model &ct, int phase, const std::vector<double> &primary,
                                 double rate, double frequency_hz);

}  // namespace varnel_host

#endif
