// MPFR's correctly rounded tan and atan2 in the target formats themselves
// (53 or 24 bits, with the exponent range and subnormals of binary64 and
// binary32), so that no second rounding can blur a near-tie; and bit-level
// helpers. Shared by the test suite and the long-run checker.
#ifndef VARNEL_TESTS_CRMATH_REFERENCE_H
#define VARNEL_TESTS_CRMATH_REFERENCE_H

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace varnel_test {

inline uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double DoubleOf(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline float FloatOf(uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Sets MPFR's exponent range (per thread) for one evaluation and restores it.
class ExponentRange {
 public:
  ExponentRange(mpfr_exp_t emin, mpfr_exp_t emax) : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
  ~ExponentRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }
  ExponentRange(const ExponentRange &) = delete;
  ExponentRange &operator=(const ExponentRange &) = delete;

 private:
  mpfr_exp_t emin_, emax_;
};

inline double RefTan(double x) {
  ExponentRange range(-1073, 1024);
  mpfr_t a, r;
  mpfr_init2(a, 53);
  mpfr_init2(r, 53);
  mpfr_set_d(a, x, MPFR_RNDN);
  mpfr_subnormalize(r, mpfr_tan(r, a, MPFR_RNDN), MPFR_RNDN);
  const double v = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(r);
  return v;
}

inline float RefAtan2f(float y, float x) {
  ExponentRange range(-148, 128);
  mpfr_t a, b, r;
  mpfr_init2(a, 24);
  mpfr_init2(b, 24);
  mpfr_init2(r, 24);
  mpfr_set_flt(a, y, MPFR_RNDN);
  mpfr_set_flt(b, x, MPFR_RNDN);
  mpfr_subnormalize(r, mpfr_atan2(r, a, b, MPFR_RNDN), MPFR_RNDN);
  const float v = mpfr_get_flt(r, MPFR_RNDN);
  mpfr_clear(a);
  mpfr_clear(b);
  mpfr_clear(r);
  return v;
}

// Equal bits, signed zeros included; any NaN matches any NaN.
inline bool Same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}
inline bool Same(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b);
}

}  // namespace varnel_test

#endif
