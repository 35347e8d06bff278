// varnel_tan and varnel_atan2f against MPFR.
//
// White-box: the implementation is compiled into this file, so that the tests also reach the
// multi-word paths, the double-double stage, its rounding test and the constant tables.
// The reference is MPFR's correctly rounded result in the target format itself (53 or 24
// bits, with the exponent range and subnormals of binary64 / binary32), so no second
// rounding can blur a near-tie. Random cases use a fixed seed unless CRMATH_SEED is set;
// failures print the inputs and the seed.
#include "model/core/crmath.cpp"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/crmath_reference.h"

namespace {

uint64_t Seed() {
  static const uint64_t seed = [] {
    const char *s = std::getenv("CRMATH_SEED");
    return s != nullptr ? std::strtoull(s, nullptr, 0) : uint64_t{20240611};
  }();
  return seed;
}

// A generator per test, so that each test reproduces alone.
std::mt19937_64 Rng(uint64_t salt) {
  return std::mt19937_64(Seed() * 0x9e3779b97f4a7c15ull + salt);
}

using varnel_test::Bits;
using varnel_test::DoubleOf;
using varnel_test::FloatOf;
using varnel_test::RefAtan2f;
using varnel_test::RefTan;
using varnel_test::Same;

// The finite double `steps` units in the last place away (same sign, no zero crossing).
double Ulps(double x, int steps) {
  return DoubleOf(Bits(x) + static_cast<int64_t>(steps));
}
float Ulps(float x, int steps) {
  return FloatOf(Bits(x) + static_cast<uint32_t>(steps));
}

// Checks many inputs and reports the count and the first few mismatches once, at the end of
// the test (the destructor), instead of one failure per input.
class Tally {
 public:
  // first_bits == 0 checks the public function, otherwise the multi-word path from there
  // (for atan2f: with the double-double stage skipped).
  explicit Tally(int first_bits = 0) : first_bits_(first_bits) {}
  Tally(const Tally &) = delete;
  Tally &operator=(const Tally &) = delete;
  ~Tally() {
    EXPECT_EQ(failed_, 0) << failed_ << " of " << checked_ << " wrong, seed " << Seed()
                          << " (rerun with CRMATH_SEED=" << Seed() << ")\n"
                          << examples_;
  }

  // Returns the value checked, so that callers can assert more about it.
  double Tan(double x) {
    const double got = first_bits_ == 0 ? varnel_tan(x) : tan_multiword(x, first_bits_);
    const double want = RefTan(x);
    if (!Same(got, want)) Fail("tan(%a) = %a, want %a", x, got, want);
    ++checked_;
    return got;
  }

  float Atan2f(float y, float x) {
    const float got =
        first_bits_ == 0 ? varnel_atan2f(y, x) : atan2f_impl(y, x, false, first_bits_);
    const float want = RefAtan2f(y, x);
    if (!Same(got, want)) {
      Fail("atan2f(%a, %a) = %a, want %a", static_cast<double>(y), static_cast<double>(x),
           static_cast<double>(got), static_cast<double>(want));
    }
    ++checked_;
    return got;
  }

  int checked() const { return checked_; }

 private:
  template <typename... Args>
  void Fail(const char *format, Args... args) {
    if (++failed_ <= 10) {
      char line[160];
      std::snprintf(line, sizeof line, format, args...);
      examples_ += std::string("  ") + line + "\n";
    }
  }

