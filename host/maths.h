// The host's elementary functions, identical on every platform. The C
// libraries of Linux and Windows disagree in the last bits (near multiples of
// pi above all), and those bits reach the host's records and tables; these
// use only IEEE +, -, *, / and sqrt, compiled without contraction, so both
// builds of the host print the same numbers.
//
// sin, cos, tan and atan2 are correctly rounded (built on the relay library's
// own correctly rounded maths). hypot is computed in double-double (to about
// 2^-100), exp and pow to about 2^-78, and rounded once: correctly rounded
// but for results that close to a midpoint, and deterministic in any case.
#ifndef VARNEL_HOST_MATHS_H
#define VARNEL_HOST_MATHS_H

#include <complex>

namespace varnel_host::maths {

double sin(double x);
double cos(double x);
double tan(double x);
// In (-pi, pi], with C99's rules for zeros, infinities and NaN.
double atan2(double y, double x);
double hypot(double x, double y);
double exp(double x);
// For a base >= 0 (a negative base gives NaN): pow(+-0, b) is +0 for b > 0, 1
// for b == 0 and infinity for b < 0.
double pow(double a, double b);

// std::abs, std::arg and std::polar of complex numbers through the above.
inline double abs(std::complex<double> z) {
  return hypot(z.real(), z.imag());
}
inline double arg(std::complex<double> z) {
  return atan2(z.imag(), z.real());
}
inline std::complex<double> polar(double rho, double theta) {
  return {rho * cos(theta), rho * sin(theta)};
}

}  // namespace varnel_host::maths

#endif
