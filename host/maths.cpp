// The host's elementary functions. The relay library's correctly rounded maths
// is compiled in here from its own source (its helpers are internal to that
// file), and sin, cos and atan2 of doubles are built from its pieces the way
// its tan and atan2f are: a double-double pass whose rounding is accepted only
// when the error bound cannot straddle a midpoint, otherwise the multi-word
// fixed-point passes.
#include "host/maths.h"

#include <array>
#include <cmath>
#include <limits>

#include "model/core/crmath.cpp"

namespace varnel_host::maths {
namespace {

// a / d for a double d that is a small integer.
inline DD dd_div_small(DD a, double d) {
  const double q1 = a.hi / d;
  const DD p = two_prod(q1, d);
  const double rem = ((a.hi - p.hi) - p.lo) + a.lo;
  return fast_two_sum(q1, rem / d);
}

constexpr uint64_t kSign = uint64_t{1} << 63;
constexpr uint64_t kExponent = uint64_t{0x7ff} << 52;
constexpr uint64_t kFraction = (uint64_t{1} << 52) - 1;

// m 2^e with 2^52 <= m < 2^53 for a finite non-zero |v|, subnormals included.
void double_parts(double v, uint64_t *m, int *e) {
  const uint64_t a = bits_of(v) & ~kSign;
  if (a >= (uint64_t{1} << 52)) {
    *m = (a & kFraction) | (uint64_t{1} << 52);
    *e = static_cast<int>(a >> 52) - 1075;
    return;
  }
  uint64_t f = a;
  int e0 = -1074;
  while (f < (uint64_t{1} << 52)) {
    f <<= 1;
    --e0;
  }
  *m = f;
  *e = e0;
}

// Whether h + l (|l| <= ulp(h)/2, h > 0) rounds to h for every value within
// tol of it.
bool rounds_to_hi(double h, double l, double tol) {
  const double ulp = double_of(bits_of(h) & kExponent) * 0x1p-52;
  const bool power_of_two = (bits_of(h) & kFraction) == 0;
  return l + tol < ulp * 0.5 && tol - l < (power_of_two ? ulp * 0.25 : ulp * 0.5);
}

// ---------------------------------------------------------------------------------------
// sin and cos. |x| = k pi/2 + r as in tan's fast path; k up to 2^19 keeps
// every product with the 33-bit parts of pi/2 exact, and the 2^-160 error of
// the four parts, times k, stays below 2^-100 of any r >= 2^-40. The series of
// sin r or cos r (15 terms) and their sums add a few units of 2^-104: the
// rounding test allows 2^-70, as tan's does.

bool sin_cos_fast(double x, bool cosine, double *out) {
  const double ax = x < 0 ? -x : x;
  if (!(ax >= 0x1p-27 && ax < 0x1p19)) return false;
  const double kd = std::floor(ax * kTwoOverPiDouble + 0.5);
  const int k = static_cast<int>(kd);
  DD r = two_sum(ax - kd * kHalfPi1, -(kd * kHalfPi2));
  r = dd_add(r, {-(kd * kHalfPi3), 0.0});
  r = dd_add(r, dd_neg(two_prod(kd, kHalfPi4)));
  if (k != 0 && (r.hi < 0 ? -r.hi : r.hi) < 0x1p-40) return false;

  // sin x = sin r, cos r, -sin r, -cos r for k = 0, 1, 2, 3 mod 4; cos x the
  // same from k + 1.
  const int quadrant = (k + (cosine ? 1 : 0)) & 3;
  const bool use_cos = (quadrant & 1) != 0;
  const DD z = dd_mul(r, r);
  DD term = use_cos ? DD{1.0, 0.0} : r;
  DD sum = term;
  for (int n = 1; n <= 15; ++n) {
    const int d = use_cos ? (2 * n - 1) * (2 * n) : (2 * n) * (2 * n + 1);
    term = dd_div_small(dd_mul(term, z), static_cast<double>(d));
    sum = dd_add(sum, (n & 1) != 0 ? dd_neg(term) : term);
  }
  if (quadrant >= 2) sum = dd_neg(sum);
  const bool neg = sum.hi < 0;
  const double h = neg ? -sum.hi : sum.hi, l = neg ? -sum.lo : sum.lo;
  if (!rounds_to_hi(h, l, h * 0x1p-70)) return false;
  const bool flip = !cosine && x < 0;
  *out = neg != flip ? -h : h;
  return true;
}

// One multi-word pass for |x| = m 2^e >= 2^-27: x 2/pi reduced modulo 4, as
// tan's pass reduces it modulo 2, folded to g, |g| <= 1/2, around the nearest
// integer q; then sin or cos of t = |g| pi/2.
bool sin_cos_pass(uint64_t m, int e, int F, bool cosine, bool *negative, Rounded *result,
                  Rounded *guess) {
  // Table words before j0 give multiples of 4 in x 2/pi.
  const int j0 = e >= 2 ? (e - 2) / 32 : 0;
  const int j1 = (e + F + 61 + 31) / 32 - 1;
  const Big prod = mul(table_window(kTwoOverPi, j0, j1), big_u64(m));
  const Big f = low_bits(shr(prod, 32 * (j1 + 1) - e - F), F + 2);
  // The true fraction lies in [f, f + 1 + 2^-8] (mod 4).
  const Big rounded = add(f, pow2(F - 1));
  const int q = (bit(rounded, F) ? 1 : 0) + (bit(rounded, F + 1) ? 2 : 0);
  const Big centre = shl(shr(rounded, F), F);
  const bool g_neg = cmp(f, centre) < 0;
  const Big g = g_neg ? sub(centre, f) : sub(f, centre);
  const Big t = shr(mul(g, shl(pi4_fixed(F), 1)), F);
  const uint64_t et = 6;
  const int quadrant = (q + (cosine ? 1 : 0)) & 3;
  const bool use_cos = (quadrant & 1) != 0;
  // sin(g pi/2) has the sign of g; cos(g pi/2) is positive.
  *negative = (quadrant >= 2) != (!use_cos && g_neg);
  Big v;
  uint64_t ev;
  if (!sin_cos_series(t, et, F, use_cos, &v, &ev)) return false;
  const Big err = big_u64(ev);
  if (cmp(v, err) <= 0) return false;
  const Rounded lo = round_fixed(sub(v, err), F, 53), hi = round_fixed(add(v, err), F, 53);
  *guess = lo;
  if (!same(lo, hi)) return false;
  *result = lo;
  return true;
}

double sin_cos(double x, bool cosine) {
  const uint64_t b = bits_of(x), a = b & ~kSign;
  if (a >= kExponent) return x - x;  // NaN stays NaN, an infinity gives NaN
  // sin x = x below 2^-26 and cos x = 1 below 2^-27: the next term is below
  // half an ulp.
  if (cosine && a < uint64_t{0x3e4} << 52) return 1.0;
  if (!cosine && a < uint64_t{0x3e5} << 52) return x;
  double r;
  if (sin_cos_fast(x, cosine, &r)) return r;
  const uint64_t m = (a & kFraction) | (uint64_t{1} << 52);
  const int e = static_cast<int>(a >> 52) - 1075;
  bool negative = false;
  Rounded v{}, guess{};
  for (int F = 192;; F = next_bits(F)) {
    if (sin_cos_pass(m, e, F, cosine, &negative, &v, &guess)) break;
    if (F == kMaxBits) {
      v = guess;
      break;
    }
  }
  const double mag = make_double(v);
  const bool flip = !cosine && (b & kSign) != 0;
  return negative != flip ? -mag : mag;
}

// ---------------------------------------------------------------------------------------
// atan2 of doubles: atan2f's multi-word pass for 53-bit operands. Only the
// operands' parts change; the reduction and Euler's series are the same.

bool atan_pass53(uint64_t mn, int en, uint64_t md, int ed, bool swapped, bool xneg, int F,
                 Rounded *result, Rounded *guess) {
  // num <= den, both normalised.
  const bool reduced = en > ed - 1 || (en == ed - 1 && 2 * mn > md);
  return atan_pass_parts(mn, en, md, ed, reduced, swapped, xneg, F, 53, result, guess);
}

constexpr double kPiD = 0x1.921fb54442d18p+1;
constexpr double kHalfPiD = 0x1.921fb54442d18p+0;
constexpr double kQuarterPiD = 0x1.921fb54442d18p-1;
constexpr double kThreeQuarterPiD = 0x1.2d97c7f3321d2p+1;

double with_sign(double v, bool negative) {
  return negative ? -v : v;
}

// ---------------------------------------------------------------------------------------
// exp and log in double-double. ln 2 = L1 + L2 + L3 within 2^-150; L1 and L2
// have 41 significant bits, so their products with |k| < 2^12 are exact.

constexpr double kLn2_1 = 0x1.62e42fefa38p-1;
constexpr double kLn2_2 = 0x1.ef35793c768p-45;
constexpr double kLn2_3 = -0x1.9ff0342542fc3p-90;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;

// 2^k as a double, for -1022 <= k <= 1023.
double two_to(int k) {
  return double_of(static_cast<uint64_t>(k + 1023) << 52);
}

// exp(x.hi + x.lo) for -746 < x.hi < 710, as a double-double before the
// scaling by 2^k, which is returned separately. x = k ln2 + r, |r| <= 0.35:
// the first omitted term of the 24 is below 2^-110 of the sum.
DD exp_dd(DD x, int *k_out) {
  const double kd = std::floor(x.hi * kInvLn2 + 0.5);
  // x.hi - k L1 is exact (Sterbenz for k != 0), and so are k L1 and k L2.
  DD r = two_sum(x.hi - kd * kLn2_1, -(kd * kLn2_2));
  r = dd_add(r, dd_neg(two_prod(kd, kLn2_3)));
  r = dd_add(r, {x.lo, 0.0});
  DD p = {1.0, 0.0};
  for (int n = 24; n >= 1; --n) {
    p = dd_add({1.0, 0.0}, dd_div_small(dd_mul(p, r), static_cast<double>(n)));
  }
  *k_out = static_cast<int>(kd);
  return p;
}

// v 2^k, exact when the result is normal.
double times_two_to(double v, int k) {
  for (; k > 1000; k -= 1000) v *= 0x1p1000;
  for (; k < -1000; k += 1000) v *= 0x1p-1000;
  return v * two_to(k);
}

// The double nearest to (p.hi + p.lo) 2^k, |p.lo| <= ulp(p.hi)/2, p.hi > 0:
// p.hi scaled while that is normal (and exact), else p in units of the
// smallest subnormal rounded once, ties to even.
double round_scaled(DD p, int k) {
  const double v = times_two_to(p.hi, k);
  if (v >= 0x1p-1022 || k < -1200) return v;
  const double hi = times_two_to(p.hi, k + 1074), lo = times_two_to(p.lo, k + 1074);
  double n = (hi + 0x1p52) - 0x1p52;  // hi < 2^52 here, rounded to an integer
  const double rest = (hi - n) + lo;  // hi - n is exact
  if (rest > 0.5 || (rest == 0.5 && std::fmod(n, 2.0) != 0)) n += 1.0;
  if (rest < -0.5 || (rest == -0.5 && std::fmod(n, 2.0) != 0)) n -= 1.0;
  return n * 0x1p-1074;
}

// log a for finite a > 0: a = m 2^e, m in [sqrt(1/2), sqrt(2)),
// log m = 2 atanh z, z = (m - 1)/(m + 1), |z| <= 0.172: 22 terms of the
// series leave less than 2^-110 of it.
DD log_dd(double a) {
  uint64_t mant;
  int e;
  double_parts(a, &mant, &e);
  double m = double_of((uint64_t{1023} << 52) | (mant & kFraction));  // in [1, 2)
  e += 52;
  if (m > 0x1.6a09e667f3bcdp+0) {
    m *= 0.5;
    ++e;
  }
  const DD z = dd_div({m - 1.0, 0.0}, two_sum(m, 1.0));
  const DD z2 = dd_mul(z, z);
  DD power = z, sum = z;
  for (int n = 1; n <= 22; ++n) {
    power = dd_mul(power, z2);
    sum = dd_add(sum, dd_div_small(power, static_cast<double>(2 * n + 1)));
  }
  const DD log_m = {2.0 * sum.hi, 2.0 * sum.lo};
  const double ed = e;
  DD e_ln2 = two_sum(ed * kLn2_1, ed * kLn2_2);
  e_ln2 = dd_add(e_ln2, two_prod(ed, kLn2_3));
  return dd_add(e_ln2, log_m);
}

// The passes behind exp and pow, to about 2^-78 relative; their tables
// come from the slower double-double functions above.

// 2^(j/128), j = 0 .. 127.
const DD *exp_table() {
  static const auto table = [] {
    std::array<DD, 128> t{};
    for (int j = 0; j < 128; ++j) {
      const double f = j / 128.0;  // exact, as are its products with L1 and L2
      DD x = two_sum(f * kLn2_1, f * kLn2_2);
      x = dd_add(x, two_prod(f, kLn2_3));
      int k = 0;
      const DD p = exp_dd(x, &k);
      t[static_cast<std::size_t>(j)] = {times_two_to(p.hi, k), times_two_to(p.lo, k)};
    }
    return t;
  }();
  return table.data();
}

// log(1 + i/128), i = -38 .. 53: the centres c whose log reduces m in
// [sqrt(1/2), sqrt(2)).
constexpr int kLogFirst = -38, kLogLast = 53;
const DD *log_table() {
  static const auto table = [] {
    std::array<DD, kLogLast - kLogFirst + 1> t{};
    for (int i = kLogFirst; i <= kLogLast; ++i)
      t[static_cast<std::size_t>(i - kLogFirst)] = i == 0 ? DD{0.0, 0.0} : log_dd(1.0 + i / 128.0);
    return t;
  }();
  return table.data();
}

// ln 2 / 128 = M1 + M2 + M3 within 2^-135; M1 and M2 have 35 significant
// bits, so their products with |k| < 2^18 are exact.
constexpr double kLn2By128_1 = 0x1.62e42fefcp-8;
constexpr double kLn2By128_2 = -0x1.c610ca86cp-44;
constexpr double kLn2By128_3 = -0x1.c4c67fc0d0951p-83;
constexpr double k128ByLn2 = 0x1.71547652b82fep+7;

// log a, a finite and > 0: a = m 2^e, m = c (1 + u) with c = 1 + i/128 the
// nearest centre, log m = log c + 2 atanh z, z = (m - c)/(m + c), |z| <=
// 2^-8.4. z and z^3/3 in double-double, the rest (below 2^-36 of z) in double.
// With c = 1 exactly near a = 1, there is nothing to cancel.
DD log_fast(double a) {
  uint64_t mant;
  int e;
  double_parts(a, &mant, &e);
  double m = double_of((uint64_t{1023} << 52) | (mant & kFraction));  // in [1, 2)
  e += 52;
  if (m > 0x1.6a09e667f3bcdp+0) {
    m *= 0.5;
    ++e;
  }
  const int i = static_cast<int>(std::floor((m - 1.0) * 128.0 + 0.5));
  const double c = 1.0 + i / 128.0;
  const DD z = dd_div({m - c, 0.0}, two_sum(m, c));  // m - c is exact (Sterbenz)
  const DD z2 = dd_mul(z, z);
  const DD z3_3 = dd_div_small(dd_mul(z, z2), 3.0);
  const double w = z2.hi;
  const double tail = z.hi * w * w * (1.0 / 5 + w * (1.0 / 7 + w * (1.0 / 9)));
  DD atanh = dd_add(z, z3_3);
  atanh = dd_add(atanh, {tail, 0.0});
  DD log_m = dd_add(log_table()[i - kLogFirst], {2.0 * atanh.hi, 2.0 * atanh.lo});
  if (e == 0) return log_m;
  const double ed = e;
  DD e_ln2 = two_sum(ed * kLn2_1, ed * kLn2_2);
  e_ln2 = dd_add(e_ln2, two_prod(ed, kLn2_3));
  return dd_add(e_ln2, log_m);
}

// exp(x.hi + x.lo) for |x.hi| < 746: x = (128 q + j) ln2/128 + r, |r| <=
// 2^-8.5; exp r = 1 + r + r^2/2 in double-double and the terms from r^3/6 to
// r^8/8! in double.
double exp_fast(DD x) {
  const double kd = std::floor(x.hi * k128ByLn2 + 0.5);
  const int k = static_cast<int>(kd);
  DD r = two_sum(x.hi - kd * kLn2By128_1, -(kd * kLn2By128_2));
  r = dd_add(r, dd_neg(two_prod(kd, kLn2By128_3)));
  r = dd_add(r, {x.lo, 0.0});
  const DD sq = two_prod(r.hi, r.hi);
  const DD half_sq = {0.5 * sq.hi, 0.5 * (sq.lo + 2.0 * r.hi * r.lo)};
  const double t = r.hi;
  const double tail =
      t * t * t *
      (1.0 / 6 +
       t * (1.0 / 24 + t * (1.0 / 120 + t * (1.0 / 720 + t * (1.0 / 5040 + t * (1.0 / 40320))))));
  DD p = dd_add({1.0, 0.0}, r);
  p = dd_add(p, half_sq);
  p = dd_add(p, {tail, 0.0});
  const int j = k & 127;
  p = dd_mul(exp_table()[j], p);
  return round_scaled(p, (k - j) / 128);
}

double exp_of(DD x) {
  if (x.hi != x.hi) return x.hi;
  if (x.hi > 709.8) return HUGE_VAL;
  if (x.hi < -745.2) return 0.0;
  return exp_fast(x);
}

}  // namespace

double sin(double x) {
  return sin_cos(x, false);
}

double cos(double x) {
  return sin_cos(x, true);
}

double tan(double x) {
  return varnel_tan(x);
}

double atan2(double y, double x) {
  const uint64_t by = bits_of(y), bx = bits_of(x);
  const uint64_t ay = by & ~kSign, ax = bx & ~kSign;
  const bool yneg = (by & kSign) != 0, xneg = (bx & kSign) != 0;
  if (ay > kExponent || ax > kExponent) return x + y;  // NaN
  if (ay == 0) return with_sign(xneg ? kPiD : 0.0, yneg);
  if (ax == 0) return with_sign(kHalfPiD, yneg);
  if (ay == kExponent) {
    if (ax == kExponent) return with_sign(xneg ? kThreeQuarterPiD : kQuarterPiD, yneg);
    return with_sign(kHalfPiD, yneg);
  }
  if (ax == kExponent) return with_sign(xneg ? kPiD : 0.0, yneg);
  const bool swapped = ay > ax;
  const double num = double_of(swapped ? ax : ay), den = double_of(swapped ? ay : ax);
  // atan q for q = num/den below 2^-60 lies within q 2^-120 below q, and a
  // quotient of doubles is never that close to a midpoint (in the normal
  // range; a subnormal angle may be rounded up where it should go down).
  if (!swapped && !xneg && num * 0x1p60 < den) return with_sign(num / den, yneg);
  uint64_t mn, md;
  int en, ed;
  double_parts(num, &mn, &en);
  double_parts(den, &md, &ed);
  Rounded r{}, guess{};
  for (int F = 128;; F = next_bits(F)) {
    if (atan_pass53(mn, en, md, ed, swapped, xneg, F, &r, &guess)) break;
    if (F == kMaxBits) {
      r = guess;
      break;
    }
  }
  return with_sign(make_double(r), yneg);
}

double hypot(double x, double y) {
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (ax == HUGE_VAL || ay == HUGE_VAL) return HUGE_VAL;
  if (ax != ax || ay != ay) return x + y;
  double big = ax > ay ? ax : ay, small = ax > ay ? ay : ax;
  // sqrt(big^2 + small^2) = big (1 + d), d < 2^-121: big itself.
  if (small < big * 0x1p-60 || small == 0) return big;
  // Scaled by a power of two, exactly, to big in [1, 2): no square or
  // product below leaves the normal range.
  uint64_t m;
  int e;
  double_parts(big, &m, &e);
  e += 52;
  big = times_two_to(big, -e);
  small = times_two_to(small, -e);
  const DD s = dd_add(two_prod(big, big), two_prod(small, small));
  const double r = std::sqrt(s.hi);
  // One Newton step in double-double: r + (s - r^2) / (2 r).
  const DD r2 = two_prod(r, r);
  const double d = ((s.hi - r2.hi) - r2.lo) + s.lo;
  return round_scaled(fast_two_sum(r, d / (2.0 * r)), e);
}

double exp(double x) {
  return exp_of({x, 0.0});
}

double pow(double a, double b) {
  if (a != a || b != b) return a + b;
  if (b == 0 || a == 1) return 1.0;
  if (a < 0) return std::numeric_limits<double>::quiet_NaN();
  if (a == 0) return b > 0 ? 0.0 : HUGE_VAL;
  if (a == HUGE_VAL) return b > 0 ? HUGE_VAL : 0.0;
  const DD l = log_fast(a);
  // Far out of range the double-double product would overflow into NaN.
  const double rough = l.hi * b;
  if (!(std::fabs(rough) < 1e4)) return rough > 0 ? HUGE_VAL : 0.0;
  return exp_of(dd_mul(l, {b, 0.0}));
}

}  // namespace varnel_host::maths
