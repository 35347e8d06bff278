// The host's elementary functions against MPFR's correctly rounded ones, bit
// for bit: random arguments in the ranges the host meets, arguments next to
// multiples of pi/2 (where the platform libraries disagree), huge ones, and
// the special values.
#include "host/maths.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace maths = varnel_host::maths;

// Compared as integers, 0.0 and -0.0 differ, which the double == would hide.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Rounded once to binary64, subnormals included.
double reference(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t),
                 int (*g)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double a, double b) {
  // The exponent range is MPFR's own state, shared by later calls, so it is saved here and put
  // back before returning.
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  // MPFR keeps significands in [1/2, 1), so its exponents sit one above the usual ones: the
  // smallest subnormal, 2^-1074, is 0.5 * 2^-1073, and the largest double lies just under 2^1024.
  mpfr_set_emin(-1073);
  mpfr_set_emax(1024);
  mpfr_t x, y, r;
  // At 53 bits, a double's precision, both arguments are held exactly. The list is variadic, so
  // its terminator must have pointer type.
  mpfr_inits2(53, x, y, r, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(x, a, MPFR_RNDN);
  mpfr_set_d(y, b, MPFR_RNDN);
  // Exactly one of f and g is set; with g, b plays no part in the result. t tells on which side of
  // the exact value r was rounded.
  const int t = f ? f(r, x, y, MPFR_RNDN) : g(r, x, MPFR_RNDN);
  // A subnormal has fewer than 53 bits, so r needs shortening again. Without t, a value already
  // rounded onto a midpoint could go the wrong way the second time.
  mpfr_subnormalize(r, t, MPFR_RNDN);
  const double v = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clears(x, y, r, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_emin(emin);
  mpfr_set_emax(emax);
  return v;
}

void expect_same(double got, double want, const char *what, double a, double b = 0) {
  // Any NaN will do: its sign and payload are not compared.
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << "(" << a << ", " << b << ")";
    return;
  }
  EXPECT_EQ(bits(got), bits(want)) << what << "(" << std::hexfloat << a << ", " << b << "): " << got
                                   << " want " << want << std::defaultfloat;
}

std::vector<double> sin_cos_arguments() {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(24);
  std::vector<double> xs;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double scale : {1e-6, 1.0, 10.0, 400.0, 1e5, 1e7, 1e15, 1e300})
    for (int n = 0; n < 3000; ++n) xs.push_back(scale * unit(rng));
  // Next to k pi/2, where the reduction cancels most: the doubles nearest to
  // it and a few ulps either side.
  for (long k = 1; k < 200000; k = k * 3 / 2 + 1) {
    // k runs 1, 2, 4, 7, 11, 17 and so on: even ones bring sin close to zero, odd ones cos.
    const double near = static_cast<double>(k) * (M_PI / 2);
    double x = near;
    // Four steps towards zero, then nine values upwards: four below near, near itself and four
    // above.
    for (int s = 0; s < 4; ++s) x = std::nextafter(x, 0.0);
    for (int s = 0; s < 9; ++s, x = std::nextafter(x, HUGE_VAL)) {
      xs.push_back(x);
      xs.push_back(-x);
    }
  }
  // The hardest double for the reduction, and the ends of the ranges.
  for (double x : {0x1.6ac5b262ca1ffp+849, 6381956970095103.0 * 0x1p797, 0x1p-27, 0x1p-26,
                   0x1.fffffffffffffp-27, 0x1p19, 0x1.fffffffffffffp18, 1.7976931348623157e308,
                   4.9e-324, 2.2250738585072014e-308, M_PI, -M_PI, 2 * M_PI, 0.5, 1.0})
    xs.push_back(x);
  return xs;
}

TEST(HostMaths, SinAndCosAreCorrectlyRounded) {
  for (double x : sin_cos_arguments()) {
    expect_same(maths::sin(x), reference(nullptr, mpfr_sin, x, 0), "sin", x);
    expect_same(maths::cos(x), reference(nullptr, mpfr_cos, x, 0), "cos", x);
  }
  // sin(-pi): the case that differs between the C libraries.
  EXPECT_EQ(maths::sin(-M_PI), -0x1.1a62633145c07p-53);
  for (double x : {0.0, -0.0}) {
    // sin must keep the sign of a zero, hence the bits.
    EXPECT_EQ(bits(maths::sin(x)), bits(x));
    EXPECT_EQ(maths::cos(x), 1.0);
  }
  for (double x : {HUGE_VAL, -HUGE_VAL, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(maths::sin(x)));
    EXPECT_TRUE(std::isnan(maths::cos(x)));
  }
}