  int first_bits_;
  int checked_ = 0, failed_ = 0;
  std::string examples_;
};

double RandomDouble(std::mt19937_64 &rng) {
  return DoubleOf(rng());
}
float RandomFloat(std::mt19937_64 &rng) {
  return FloatOf(static_cast<uint32_t>(rng()));
}

// A float with random significand and sign and an exponent drawn from [lo, hi] (biased,
// 0 = subnormal).
float FloatWithExponent(std::mt19937_64 &rng, int lo, int hi) {
  const uint32_t r = static_cast<uint32_t>(rng());
  const uint32_t e = static_cast<uint32_t>(lo + static_cast<int>(rng() % (hi - lo + 1)));
  return FloatOf((r & 0x807fffffu) | (e << 23));
}

// The double nearest k pi/2 + offset, from MPFR.
double NearestHalfPiMultiple(double k, double offset = 0.0) {
  mpfr_t p, r;
  mpfr_init2(p, 1200);
  mpfr_init2(r, 53);
  mpfr_const_pi(p, MPFR_RNDN);
  mpfr_mul_d(p, p, k / 2, MPFR_RNDN);
  mpfr_add_d(p, p, offset, MPFR_RNDN);
  mpfr_set(r, p, MPFR_RNDN);
  const double v = mpfr_get_d(r, MPFR_RNDN);
  mpfr_clear(p);
  mpfr_clear(r);
  return v;
}

// ---------------------------------------------------------------------------------------
// tan

TEST(CrmathTan, SpecialValues) {
  for (double x : {NAN, -NAN, INFINITY, -INFINITY}) {
    EXPECT_TRUE(std::isnan(varnel_tan(x))) << x;
  }
  Tally tally;
  for (double x : {0.0, -0.0, 1.0, -1.0, DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, 1e300, -1e300,
                   0x1p1023, 0x1p-1022}) {
    tally.Tan(x);
  }
}

TEST(CrmathTan, TinyArgumentsAreReturnedUnchanged) {
  // Below 2^-27, tan x - x is under half an ulp of x; at 2^-27 and above it is not assumed.
  Tally tally;
  const double tiny[] = {0.0,
                         -0.0,
                         0x1p-1074,
                         -0x1p-1074,
                         0x1.fffffffffffffp-1023,
                         0x1p-1022,
                         -0x1p-1000,
                         1e-300,
                         1e-20,
                         0x1.fffffffffffffp-28,
                         -0x1.fffffffffffffp-28};
  for (double x : tiny) {
    EXPECT_EQ(Bits(tally.Tan(x)), Bits(x)) << x;
  }
  for (int e = -27; e <= -20; ++e) {
    const double x = std::ldexp(1.0, e);
    for (int i = -3; i <= 3; ++i) {
      tally.Tan(Ulps(x, i));
      tally.Tan(-Ulps(x, i));
    }
  }
  std::mt19937_64 rng = Rng(1);
  for (int i = 0; i < 20000; ++i) {
    const double x = DoubleOf((rng() & 0x800fffffffffffffull) | ((rng() % 0x3e4) << 52));
    EXPECT_EQ(Bits(tally.Tan(x)), Bits(x)) << x;
  }
}

// Arguments whose tan has 43 to 78 identical bits after the rounding bit (V. Lefevre's
// worst cases for tan on [0, pi]).
const double kNearTies[] = {
    0x1.0004b89dcb553p-11, 0x1.005c4ae44e6cp+0,   0x1.0070ebbf6ca19p-3,  0x1.00ebb6cf8a60fp+0,
    0x1.0236b1f944f23p+0,  0x1.02a3ad2ef6f44p-24, 0x1.02a3ad2ef6f47p-24, 0x1.0807c9374cc91p-1,
    0x1.09c15d45168e3p+0,  0x1.0a402fcc79291p-25, 0x1.0a402fcc7929ep-25, 0x1.0a3f739090bf1p-2,
    0x1.0c63a33265d2cp-1,  0x1.0dffffffd7f47p-16, 0x1.12e9287c02b57p-1,  0x1.13594ab85bf05p-1,
    0x1.157bd8e7443e1p-1,  0x1.17cad62d7fe6ep-1,  0x1.1c978da9218cdp-1,  0x1.244c710c12906p-1,
    0x1.3bacd6561ff58p-25, 0x1.3bacd6561ff61p-25, 0x1.50486b2f87014p-5,  0x1.5724a7240fc95p-1,
    0x1.5cbcc9557de13p-1,  0x1.61246d6ad9ae9p-25, 0x1.6635576c317f8p-1,  0x1.66982328f5e5fp-1,
    0x1.66e7692b64681p-1,  0x1.67fffffffe845p-19};

TEST(CrmathTan, DegreeAngles) {
  // How the model uses it: tan(angle in degrees * 0.017453292500000002).
  const double k = 0.017453292500000002;
  struct Case {
    double degrees;
    float as_float;
  };
  // The float values are the ones MPFR gives; the loop below checks the doubles.
  const Case cases[] = {{0, 0.0f},
                        {45, 1.0f},
                        {85, 11.430052f},
                        {90, 557135168.0f},
                        {-90, -557135168.0f},
                        {135, -1.0f},
                        {180, -0x1.ed609ep-29f},
                        {270, 185711728.0f},
                        {720, -0x1.ed609ep-27f}};
  Tally tally;
  for (const Case &c : cases) {
    EXPECT_EQ(static_cast<float>(RefTan(c.degrees * k)), c.as_float) << c.degrees;
    EXPECT_EQ(static_cast<float>(tally.Tan(c.degrees * k)), c.as_float) << c.degrees;
  }
  for (int quarter = -4 * 1440; quarter <= 4 * 1440; ++quarter) tally.Tan(quarter / 4.0 * k);
  std::mt19937_64 rng = Rng(2);
  std::uniform_real_distribution<double> degrees(-1e5, 1e5);
  for (int i = 0; i < 50000; ++i) tally.Tan(degrees(rng) * k);
  for (double d : {NAN, INFINITY, -INFINITY}) EXPECT_TRUE(std::isnan(varnel_tan(d * k)));
}

TEST(CrmathTan, NearMultiplesOfHalfPi) {
  // The reduction cancels most bits here; the poles and zeros of tan.
  Tally tally;
  std::vector<double> multiples;
  for (int k = 1; k <= 3000; ++k) multiples.push_back(k);
  for (int j = 0; j <= 1020; j += 7) {
    multiples.push_back(std::ldexp(1.0, j));
    multiples.push_back(std::ldexp(12345679.0, j));
  }
  for (double k : multiples) {
    const double x = NearestHalfPiMultiple(k);
    if (!std::isfinite(x)) continue;
    for (int i = -4; i <= 4; ++i) {
      tally.Tan(Ulps(x, i));
      tally.Tan(-Ulps(x, i));
    }
  }
}

TEST(CrmathTan, HardCases) {
  Tally tally;
  // The double closest to a multiple of pi/2 (2^-61.5 of pi/2 away), and its neighbours.
  const double closest = 6381956970095103.0 * 0x1p797;
  for (int i = -20; i <= 20; ++i) tally.Tan(Ulps(closest, i));
  for (double x : kNearTies) {
    tally.Tan(x);
    tally.Tan(-x);
  }
}

// The double-double path alone: where it decides, it agrees with MPFR; it decides nearly
// every argument a relay is created with; and it gives up on every near-tie, which is what
// its rounding test is for.
TEST(CrmathTan, FastPathDecidesOrdinaryArgumentsAndDeclinesNearTies) {
  for (double x : kNearTies) {
    double r = 0;
    EXPECT_FALSE(tan_fast(x, &r)) << std::hexfloat << x;
    EXPECT_FALSE(tan_fast(-x, &r)) << std::hexfloat << x;
  }
  std::vector<double> args;
  const double k = 0.017453292500000002;  // degrees to radians as the model converts
  for (int quarter = -4 * 900; quarter <= 4 * 900; ++quarter) args.push_back(quarter / 4.0 * k);
  std::mt19937_64 rng = Rng(5);
  std::uniform_real_distribution<double> moderate(-16.0, 16.0);
  for (int i = 0; i < 200000; ++i) args.push_back(moderate(rng));
  long decided = 0, wrong = 0;
  for (double x : args) {
    double r = 0;
    if (!tan_fast(x, &r)) continue;
    ++decided;
    if (!Same(r, RefTan(x)) && ++wrong <= 5) ADD_FAILURE() << std::hexfloat << "tan(" << x << ")";
  }
  EXPECT_EQ(wrong, 0);
  // Only 0 (below the fast range) and a few near-ties are left to the multi-word path.
  EXPECT_GT(decided, static_cast<long>(args.size()) - 20) << decided << " of " << args.size();
}

// How far tan x lies from the nearest midpoint between two doubles, relative to tan x
// (MPFR at 320 bits; for x in the fast path's range tan x is normal and never a double).
double MidpointDistance(double x) {
  mpfr_t v, n, next, m;
  mpfr_inits2(320, v, m, static_cast<mpfr_ptr>(nullptr));
  mpfr_inits2(53, n, next, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(v, x, MPFR_RNDN);
  mpfr_tan(v, v, MPFR_RNDN);
  mpfr_set(n, v, MPFR_RNDN);
  double best = INFINITY;
  for (int side = 0; side < 2; ++side) {
    mpfr_set(next, n, MPFR_RNDN);
    if (side == 0) {
      mpfr_nextbelow(next);
    } else {
      mpfr_nextabove(next);
    }
    mpfr_add(m, n, next, MPFR_RNDN);  // exact at 320 bits, as is the halving
    mpfr_div_2ui(m, m, 1, MPFR_RNDN);
    mpfr_sub(m, v, m, MPFR_RNDN);
    mpfr_div(m, m, v, MPFR_RNDN);
    best = std::fmin(best, std::fabs(mpfr_get_d(m, MPFR_RNDN)));
  }
  mpfr_clears(v, m, n, next, static_cast<mpfr_ptr>(nullptr));
  return best;
}

// A seeded mix over the fast path's range (uniform, degree angles as the model converts
// them, magnitudes uniform in log from 2^-27 to 16), and arguments whose tan is near a
// power of two, where the gap below the result is half the gap above.
std::vector<double> FastRangeArguments(uint64_t salt, int n) {
  std::mt19937_64 rng = Rng(salt);
  std::uniform_real_distribution<double> moderate(-16.0, 16.0), degrees(-900.0, 900.0),
      octaves(-27.0, 4.0);
  std::vector<double> args;
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) {
      args.push_back(moderate(rng));
    } else if (i % 3 == 1) {
      args.push_back(degrees(rng) * 0.017453292500000002);
    } else {
      const double x = std::exp2(octaves(rng));
      args.push_back((rng() & 1) != 0 ? -x : x);
    }
  }
  struct Base {
    int quadrant, octave;  // tan = 2^octave, or -2^-octave in odd quadrants
  };
  std::vector<Base> bases;
  for (int m : {-20, -12, -6, -2, -1, 0, 1}) bases.push_back({0, m});
  for (int q = 1; q <= 9; ++q) {
    for (int m : {-1, 0, 1}) bases.push_back({q, m});
  }
  for (const Base &b : bases) {
    const double x = NearestHalfPiMultiple(b.quadrant, std::atan(std::ldexp(1.0, b.octave)));
    for (int i = -8; i <= 8; ++i) args.push_back(Ulps(x, i));
  }
  return args;
}