TEST(HostMaths, Atan2IsCorrectlyRounded) {
  std::mt19937_64 rng(2424);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-80, 80);
  for (int n = 0; n < 20000; ++n) {
    // Signs vary, so all four quadrants occur, and the separate exponents let y/x run from tiny to
    // huge.
    const double y = std::ldexp(unit(rng), exponent(rng)), x = std::ldexp(unit(rng), exponent(rng));
    expect_same(maths::atan2(y, x), reference(mpfr_atan2, nullptr, y, x), "atan2", y, x);
  }
  const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
  // Taken in all 196 pairs, these cover the signed zeros and infinities, where the quadrant hangs
  // on signs alone, and quotients that overflow or underflow.
  const std::vector<double> special = {0.0,    -0.0,   inf,      -inf,   nan,     1.0,     -1.0,
                                       1e-300, -3e300, 4.9e-324, 1e-310, -1e-320, 0x1p-61, 1e308};
  for (double y : special)
    for (double x : special)
      expect_same(maths::atan2(y, x), reference(mpfr_atan2, nullptr, y, x), "atan2", y, x);
}

TEST(HostMaths, HypotExpAndPowRoundToTheNearest) {
  std::mt19937_64 rng(240);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> exponent(-1070, 1020);
  for (int n = 0; n < 20000; ++n) {
    const double x = std::ldexp(unit(rng), exponent(rng));
    // Two independent exponents mostly leave one side negligible; odd rounds make y a fraction of
    // x, so that both count.
    const double y = n % 2 == 0 ? std::ldexp(unit(rng), exponent(rng)) : x * unit(rng);
    // The host gets -y and the reference y, so the sign must not matter. Both are below 2^1020, so
    // the result stays finite.
    expect_same(maths::hypot(x, -y), reference(mpfr_hypot, nullptr, x, y), "hypot", x, -y);
  }
  // The wide range runs slightly past both ends, into overflow to infinity and underflow to zero.
  std::uniform_real_distribution<double> wide(-745.5, 710.0), narrow(-2.0, 2.0);
  for (int n = 0; n < 20000; ++n) {
    const double x = n % 2 == 0 ? wide(rng) : narrow(rng);
    expect_same(maths::exp(x), reference(nullptr, mpfr_exp, x, 0), "exp", x);
  }
  // The saturation curve's use: ratios around 1, exponents to 20 or so.
  std::uniform_real_distribution<double> ratio(0.0, 4.0), power(0.0, 25.0);
  for (int n = 0; n < 20000; ++n) {
    // Every third round takes a from nearly the whole double range, so a power up to 2 either way
    // can overflow or underflow; the others stay finite, at most 4^25 = 2^50.
    const double a = n % 3 == 0 ? std::ldexp(unit(rng), exponent(rng)) : ratio(rng);
    const double b = n % 3 == 0 ? narrow(rng) : power(rng);
    expect_same(maths::pow(a, b), reference(mpfr_pow, nullptr, a, b), "pow", a, b);
  }
  const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {0.0, -0.0, 1.0, 3e-320, inf, -inf, nan, 1e308, -2.5})
    for (double w : {0.0, -0.0, 1.0, 3e-320, inf, -inf, nan, 1e308, -2.5}) {
      expect_same(maths::hypot(v, w), reference(mpfr_hypot, nullptr, v, w), "hypot", v, w);
      // Negative bases, -0 included, are left out because the host's pow departs from MPFR there,
      // as the last check shows; a NaN base fails v >= 0. Zero, infinite and NaN exponents are not
      // compared either.
      if (v >= 0 && !std::signbit(v) && std::isfinite(w) && w != 0)
        expect_same(maths::pow(v, w), reference(mpfr_pow, nullptr, v, w), "pow", v, w);
    }
  // The pairs straddle the limits: exp(709.78) is finite and exp(709.79) infinite, exp(-745.13) is
  // the smallest subnormal and exp(-745.14) zero.
  for (double v : {0.0, -0.0, 709.78, 709.79, -745.13, -745.14, -inf, inf, nan, 1e-300})
    expect_same(maths::exp(v), reference(nullptr, mpfr_exp, v, 0), "exp", v);
  // The C library gives 4 here; the host's pow answers NaN for this negative base even with a
  // whole exponent.
  EXPECT_TRUE(std::isnan(maths::pow(-2.0, 2.0)));
}

}  // namespace