// The rounding test at several tolerances, the library's own among them, on real arguments:
// it must decide, and rightly, whatever lies farther from a midpoint than the tolerance plus
// the evaluation's error, and decline whatever lies nearer than the tolerance minus it. The
// wider tolerances make near-ties common enough for a quick MPFR search to find many, and
// every one declined must come out right from the multi-word path.
TEST(CrmathTan, FastPathDeclinesExactlyTheArgumentsNearAMidpoint) {
  const double bound = 0x1p-98;  // above the evaluation's error, with room for h against tan x
  struct Row {
    double tolerance;
    int arguments;
  };
  const Row rows[] = {{kTanTolerance, 6000}, {0x1p-66, 3000}, {0x1p-60, 1500}, {0x1p-55, 600}};
  for (const Row &row : rows) {
    int decided = 0, declined = 0;
    Tally fallback(kFirstTanBits);
    for (double x : FastRangeArguments(20 + static_cast<uint64_t>(row.arguments), row.arguments)) {
      const double distance = MidpointDistance(x);
      double r = 0;
      const bool fast = tan_fast_within(x, row.tolerance, &r);
      if (fast) {
        ++decided;
        EXPECT_TRUE(Same(r, RefTan(x)))
            << std::hexfloat << "tan(" << x << ") = " << r << ", seed " << Seed();
        EXPECT_GT(distance, row.tolerance - bound) << std::hexfloat << x;
      } else {
        ++declined;
        fallback.Tan(x);
        EXPECT_LT(distance, row.tolerance + bound)
            << std::hexfloat << "declined " << x << " at tolerance " << row.tolerance;
      }
    }
    EXPECT_GT(decided, 0);
    if (row.tolerance > kTanTolerance) {
      EXPECT_GT(declined, 0) << row.tolerance;
    }
  }
}

// Where the fast path applies and just outside: its range, the reduced arguments it leaves
// to the multi-word path, the edges between table points and between quadrants (where the
// reduced argument reaches the table's last entry). Every argument must also come out right.
TEST(CrmathTan, FastPathAtItsBoundaries) {
  struct Case {
    double x;
    bool fast;
  };
  std::vector<Case> cases = {{0x1.fffffffffffffp-28, false},
                             {0x1p-27, true},
                             {0x1.0000000000001p-27, true},
                             {0x1.fffffffffffffp+3, true},
                             {16.0, false},
                             {0x1.0000000000001p+4, false},
                             {1e6, false}};
  for (int k = 1; k <= 10; ++k) {
    for (double s : {-1.0, 1.0}) {
      // Reduced arguments 2^-40 (1 -+ 2^-8), at least two units of x from the limit.
      cases.push_back({NearestHalfPiMultiple(k, s * 0x1.fep-41), false});
      cases.push_back({NearestHalfPiMultiple(k, s * 0x1.01p-40), true});
      for (int j = 0; j <= 100; j += 5) {
        const double x = NearestHalfPiMultiple(k, s * (j + 0.5) / 128);
        for (int i = -1; i <= 1; ++i) cases.push_back({Ulps(x, i), Ulps(x, i) < 16.0});
      }
    }
  }
  for (int j = 0; j <= 100; ++j) {
    for (int i = -1; i <= 1; ++i) cases.push_back({Ulps((j + 0.5) / 128, i), true});
  }
  for (int k = 0; k <= 9; ++k) {
    const double x = NearestHalfPiMultiple(k + 0.5);
    for (int i = -3; i <= 3; ++i) cases.push_back({Ulps(x, i), true});
  }
  Tally tally;
  for (const Case &c : cases) {
    for (double x : {c.x, -c.x}) {
      double r = 0;
      const bool fast = tan_fast(x, &r);
      // A decided case could in principle be a near-tie; none of these is.
      EXPECT_EQ(fast, c.fast) << std::hexfloat << x;
      const double want = tally.Tan(x);
      if (fast) {
        EXPECT_TRUE(Same(r, want)) << std::hexfloat << "tan(" << x << ") = " << r;
      }
    }
  }
}

TEST(CrmathTan, HugeArgumentsInEveryBinade) {
  Tally tally;
  std::mt19937_64 rng = Rng(3);
  for (uint64_t e = 0x3ff; e <= 0x7fe; ++e) {
    for (int i = 0; i < 60; ++i) {
      tally.Tan(DoubleOf((rng() & 0x800fffffffffffffull) | (e << 52)));
    }
  }
}

TEST(CrmathTan, RandomArguments) {
  Tally tally;
  std::mt19937_64 rng = Rng(4);
  for (int i = 0; i < 250000; ++i) tally.Tan(RandomDouble(rng));
  std::uniform_real_distribution<double> moderate(-8.0, 8.0);
  for (int i = 0; i < 150000; ++i) tally.Tan(moderate(rng));
  // Exponents around the reduction's small-argument regime.
  for (int i = 0; i < 50000; ++i) {
    tally.Tan(DoubleOf((rng() & 0x800fffffffffffffull) | ((0x3e4 + rng() % 0x20) << 52)));
  }
}

TEST(CrmathTan, MultiwordPathEscalatesFromLowPrecision) {
  // Starting at 32 bits most inputs need one or more doublings: the retry loop itself.
  Tally tally(32);
  std::mt19937_64 rng = Rng(5);
  for (int i = 0; i < 20000; ++i) tally.Tan(RandomDouble(rng));
  std::uniform_real_distribution<double> moderate(-4.0, 4.0);
  for (int i = 0; i < 20000; ++i) tally.Tan(moderate(rng));
  tally.Tan(6381956970095103.0 * 0x1p797);
}

TEST(CrmathTan, MultiwordPathAtFullPrecision) {
  // 3072 bits with the largest exponents reach the last words of the 2/pi table.
  Tally tally(3072);
  std::mt19937_64 rng = Rng(6);
  for (uint64_t e : {0x7feull, 0x7fdull, 0x7f0ull, 0x7e1ull, 0x600ull, 0x400ull, 0x3f0ull}) {
    for (int i = 0; i < 6; ++i) tally.Tan(DoubleOf((rng() & 0x800fffffffffffffull) | (e << 52)));
  }
  tally.Tan(DBL_MAX);
}

// ---------------------------------------------------------------------------------------
// atan2f

TEST(CrmathAtan2f, SpecialOperandsFollowC99) {
  const float pi = 3.14159274f, half_pi = 0x1.921fb6p+0f, quarter_pi = 0x1.921fb6p-1f,
              three_quarter_pi = 0x1.2d97c8p+1f;
  struct Case {
    float y, x, want;
  };
  const Case cases[] = {{0.0f, 0.0f, 0.0f},
                        {-0.0f, 0.0f, -0.0f},
                        {0.0f, -0.0f, pi},
                        {-0.0f, -0.0f, -pi},
                        {0.0f, 5.0f, 0.0f},
                        {-0.0f, 5.0f, -0.0f},
                        {0.0f, -5.0f, pi},
                        {-0.0f, -5.0f, -pi},
                        {3.0f, 0.0f, half_pi},
                        {-3.0f, -0.0f, -half_pi},
                        {INFINITY, 1.0f, half_pi},
                        {-INFINITY, -1.0f, -half_pi},
                        {INFINITY, INFINITY, quarter_pi},
                        {-INFINITY, INFINITY, -quarter_pi},
                        {INFINITY, -INFINITY, three_quarter_pi},
                        {-INFINITY, -INFINITY, -three_quarter_pi},
                        {1.0f, INFINITY, 0.0f},
                        {-1.0f, INFINITY, -0.0f},
                        {1.0f, -INFINITY, pi},
                        {-1.0f, -INFINITY, -pi},
                        {1.0f, 1.0f, quarter_pi},
                        {-1.0f, -1.0f, -three_quarter_pi}};
  Tally tally;
  for (const Case &c : cases) {
    EXPECT_EQ(Bits(tally.Atan2f(c.y, c.x)), Bits(c.want)) << c.y << ", " << c.x;
  }
  for (float v : {1.0f, -1.0f, 0.0f, INFINITY, NAN}) {
    EXPECT_TRUE(std::isnan(varnel_atan2f(NAN, v)));
    EXPECT_TRUE(std::isnan(varnel_atan2f(v, NAN)));
  }
  // Every pairing of the awkward operands.
  const float operands[] = {0.0f,  -0.0f,   0x1p-149f, -0x1p-149f, 0x1.fffffcp-127f, FLT_MIN, 1.0f,
                            -1.0f, FLT_MAX, -FLT_MAX,  INFINITY,   -INFINITY,        NAN};
  for (float y : operands) {
    for (float x : operands) tally.Atan2f(y, x);
  }
}

TEST(CrmathAtan2f, DiagonalsAndTheirNeighbours) {
  // 45 and 135 degrees exactly, and the floats next to them on either axis.
  Tally tally;
  std::mt19937_64 rng = Rng(7);
  std::vector<float> xs = {1.0f, 0x1p-149f, 0x1.fffffep+127f, 0x1.000002p+0f, 3.0f};
  for (int i = 0; i < 1500; ++i) xs.push_back(std::fabs(FloatWithExponent(rng, 0, 254)));
  for (float x : xs) {
    for (int i = -3; i <= 3; ++i) {
      const float y = Ulps(x, i);
      if (!std::isfinite(y) || y == 0) continue;
      for (float sy : {1.0f, -1.0f}) {
        for (float sx : {1.0f, -1.0f}) {
          tally.Atan2f(sy * y, sx * x);
          tally.Atan2f(sx * x, sy * y);
        }
      }
    }
  }
}

TEST(CrmathAtan2f, TinyAndHugeRatios) {
  Tally tally;
  std::mt19937_64 rng = Rng(8);
  // Exponent differences across the whole range, weighted to the 2^-40 switch to the
  // first-order formula and to subnormal and zero results.
  for (int i = 0; i < 120000; ++i) {
    const int ex = 1 + static_cast<int>(rng() % 254);
    const int gap = static_cast<int>(rng() % 80);
    const int ey = ex - gap;
    const float x = FloatWithExponent(rng, ex, ex);
    const float y = ey >= 1 ? FloatWithExponent(rng, ey, ey) : FloatWithExponent(rng, 0, 0);
    tally.Atan2f(y, x);
    tally.Atan2f(x, y);
    tally.Atan2f(y, -x);
  }
  // Subnormal numerators over everything.
  for (int i = 0; i < 40000; ++i) {
    const float y = FloatWithExponent(rng, 0, 0);
    const float x = FloatWithExponent(rng, 0, 254);
    tally.Atan2f(y, x);
    tally.Atan2f(x, y);
  }
  // Quotients that are exactly a midpoint between subnormal floats: the angle is just
  // below it, so it rounds down even where the tie would round to the even neighbour up.
  for (uint32_t odd = 1; odd < 64; odd += 2) {
    for (float x : {2.0f, 4.0f, 0x1p20f}) {
      tally.Atan2f(FloatOf(odd), x);
      tally.Atan2f(-FloatOf(odd), x);
    }
  }
  EXPECT_EQ(Bits(varnel_atan2f(FloatOf(3), 2.0f)), 1u);  // 1.5 ulp -> 1 ulp, not 2
  EXPECT_EQ(Bits(varnel_atan2f(FloatOf(1), 2.0f)), 0u);  // half the least subnormal -> 0
  EXPECT_EQ(Bits(varnel_atan2f(-FloatOf(1), 2.0f)), 0x80000000u);
  // Small quotients just above a midpoint, where the angle (below the quotient by q^3/3)
  // rounds down but the quotient itself rounds up: the first-order formula must not reach
  // this far.
  const float just_above_midpoint[][2] = {
      {0x1.eabcdep-20f, 0x1.faa804p+0f}, {0x1.51931ep-22f, 0x1.7e7df8p+0f},
      {0x1.535a5ap-20f, 0x1.fc14b4p+0f}, {0x1.5c9916p-20f, 0x1.ba436cp+0f},
      {0x1.1d6192p-20f, 0x1.216c68p+0f}, {0x1.5cd898p-20f, 0x1.f792c8p+0f},
      {0x1.c2f3c4p-21f, 0x1.d68692p+0f}};
  for (const auto &c : just_above_midpoint) {
    const float angle = tally.Atan2f(c[0], c[1]);
    EXPECT_NE(angle, static_cast<float>(static_cast<double>(c[0]) / c[1])) << c[0] << ", " << c[1];
    tally.Atan2f(-c[0], c[1]);
  }
  // Exact float quotients: the angle is a hair below them and rounds to them.
  for (float x : {0x1p40f, 0x1p60f, 0x1p100f}) {
    for (float y : {1.0f, 3.0f, 0x1.fffffep0f}) tally.Atan2f(y, x);
  }
}

TEST(CrmathAtan2f, TablePointsAndTheirEdges) {
  // y/x at and between the points k/128 the fast path expands around.
  Tally tally;
  std::mt19937_64 rng = Rng(9);
  for (int i = 0; i < 40; ++i) {
    const float x = std::fabs(FloatWithExponent(rng, 20, 230));
    for (int k = 0; k <= 256; ++k) {
      const float y = static_cast<float>(static_cast<double>(x) * k / 256.0);
      for (int j = -2; j <= 2; ++j) {
        const float yj = Ulps(y, j);
        if (!(yj > 0) || !std::isfinite(yj)) continue;
        tally.Atan2f(yj, x);
        tally.Atan2f(-x, yj);
      }
    }
  }
}

TEST(CrmathAtan2f, NearTies) {
  // Inputs whose angle lies within 2^-52 (relative) of a midpoint between floats: a plain
  // double evaluation cannot round them.
  const float cases[][2] = {
      {-0x1.fe4a18p+5f, -0x1.86cedcp+20f}, {0x1.63d6dp+13f, 0x1.6fb30ep-8f},
      {0x1.00eb16p-14f, -0x1.a7cac8p-15f}, {0x1.c39914p+28f, -0x1.47a4cep+12f},
      {-0x1.f8544p-7f, 0x1.961b3ep-19f},   {-0x1.feca76p+10f, -0x1.61dfdp+21f},
      {-0x1.3802f4p+22f, 0x1.91dadp+15f},  {0x1.4758eep+15f, 0x1.71a13p-3f},
      {-0x1.851792p-53f, 0x1.5b465cp-62f}, {-0x1.9a3a04p+3f, -0x1.7d3bf8p+10f}};
  Tally tally;
  Tally multiword(128);
  for (const auto &c : cases) {
    tally.Atan2f(c[0], c[1]);
    multiword.Atan2f(c[0], c[1]);
  }
}

TEST(CrmathAtan2f, RandomOperands) {
  Tally tally;
  std::mt19937_64 rng = Rng(10);
  for (int i = 0; i < 250000; ++i) tally.Atan2f(RandomFloat(rng), RandomFloat(rng));
  // Phasor components as the model meets them.
  std::uniform_real_distribution<float> component(-1e4f, 1e4f);
  for (int i = 0; i < 150000; ++i) tally.Atan2f(component(rng), component(rng));
  std::normal_distribution<float> small(0.0f, 1e-3f);
  for (int i = 0; i < 50000; ++i) tally.Atan2f(small(rng), small(rng));
}

TEST(CrmathAtan2f, MultiwordPathEscalatesFromLowPrecision) {
  Tally tally(16);
  std::mt19937_64 rng = Rng(11);
  for (int i = 0; i < 30000; ++i) tally.Atan2f(RandomFloat(rng), RandomFloat(rng));
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  for (int i = 0; i < 30000; ++i) tally.Atan2f(component(rng), component(rng));
}

TEST(CrmathAtan2f, MultiwordPathAtFullPrecision) {
  // Reaches the last words of the pi/4 table, in every octant.
  Tally tally(3072);
  std::mt19937_64 rng = Rng(12);
  for (int i = 0; i < 24; ++i) {
    const float y = FloatWithExponent(rng, 100, 150), x = FloatWithExponent(rng, 100, 150);
    tally.Atan2f(y, x);
  }
  tally.Atan2f(1.0f, 1.0f);
  tally.Atan2f(-1.0f, -1.0f);
}

// ---------------------------------------------------------------------------------------
// Internals

// The first `words` 32-bit words of the fraction bits of v (0 <= v < 1).
std::vector<uint32_t> FractionWords(mpfr_t v, int words) {
  mpfr_t t;
  mpfr_init2(t, 32 * words + 64);
  mpfr_set(t, v, MPFR_RNDN);
  std::vector<uint32_t> out;
  for (int i = 0; i < words; ++i) {
    mpfr_mul_2ui(t, t, 32, MPFR_RNDN);
    const unsigned long w = mpfr_get_ui(t, MPFR_RNDZ);
    mpfr_sub_ui(t, t, w, MPFR_RNDN);
    out.push_back(static_cast<uint32_t>(w));
  }
  mpfr_clear(t);
  return out;
}

// hi = RN(v), lo = RN(v - hi), as the double-double constants are meant to be.
DD NearestDD(mpfr_t v) {
  mpfr_t h, d;
  mpfr_init2(h, 53);
  mpfr_init2(d, mpfr_get_prec(v));
  mpfr_set(h, v, MPFR_RNDN);
  mpfr_sub(d, v, h, MPFR_RNDN);
  const DD r = {mpfr_get_d(h, MPFR_RNDN), mpfr_get_d(d, MPFR_RNDN)};
  mpfr_clear(h);
  mpfr_clear(d);
  return r;
}

TEST(CrmathInternals, ConstantTablesMatchMpfr) {
  // Deep table bits only matter in near-ties at high precision, so results cannot vouch for
  // them: compare every word.
  mpfr_t pi, v;
  mpfr_init2(pi, 5000);
  mpfr_init2(v, 5000);
  mpfr_const_pi(pi, MPFR_RNDN);
  mpfr_ui_div(v, 2, pi, MPFR_RNDN);
  const std::vector<uint32_t> two_over_pi = FractionWords(v, 132);
  for (int i = 0; i < 132; ++i) EXPECT_EQ(kTwoOverPi[i], two_over_pi[i]) << "2/pi word " << i;
  mpfr_div_ui(v, pi, 4, MPFR_RNDN);
  const std::vector<uint32_t> pi_over_4 = FractionWords(v, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(kPiOver4[i], pi_over_4[i]) << "pi/4 word " << i;
  for (int k = 0; k <= 128; ++k) {
    mpfr_set_ui(v, k, MPFR_RNDN);
    mpfr_div_ui(v, v, 128, MPFR_RNDN);
    mpfr_atan(v, v, MPFR_RNDN);
    const DD want = NearestDD(v);
    EXPECT_EQ(Bits(kAtanTable[k].hi), Bits(want.hi)) << "atan(" << k << "/128)";
    EXPECT_EQ(Bits(kAtanTable[k].lo), Bits(want.lo)) << "atan(" << k << "/128)";
  }
  for (int j = 0; j <= 101; ++j) {
    mpfr_set_ui(v, j, MPFR_RNDN);
    mpfr_div_ui(v, v, 128, MPFR_RNDN);
    mpfr_tan(v, v, MPFR_RNDN);
    const DD want = NearestDD(v);
    EXPECT_EQ(Bits(kTanTable[j].hi), Bits(want.hi)) << "tan(" << j << "/128)";
    EXPECT_EQ(Bits(kTanTable[j].lo), Bits(want.lo)) << "tan(" << j << "/128)";
  }
  // pi/2 in four parts: the first three short enough for exact products with k <= 11, the
  // last the rest rounded to nearest (so the sum is within 2^-157).
  mpfr_div_ui(v, pi, 2, MPFR_RNDN);
  for (double part : {kHalfPi1, kHalfPi2, kHalfPi3}) {
    EXPECT_EQ(Bits(part) & ((uint64_t{1} << 20) - 1), 0u) << std::hexfloat << part;
    mpfr_sub_d(v, v, part, MPFR_RNDN);
  }
  EXPECT_EQ(Bits(mpfr_get_d(v, MPFR_RNDN)), Bits(kHalfPi4));
  struct Named {
    const char *name;
    DD value;
    long num, den;  // value = num/den (times pi when pi_multiple)
    bool pi_multiple;
  };
  const Named dds[] = {{"pi", kPi, 1, 1, true},
                       {"pi/2", kPiOver2, 1, 2, true},
                       {"1/3", kThird, 1, 3, false},
                       {"1/5", kFifth, 1, 5, false},
                       {"2/15", kTwoFifteenths, 2, 15, false}};
  for (const Named &c : dds) {
    mpfr_set_si(v, c.num, MPFR_RNDN);
    if (c.pi_multiple) mpfr_mul(v, v, pi, MPFR_RNDN);
    mpfr_div_si(v, v, c.den, MPFR_RNDN);
    const DD want = NearestDD(v);
    EXPECT_EQ(Bits(c.value.hi), Bits(want.hi)) << c.name;
    EXPECT_EQ(Bits(c.value.lo), Bits(want.lo)) << c.name;
  }
  mpfr_clear(pi);
  mpfr_clear(v);
}

TEST(CrmathInternals, DoubleDoubleAtanStaysWithinItsBound) {
  // The rounding test trusts 2^-98; allow nothing looser. Octants, table points and
  // their edges, tiny and huge ratios.
  std::mt19937_64 rng = Rng(13);
  mpfr_t want, got;
  mpfr_init2(want, 256);
  mpfr_init2(got, 256);
  double worst = 0;
  float worst_y = 0, worst_x = 0;
  for (int i = 0; i < 200000; ++i) {
    float y, x;
    if (i % 2 == 0) {
      y = RandomFloat(rng);
      x = RandomFloat(rng);
    } else {
      x = std::fabs(FloatWithExponent(rng, 1, 254));
      const double k = static_cast<double>(rng() % 257) / 256.0;
      y = static_cast<float>(x * k *
                             (1 + std::ldexp(static_cast<double>(rng() % 2001) - 1000, -20)));
      if (rng() & 1) x = -x;
      if (rng() & 1) std::swap(x, y);
    }
    const uint32_t ay = Bits(y) & 0x7fffffffu, ax = Bits(x) & 0x7fffffffu;
    if (ay - 1 >= 0x7f7fffffu || ax - 1 >= 0x7f7fffffu) continue;
    const bool swapped = ay > ax, xneg = x < 0;
    const double num = FloatOf(swapped ? ax : ay), den = FloatOf(swapped ? ay : ax);
    if (!swapped && !xneg && num * 0x1p40 < den) continue;  // not this path
    const DD theta = atan_dd(num, den, 2 * swapped + xneg);
    mpfr_set_flt(got, std::fabs(y), MPFR_RNDN);
    mpfr_set_flt(want, x, MPFR_RNDN);
    mpfr_atan2(want, got, want, MPFR_RNDN);
    mpfr_set_d(got, theta.hi, MPFR_RNDN);
    mpfr_add_d(got, got, theta.lo, MPFR_RNDN);
    mpfr_sub(got, got, want, MPFR_RNDN);
    mpfr_div(got, got, want, MPFR_RNDN);
    const double rel = std::fabs(mpfr_get_d(got, MPFR_RNDN));
    if (rel > worst) {
      worst = rel;
      worst_y = y;
      worst_x = x;
    }
  }
  EXPECT_LE(worst, 0x1p-98) << "at atan2f(" << worst_y << ", " << worst_x << ")";
  mpfr_clear(want);
  mpfr_clear(got);
}

TEST(CrmathInternals, DoubleDoubleTanStaysWithinItsBound) {
  // The bound the fast path's rounding test is argued from (2^-100), over its range and at
  // the edges between table points and quadrants.
  std::vector<double> args = FastRangeArguments(31, 6000);
  for (int k = 0; k <= 10; ++k) {
    for (int j = 0; j <= 101; j += 3) {
      for (double s : {-1.0, 1.0}) args.push_back(NearestHalfPiMultiple(k, s * (j + 0.5) / 128));
    }
  }
  mpfr_t want, got;
  mpfr_init2(want, 320);
  mpfr_init2(got, 320);
  double worst = 0, worst_x = 0;
  for (double x : args) {
    DD q;
    bool negative = false;
    if (!tan_dd(x, &q, &negative)) continue;
    mpfr_set_d(want, x, MPFR_RNDN);
    mpfr_tan(want, want, MPFR_RNDN);
    mpfr_set_d(got, negative ? -q.hi : q.hi, MPFR_RNDN);
    mpfr_add_d(got, got, negative ? -q.lo : q.lo, MPFR_RNDN);
    mpfr_sub(got, got, want, MPFR_RNDN);
    mpfr_div(got, got, want, MPFR_RNDN);
    const double rel = std::fabs(mpfr_get_d(got, MPFR_RNDN));
    if (rel > worst) {
      worst = rel;
      worst_x = x;
    }
  }
  EXPECT_LE(worst, 0x1p-100) << std::hexfloat << "at tan(" << worst_x << ")";
  mpfr_clear(want);
  mpfr_clear(got);
}

TEST(CrmathInternals, DoubleRoundingTestDecidesOrDefers) {
  // h + l against the midpoints around h; below a power of two the midpoint is a quarter
  // unit away.
  const double tol = 0x1p-80;
  for (double h : {1.0, 1.5, 0x1.fffffffffffffp-1, 0x1p-27, 0x1.921fb54442d18p+0, 0x1p40}) {
    const double up = Ulps(h, 1) - h;
    const double down = h - Ulps(h, -1);  // up / 2 at a power of two
    const double t = h * tol;
    struct Case {
      double l;
      bool decides;
    };
    const Case cases[] = {{0.0, true},
                          {up / 2 - 2 * t, true},
                          {up / 2 - t / 2, false},
                          {-down / 2 + 2 * t, true},
                          {-down / 2 + t / 2, false},
                          {up / 4, true},
                          {-down / 4, true}};
    for (const Case &c : cases) {
      EXPECT_EQ(round_dd_to_double(h, c.l, tol), c.decides)
          << std::hexfloat << "h " << h << " l " << c.l;
    }
  }
}

TEST(CrmathInternals, RoundingTestDecidesOrDefers) {
  // h + l against the midpoints around RN(h), with the tolerance the fast path uses.
  for (float f : {1.0f, 1.5f, 0x1.921fb6p+0f, 0x1p-40f, 0x1.fffffep+1f, 3.14159274f}) {
    const double fd = f, up = Ulps(f, 1), down = Ulps(f, -1);
    const double mid_up = (fd + up) / 2, mid_down = (fd + down) / 2;
    const double tol = mid_up * 0x1p-88;
    // Normalised low words can only tip the balance when h is the midpoint itself.
    const double du = mid_up - Ulps(mid_up, -1), dd = mid_down - Ulps(mid_down, -1);
    struct Case {
      double h, l;
      int want;  // -1 lower neighbour, 0 f, 1 upper neighbour, 2 defer
    };
    const Case cases[] = {
        {fd, 0.0, 0},
        {mid_up, 2 * tol, 1},
        {mid_up, -2 * tol, 0},
        {mid_up, tol / 2, 2},
        {mid_up, -tol / 2, 2},
        {mid_up, 0.0, 2},
        {mid_down, -2 * tol, -1},
        {mid_down, 2 * tol, 0},
        {mid_down, 0.0, 2},
        {mid_up, 0.4 * du, 1},
        {mid_up, -0.4 * du, 0},
        {mid_down, -0.4 * dd, -1},
        {mid_down, 0.4 * dd, 0},
        {Ulps(mid_up, -1), 0.4 * du, 0},
        {Ulps(mid_down, 1), -0.4 * dd, 0},
    };
    for (const Case &c : cases) {
      float out = 0.0f;
      const bool decided = round_dd_to_float(c.h, c.l, c.h * 0x1p-88, &out);
      const float expect = c.want == -1  ? FloatOf(Bits(f) - 1)
                           : c.want == 1 ? FloatOf(Bits(f) + 1)
                                         : f;
      if (c.want == 2) {
        EXPECT_FALSE(decided) << "f " << f << " h " << c.h << " l " << c.l;
      } else {
        EXPECT_TRUE(decided) << "f " << f << " h " << c.h << " l " << c.l;
        EXPECT_EQ(Bits(out), Bits(expect)) << "f " << f << " h " << c.h << " l " << c.l;
      }
    }
  }
}

Big RandomBig(std::mt19937_64 &rng, int limbs) {
  // Limbs at the edges of the quotient-digit estimate, where the correction steps run.
  const uint32_t edges[] = {0, 1, 2, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu};
  Big b;
  b.n = limbs;
  for (int i = 0; i < limbs; ++i) {
    b.w[i] = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : edges[rng() % 7];
  }
  trim(&b);
  return b;
}

TEST(CrmathInternals, MultiWordDivisionIsExactFloor) {
  std::mt19937_64 rng = Rng(14);
  for (int i = 0; i < 200000; ++i) {
    const Big v = RandomBig(rng, 1 + static_cast<int>(rng() % 5));
    const Big u = RandomBig(rng, 1 + static_cast<int>(rng() % 10));
    if (is_zero(v)) continue;
    const Big q = divide(u, v);
    const Big qv = mul(q, v);
    // q v <= u < q v + v.
    ASSERT_LE(cmp(qv, u), 0) << "case " << i;
    ASSERT_LT(cmp(u, add(qv, v)), 0) << "case " << i;
  }
}

}  // namespace
