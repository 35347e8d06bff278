// Correctly rounded tan (double) and atan2f (float).
//
// Both functions follow Ziv's strategy: compute an approximation together with a rigorous
// bound on its error, and accept the rounded result only when every value within that bound
// rounds the same way. Otherwise repeat with more precision. The exact values are never
// representable midpoints (tan x for a non-zero rational x, and a non-zero angle whose tangent
// is rational, are transcendental), so the loop always ends.
//
// atan2f, fast path (double-double). With q = min/max of |y|, |x| and c = k/128 near q,
// atan q = atan c + atan u, u = (q - c) / (1 + q c), |u| <= 2^-8. The numerator and the
// denominator of u are formed exactly from the floats, so u = uh + ul has a relative error
// below 2^-104. atan c is tabulated as a double-double (relative error below 2^-107).
// atan u = u + u^3 P(u^2), P the Taylor polynomial through u^13/13, whose first omitted
// term is below 2^-113 |u|. As |u^3 P| <= 2^-17.5 |u|, that correction may carry a relative
// error of 2^-80: the constant and u^2/5 terms of P are double-double, the rest plain double
// (below 2^-82 of P). The octant is restored as base + sign (atan c + u + correction) with
// base in {0, pi/2, pi}; no sum cancels more than a factor 2, and each double-double
// operation adds a few units of 2^-106. The total stays below 2^-98 of the result (2^-102
// is the largest error seen against MPFR); the rounding test uses 2^-88. It compares the
// result with the two float midpoints around it, exactly up to the final addition of the
// low word. Within the tolerance of a midpoint the multi-word path decides. For float
// inputs that is too rare to observe: the fallback exists for correctness, not for speed.
//
// atan2f, tiny quotients. When |y| <= |x| 2^-40 and x > 0 the angle is atan q with
// q - q^3/3 < atan q < q, so it lies within q 2^-81 below q. A quotient of two floats is
// either exactly a float midpoint or at least 2^-49 (relative) away from all of them (the
// difference y - m x, m a 25-bit midpoint, is a multiple of the smaller of the two lowest bit
// weights), and the double quotient is within 2^-53 of q. So the result is q rounded to
// float, except that when the double quotient is exactly a midpoint the angle lies just
// below it and rounds to the float beneath. Subnormal and zero results come out here.
//
// atan2f, multi-word path. Fixed point with F fraction bits (F = 128, doubling up to 3072),
// in plain unsigned integers. After the reduction atan q = pi/4 - atan((1-q)/(1+q)) for
// q > 1/2 the argument r <= 1/2 is formed exactly to 1 unit, and Euler's series
// atan r = sum (2^2n (n!)^2 / (2n+1)!) r^(2n+1) / (1+r^2)^(n+1), all of whose terms are
// positive and fall by a factor of at least 5, is summed while every truncation is counted
// into an error bound in units of 2^-F. The interval around the result is rounded at both
// ends; unequal ends send the computation to the next precision.
//
// tan, multi-word path (the double-double fast path for moderate arguments is described
// where it is defined). Fixed point at F = 192 bits, then 384, ... 3072. |x| < 2^-27 gives x
// (0 < tan x - x < x^3/2.9, below half an ulp of x). Otherwise x 2/pi is reduced modulo 2
// exactly (Payne-Hanek): x = m 2^e times the bits of 2/pi from weight 2^-e on yields the
// fraction f in [0, 2) with F bits and an error below 2 units. With f = k + g, |g| <= 1/2,
// tan x is tan(g pi/2) for even k and -1/tan(g pi/2) for odd k. sin and cos of
// t = |g| pi/2 <= pi/4 are alternating Taylor series, summed with counted truncations (the
// tail is bounded by the first omitted term), and the quotient is bracketed from the ends of
// the two intervals. A small |g| costs relative precision; the smallest for any double is
// 2^-61.5 (x = 6381956970095103 2^797), where the 192-bit pass still brackets tan x within
// 2^-125 of it: more than any known hard case of tan needs, so the later passes are
// insurance.
//
// The constants (2/pi to 4224 bits, pi/4 to 3200 bits, atan(k/128) and tan(j/128) as
// double-double) were generated with MPFR; the tests compare them with MPFR word for word.
#include "core/crmath.h"

#include <cstdint>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------------------
// Bit access.

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double double_of(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline float float_of(uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// ---------------------------------------------------------------------------------------
// Double-double arithmetic. Values are kept as unevaluated sums hi + lo, |lo| <= ulp(hi)/2.

struct DD {
  double hi, lo;
};

inline DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Requires |a| >= |b| (or a == 0).
inline DD fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// Splits a into hi + lo with both halves of at most 26 significant bits, so that the
// partial products below are exact. Done on the bit pattern (round the significand at bit
// 27) rather than with Veltkamp's multiply, so that no contraction of that multiply can
// change the halves.
inline void split(double a, double *hi, double *lo) {
  const uint64_t b = (bits_of(a) + (uint64_t{1} << 26)) & ~((uint64_t{1} << 27) - 1);
  *hi = double_of(b);
  *lo = a - *hi;
}

// Dekker's product: hi + lo == a * b exactly, barring underflow.
inline DD two_prod(double a, double b) {
  const double p = a * b;
  double ah, al, bh, bl;
  split(a, &ah, &al);
  split(b, &bh, &bl);
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// Requires |a.hi| >= |b.hi| (or a.hi == 0) and no cancellation beyond a factor 2.
inline DD dd_add_fast(DD a, DD b) {
  const DD s = fast_two_sum(a.hi, b.hi);
  return fast_two_sum(s.hi, s.lo + (a.lo + b.lo));
}

inline DD dd_neg(DD a) {
  return {-a.hi, -a.lo};
}

inline DD dd_mul(DD a, DD b) {
  const DD p = two_prod(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// ---------------------------------------------------------------------------------------
// Unsigned multi-word integers of fixed capacity (no allocation: the library runs without
// a C++ runtime). Limbs are little-endian 32-bit words; n counts the significant ones.

constexpr int kMaxBits = 3072;  // largest fixed-point precision, in fraction bits
// Largest intermediate: a numerator shifted up by F before a division, about 2F + 64 bits.
constexpr int kMaxLimbs = (2 * kMaxBits + 256) / 32;

struct Big {
  int n = 0;
  uint32_t w[kMaxLimbs];
  Big() {}
  // Copies only the significant limbs.
  Big(const Big &o) : n(o.n) { std::memcpy(w, o.w, sizeof(uint32_t) * static_cast<size_t>(n)); }
  Big &operator=(const Big &o) {
    if (this != &o) {
      n = o.n;
      std::memcpy(w, o.w, sizeof(uint32_t) * static_cast<size_t>(n));
    }
    return *this;
  }
};

inline void trim(Big *a) {
  while (a->n > 0 && a->w[a->n - 1] == 0) --a->n;
}

Big big_u64(uint64_t v) {
  Big r;
  r.w[0] = static_cast<uint32_t>(v);
  r.w[1] = static_cast<uint32_t>(v >> 32);
  r.n = 2;
  trim(&r);
  return r;
}

Big pow2(int k) {
  Big r;
  r.n = k / 32 + 1;
  for (int i = 0; i < r.n; ++i) r.w[i] = 0;
  r.w[k / 32] = uint32_t{1} << (k % 32);
  return r;
}

inline bool is_zero(const Big &a) {
  return a.n == 0;
}

int cmp(const Big &a, const Big &b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

Big add(const Big &a, const Big &b) {
  const Big &l = a.n >= b.n ? a : b;
  const Big &s = a.n >= b.n ? b : a;
  Big r;
  uint64_t carry = 0;
  for (int i = 0; i < l.n; ++i) {
    carry += uint64_t{l.w[i]} + (i < s.n ? s.w[i] : 0);
    r.w[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  r.n = l.n;
  if (carry != 0) r.w[r.n++] = static_cast<uint32_t>(carry);
  return r;
}

// Requires a >= b.
Big sub(const Big &a, const Big &b) {
  Big r;
  int64_t borrow = 0;
  for (int i = 0; i < a.n; ++i) {
    int64_t d = int64_t{a.w[i]} - (i < b.n ? b.w[i] : 0) - borrow;
    borrow = d < 0;
    r.w[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  r.n = a.n;
  trim(&r);
  return r;
}

Big mul(const Big &a, const Big &b) {
  Big r;
  if (a.n == 0 || b.n == 0) return r;
  r.n = a.n + b.n;
  for (int i = 0; i < r.n; ++i) r.w[i] = 0;
  for (int i = 0; i < a.n; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < b.n; ++j) {
      carry += uint64_t{a.w[i]} * b.w[j] + r.w[i + j];
      r.w[i + j] = static_cast<uint32_t>(carry);
      carry >>= 32;
    }
    r.w[i + b.n] = static_cast<uint32_t>(carry);
  }
  trim(&r);
  return r;
}

Big mul_small(const Big &a, uint32_t m) {
  Big r;
  uint64_t carry = 0;
  for (int i = 0; i < a.n; ++i) {
    carry += uint64_t{a.w[i]} * m;
    r.w[i] = static_cast<uint32_t>(carry);
    carry >>= 32;
  }
  r.n = a.n;
  if (carry != 0) r.w[r.n++] = static_cast<uint32_t>(carry);
  trim(&r);
  return r;
}

// floor(a / d), d > 0.
Big div_small(const Big &a, uint32_t d) {
  Big r;
  uint64_t rem = 0;
  for (int i = a.n - 1; i >= 0; --i) {
    rem = (rem << 32) | a.w[i];
    r.w[i] = static_cast<uint32_t>(rem / d);
    rem %= d;
  }
  r.n = a.n;
  trim(&r);
  return r;
}

Big shl(const Big &a, int s) {
  Big r;
  if (a.n == 0) return r;
  const int words = s / 32, b = s % 32;
  for (int i = 0; i < words; ++i) r.w[i] = 0;
  uint32_t prev = 0;
  for (int i = 0; i < a.n; ++i) {
    r.w[i + words] = b == 0 ? a.w[i] : (a.w[i] << b) | prev;
    prev = b == 0 ? 0 : a.w[i] >> (32 - b);
  }
  r.n = a.n + words;
  if (prev != 0) r.w[r.n++] = prev;
  return r;
}

Big shr(const Big &a, int s) {
  Big r;
  const int words = s / 32, b = s % 32;
  if (words >= a.n) return r;
  r.n = a.n - words;
  for (int i = 0; i < r.n; ++i) {
    const uint32_t lo = a.w[i + words];
    const uint32_t hi = i + words + 1 < a.n ? a.w[i + words + 1] : 0;
    r.w[i] = b == 0 ? lo : (lo >> b) | (hi << (32 - b));
  }
  trim(&r);
  return r;
}

// a mod 2^k.
Big low_bits(const Big &a, int k) {
  Big r = a;
  const int words = (k + 31) / 32;
  if (r.n > words) r.n = words;
  if (k % 32 != 0 && r.n == words) r.w[words - 1] &= (uint32_t{1} << (k % 32)) - 1;
  trim(&r);
  return r;
}

inline int clz32(uint32_t v) {
  int n = 0;
  while ((v & 0x80000000u) == 0) {
    v <<= 1;
    ++n;
  }
  return n;
}

int bit_length(const Big &a) {
  return a.n == 0 ? 0 : 32 * a.n - clz32(a.w[a.n - 1]);
}

inline bool bit(const Big &a, int k) {
  return k / 32 < a.n && ((a.w[k / 32] >> (k % 32)) & 1);
}

// Whether any bit below position k is set.
bool any_below(const Big &a, int k) {
  for (int i = 0; i < k / 32 && i < a.n; ++i) {
    if (a.w[i] != 0) return true;
  }
  return k % 32 != 0 && k / 32 < a.n && (a.w[k / 32] & ((uint32_t{1} << (k % 32)) - 1)) != 0;
}

// floor(u / v), v > 0: schoolbook division with normalised divisor (Knuth's algorithm D).
Big divide(const Big &u, const Big &v) {
  if (cmp(u, v) < 0) return Big();
  if (v.n == 1) return div_small(u, v.w[0]);
  const int n = v.n, m = u.n;
  const int s = clz32(v.w[n - 1]);
  uint32_t vn[kMaxLimbs], un[kMaxLimbs + 1];
  for (int i = n - 1; i > 0; --i) {
    vn[i] = s == 0 ? v.w[i] : (v.w[i] << s) | (v.w[i - 1] >> (32 - s));
  }
  vn[0] = v.w[0] << s;
  un[m] = s == 0 ? 0 : u.w[m - 1] >> (32 - s);
  for (int i = m - 1; i > 0; --i) {
    un[i] = s == 0 ? u.w[i] : (u.w[i] << s) | (u.w[i - 1] >> (32 - s));
  }
  un[0] = u.w[0] << s;
  Big q;
  q.n = m - n + 1;
  const uint64_t base = uint64_t{1} << 32;
  for (int j = m - n; j >= 0; --j) {
    const uint64_t top = (uint64_t{un[j + n]} << 32) | un[j + n - 1];
    uint64_t qhat = top / vn[n - 1];
    uint64_t rhat = top % vn[n - 1];
    while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if (rhat >= base) break;
    }
    // un[j..j+n] -= qhat * vn, then add back once if that went negative.
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      const int64_t t = int64_t{un[i + j]} - static_cast<int64_t>(p & 0xffffffffu) - borrow;
      un[i + j] = static_cast<uint32_t>(t);
      borrow = t < 0;
    }
    const int64_t t = int64_t{un[j + n]} - static_cast<int64_t>(carry) - borrow;
    un[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        c += uint64_t{un[i + j]} + vn[i];
        un[i + j] = static_cast<uint32_t>(c);
        c >>= 32;
      }
      un[j + n] = static_cast<uint32_t>(un[j + n] + c);
    }
    q.w[j] = static_cast<uint32_t>(qhat);
  }
  trim(&q);
  return q;
}

// ---------------------------------------------------------------------------------------
// Fixed point: a Big N stands for N 2^-F. Errors are bounds in units of 2^-F.

inline Big fmul(const Big &a, const Big &b, int F) {
  return shr(mul(a, b), F);
}

// Error of fmul for operands of at most 1 with errors ea, eb: ea b + eb a + ea eb, plus the
// truncation.
inline uint64_t err_mul(uint64_t ea, uint64_t eb, int F) {
  const uint64_t cross = F >= 64 ? 1 : ((ea * eb) >> F) + 1;
  return ea + eb + cross + 1;
}

// The words first..last of a table of fraction bits (word 0 holds the first 32 bits after
// the binary point), as one integer.
Big table_window(const uint32_t *table, int first, int last) {
  Big r;
  r.n = last - first + 1;
  for (int i = 0; i < r.n; ++i) r.w[i] = table[last - i];
  trim(&r);
  return r;
}

// A value rounded to `prec` significant bits: m 2^e with 2^(prec-1) <= m < 2^prec.
struct Rounded {
  uint64_t m;
  int e;
};

inline bool same(Rounded a, Rounded b) {
  return a.m == b.m && a.e == b.e;
}

// Rounds N 2^-F (N > 0) to nearest, ties to even.
Rounded round_fixed(const Big &N, int F, int prec) {
  const int len = bit_length(N);
  if (len <= prec) {
    const Big low = N;
    uint64_t m = 0;
    for (int i = low.n - 1; i >= 0; --i) m = (m << 32) | low.w[i];
    return {m << (prec - len), -F - (prec - len)};
  }
  int s = len - prec;
  const Big top = shr(N, s);
  uint64_t m = 0;
  for (int i = top.n - 1; i >= 0; --i) m = (m << 32) | top.w[i];
  if (bit(N, s - 1) && (any_below(N, s - 1) || (m & 1))) {
    if (++m == uint64_t{1} << prec) {
      m >>= 1;
      ++s;
    }
  }
  return {m, s - F};
}

// The results built here are always normal numbers.
inline double make_double(Rounded r) {
  return double_of((uint64_t(r.e + 52 + 1023) << 52) | (r.m & ((uint64_t{1} << 52) - 1)));
}
inline float make_float(Rounded r) {
  return float_of((uint32_t(r.e + 23 + 127) << 23) | (uint32_t(r.m) & ((1u << 23) - 1)));
}

// ---------------------------------------------------------------------------------------
// Constants.

// 2/pi: the first 4224 bits after the binary point.
const uint32_t kTwoOverPi[132] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
    0xa9e39161, 0x5ee61b08, 0x6599855f, 0x14a06840, 0x8dffd880, 0x4d732731, 0x06061556, 0xca73a8c9,
    0x60e27bc0, 0x8c6b47c4, 0x19c367cd, 0xdce8092a, 0x8359c476, 0x8b961ca6, 0xddaf44d1, 0x5719053e,
    0xa5ff0705, 0x3f7e33e8, 0x32c2de4f, 0x98327dbb, 0xc33d26ef, 0x6b1e5ef8, 0x9f3a1f35, 0xcaf27f1d,
    0x87f12190, 0x7c7c246a, 0xfa6ed577, 0x2d30433b, 0x15c614b5, 0x9d19c3c2, 0xc4ad414d, 0x2c5d000c,
    0x467d862d, 0x71e39ac6, 0x9b006233, 0x7cd2b497, 0xa7b4d555, 0x37f63ed7, 0x1810a3fc, 0x764d2a9d,
    0x64abd770, 0xf87c6357, 0xb07ae715, 0x175649c0, 0xd9d63b38, 0x84a7cb23, 0x24778ad6, 0x23545ab9,
    0x1f001b0a, 0xf1dfce19, 0xff319f6a, 0x1e666157, 0x9947fbac, 0xd87f7eb7, 0x652289e8, 0x3260bfe6,
    0xcdc4ef09, 0x366cd43f, 0x5dd7de16, 0xde3b5892, 0x9bde2822, 0xd2e88628, 0x4d58e232, 0xcac616e3,
    0x08cb7de0, 0x50c017a7, 0x1df35be0, 0x1834132e, 0x62128301, 0x48835b8e, 0xf57fb0ad, 0xf2e91e43,
    0x4a48d367, 0x10d8ddaa, 0x425faece, 0x616aa428, 0x0ab499d3, 0xf2a6067f, 0x775c83c2, 0xa3883c61,
    0x78738a5a, 0x8cafbdd7, 0x6f63a62d, 0xcbbff4ef, 0x818d67c1, 0x2645ca55, 0x36d9cad2, 0xa8288d61,
    0xc277c912, 0x1426049b, 0x4612c459, 0xc444c5c8,
};
// pi/4: the first 3200 bits after the binary point.
const uint32_t kPiOver4[100] = {
    0xc90fdaa2, 0x2168c234, 0xc4c6628b, 0x80dc1cd1, 0x29024e08, 0x8a67cc74, 0x020bbea6, 0x3b139b22,
    0x514a0879, 0x8e3404dd, 0xef9519b3, 0xcd3a431b, 0x302b0a6d, 0xf25f1437, 0x4fe1356d, 0x6d51c245,
    0xe485b576, 0x625e7ec6, 0xf44c42e9, 0xa637ed6b, 0x0bff5cb6, 0xf406b7ed, 0xee386bfb, 0x5a899fa5,
    0xae9f2411, 0x7c4b1fe6, 0x49286651, 0xece45b3d, 0xc2007cb8, 0xa163bf05, 0x98da4836, 0x1c55d39a,
    0x69163fa8, 0xfd24cf5f, 0x83655d23, 0xdca3ad96, 0x1c62f356, 0x208552bb, 0x9ed52907, 0x7096966d,
    0x670c354e, 0x4abc9804, 0xf1746c08, 0xca18217c, 0x32905e46, 0x2e36ce3b, 0xe39e772c, 0x180e8603,
    0x9b2783a2, 0xec07a28f, 0xb5c55df0, 0x6f4c52c9, 0xde2bcbf6, 0x95581718, 0x3995497c, 0xea956ae5,
    0x15d22618, 0x98fa0510, 0x15728e5a, 0x8aaac42d, 0xad33170d, 0x04507a33, 0xa85521ab, 0xdf1cba64,
    0xecfb8504, 0x58dbef0a, 0x8aea7157, 0x5d060c7d, 0xb3970f85, 0xa6e1e4c7, 0xabf5ae8c, 0xdb0933d7,
    0x1e8c94e0, 0x4a25619d, 0xcee3d226, 0x1ad2ee6b, 0xf12ffa06, 0xd98a0864, 0xd8760273, 0x3ec86a64,
    0x521f2b18, 0x177b200c, 0xbbe11757, 0x7a615d6c, 0x770988c0, 0xbad946e2, 0x08e24fa0, 0x74e5ab31,
    0x43db5bfc, 0xe0fd108e, 0x4b82d120, 0xa9210801, 0x1a723c12, 0xa787e6d7, 0x88719a10, 0xbdba5b26,
    0x99c32718, 0x6af4e23c, 0x1a946834, 0xb6150bda,
};
// atan(k/128), k = 0..128, rounded to double-double.
const DD kAtanTable[129] = {
    {0x0p+0, 0x0p+0},
    {0x1.fffd555bbba97p-8, 0x1.68062351fbbe6p-63},
    {0x1.fff555bbb729bp-7, -0x1.220c39d4dff5p-61},
    {0x1.7fee0184a5c36p-6, -0x1.43189fc0a354bp-60},
    {0x1.ffd55bba97625p-6, -0x1.5ec431444912cp-60},
    {0x1.3fd65f169c9d9p-5, 0x1.7230a716461b5p-61},
    {0x1.7fb818430da2ap-5, -0x1.86ef8f794f105p-63},
    {0x1.bf8ddf139c444p-5, -0x1.89fe34b2a7fa8p-59},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.1f86dbf082d59p-4, -0x1.095dc7732ef81p-59},
    {0x1.3f59f0e7c559dp-4, 0x1.ac4ce285df847p-58},
    {0x1.5f2324fd2d7b2p-4, 0x1.8a8da4401318ep-58},
    {0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {0x1.9e94153cfdcf1p-4, 0x1.a332e1d69c47ep-58},
    {0x1.be39ebe6f07c3p-4, 0x1.f7b8f29a05987p-58},
    {0x1.ddd21701eba6ep-4, 0x1.94effcd76fe58p-58},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.0e6adccf40882p-3, -0x1.d71a31bb98d0dp-57},
    {0x1.1e1fafb043727p-3, -0x1.b485914dacf8cp-59},
    {0x1.2dcbdb2fba1ffp-3, 0x1.8f28705561534p-58},
    {0x1.3d6eee8c6626cp-3, 0x1.61a3b0ce9281bp-57},
    {0x1.4d087a9da4f17p-3, 0x1.1f323f1adf158p-57},
    {0x1.5c9811e3ec26ap-3, -0x1.054ab2c010f3dp-58},
    {0x1.6c1d4898933d9p-3, -0x1.2954a7603c427p-58},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.8b06ee2879c29p-3, -0x1.118cd30308c4fp-57},
    {0x1.9a6a8e96c8626p-3, 0x1.cf601e7b4348ep-59},
    {0x1.a9c231b403279p-3, 0x1.0e8bbe89cca85p-57},
    {0x1.b90d7529260a2p-3, 0x1.17b10d2e0e5abp-61},
    {0x1.c84bf8a742e6ep-3, -0x1.95bdd0682ea26p-58},
    {0x1.d77d5df205736p-3, 0x1.c648d1534597ep-57},
    {0x1.e6a148e96ec4dp-3, 0x1.866b22029f765p-57},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.025fa510665b6p-2, -0x1.672df6832fa48p-56},
    {0x1.09dc597d86362p-2, 0x1.62e47390cb865p-56},
    {0x1.1151a362431cap-2, -0x1.4dc8dc9077b9fp-56},
    {0x1.18bf5a30bf178p-2, 0x1.30ca4748b1bf9p-57},
    {0x1.2025567e47c96p-2, -0x1.1832328f4290ep-57},
    {0x1.278372057ef46p-2, -0x1.077cdd36dfc81p-56},
    {0x1.2ed987a823cfep-2, 0x1.b91258ea012cap-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.3d6d129271134p-2, 0x1.137ca41cc958ap-56},
    {0x1.44aa436c2af0ap-2, -0x1.5d5e43c55b3bap-56},
    {0x1.4bdee586890e7p-2, -0x1.e4dc77c22a757p-57},
    {0x1.530ad9951cd4ap-2, -0x1.2566480884082p-57},
    {0x1.5a2e0175e0f4ep-2, 0x1.13b7a8f82e457p-56},
    {0x1.614840309cfe2p-2, -0x1.a725715711fp-56},
    {0x1.685979f5fa6fep-2, -0x1.257814d1ada9cp-59},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.7660752817502p-2, -0x1.dd11791cc76p-59},
    {0x1.7d5604b63b3f7p-2, 0x1.69c885c2b249ap-56},
    {0x1.84422b8df95d7p-2, 0x1.d76a0299b41b6p-56},
    {0x1.8b24d394a1b25p-2, 0x1.b6d0ba3748fa8p-56},
    {0x1.91fde7cd0c662p-2, 0x1.1074188054b53p-56},
    {0x1.98cd5454d6b18p-2, 0x1.9e6c988fd0a77p-56},
    {0x1.9f93066168002p-2, -0x1.c827047c9439ap-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.ad00f5422058bp-2, 0x1.fc4c33891d2e8p-56},
    {0x1.b3a911da65c6cp-2, 0x1.ae187b1ca504p-56},
    {0x1.ba473378624a5p-2, 0x1.519a1b46e4affp-56},
    {0x1.c0db4c94ec9fp-2, -0x1.cc1ce70934c34p-56},
    {0x1.c76550aad71f9p-2, -0x1.74b8bff7043e4p-56},
    {0x1.cde53432c1351p-2, -0x1.a2cfa4418f1adp-56},
    {0x1.d45aec9ec862bp-2, 0x1.89421163ef92dp-57},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.e127b6b0744bp-2, -0x1.2b0986398d4abp-58},
    {0x1.e77eb7f175a34p-2, 0x1.0e53dc1bf3435p-56},
    {0x1.edcb6d43f8435p-2, -0x1.fc976330884e4p-58},
    {0x1.f40dd0b541418p-2, -0x1.a3992dc382a23p-57},
    {0x1.fa45dd3029259p-2, -0x1.ca563dc28d8b5p-56},
    {0x1.0039c73c1a40cp-1, -0x1.b32c949c9d593p-55},
    {0x1.034b709250488p-1, 0x1.8f9b38d85541p-56},
    {0x1.0657e94db30dp-1, -0x1.d5b495f6349e6p-56},
    {0x1.095f30861a59p-1, -0x1.121b20a15a9f3p-56},
    {0x1.0c6145b5b43dap-1, 0x1.974fa13b5404fp-58},
    {0x1.0f5e28b67e295p-1, 0x1.311b17ec990dp-65},
    {0x1.1255d9bfbd2a9p-1, -0x1.2bdaee1c0ee35p-58},
    {0x1.154859637646ap-1, -0x1.4ba7c548bf3c3p-55},
    {0x1.1835a88be7c13p-1, 0x1.c621cec00c301p-55},
    {0x1.1b1dc87904285p-1, -0x1.21e8c8aef8f29p-57},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.20de813e823b2p-1, -0x1.791d753ebb744p-55},
    {0x1.23b71e2cc9e6ap-1, 0x1.c421c9f38224ep-57},
    {0x1.268a940696da6p-1, 0x1.d1348a04c73ccp-58},
    {0x1.2958e59308e31p-1, -0x1.09e73b0c6c087p-56},
    {0x1.2c2215e024466p-1, -0x1.4b810da3a4be1p-59},
    {0x1.2ee628406cbcap-1, 0x1.c5d5e9ff0cf8dp-55},
    {0x1.31a52048874bep-1, 0x1.40cab87a7ac24p-55},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.3713d0df6c504p-1, -0x1.4f789e031606dp-58},
    {0x1.39c391cd4171ap-1, -0x1.2304331d8bf46p-55},
    {0x1.3c6e491c78dc5p-1, -0x1.e145094fd0ba7p-55},
    {0x1.3f13fb89e96f4p-1, 0x1.ecf8b492644fp-56},
    {0x1.41b4ae06fea41p-1, 0x1.3d60a53277652p-57},
    {0x1.445065b795b56p-1, -0x1.f76d0163f79c8p-56},
    {0x1.46e727efe4716p-1, -0x1.39b9b1b844cc9p-57},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.4c05e22de94e5p-1, -0x1.c0ac1f09f2edfp-55},
    {0x1.4e8de5bb6ec04p-1, 0x1.4a33dbeb3796cp-55},
    {0x1.51110adc5ed81p-1, 0x1.23dcd6832a63ep-56},
    {0x1.538f57b89061fp-1, -0x1.1bb74abda520cp-55},
    {0x1.5608d29c70c34p-1, 0x1.9939cf0de8088p-55},
    {0x1.587d81f732fbbp-1, -0x1.5e5c9d8c5a95p-56},
    {0x1.5aed6c5909517p-1, 0x1.7312f714a9436p-55},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.5fbf0d0d5cc4ap-1, -0x1.b4cfd000b7158p-58},
    {0x1.6220d115d7b8ep-1, -0x1.2b785350ee8c1p-57},
    {0x1.647deb8e20b9p-1, -0x1.eca04023a51cfp-58},
    {0x1.66d663923e087p-1, -0x1.6ea6febe8bbbap-56},
    {0x1.692a40556fb6ap-1, 0x1.d94b95a8ea2ccp-55},
    {0x1.6b798920b3d99p-1, -0x1.a80386188c50ep-55},
    {0x1.6dc44551553afp-1, -0x1.bf8863573828ep-58},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.724c35b4fae7bp-1, 0x1.948b32db3499bp-58},
    {0x1.748978fba8e0fp-1, 0x1.7b2a6165884a1p-59},
    {0x1.76c24dcc6c6cp-1, 0x1.1952551adc83dp-55},
    {0x1.78f6bbd5d315ep-1, 0x1.406a08980374p-55},
    {0x1.7b26cad2e50fep-1, -0x1.ce80df30411fbp-55},
    {0x1.7d528289fa093p-1, 0x1.560821e2f3aa9p-55},
    {0x1.7f79eacb97898p-1, 0x1.fd5ca80ead221p-55},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.83bbec5cdee22p-1, 0x1.3107104ffc6c3p-57},
    {0x1.85d69576cc2c5p-1, 0x1.6b66e7fc8b8c3p-57},
    {0x1.87ed0eadc5a2ap-1, 0x1.0af5ad957f4bcp-56},
    {0x1.89ff5ff57f1f8p-1, -0x1.55b9a5e177a1bp-55},
    {0x1.8c0d9145cf49dp-1, 0x1.bea4076dc4333p-55},
    {0x1.8e17aa99cc05ep-1, -0x1.ec182ab042f61p-56},
    {0x1.901db3eeef187p-1, 0x1.68665e5603c8fp-55},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};
const DD kPiOver2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
const DD kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};

const DD kThird = {0x1.5555555555555p-2, 0x1.5555555555555p-56};
const DD kFifth = {0x1.999999999999ap-3, -0x1.999999999999ap-57};

const float kPiF = 0x1.921fb6p+1f;
const float kPi2F = 0x1.921fb6p+0f;
const float kPi4F = 0x1.921fb6p-1f;
const float k3Pi4F = 0x1.2d97c8p+1f;

// floor(pi/4 2^F).
Big pi4_fixed(int F) {
  const int words = (F + 31) / 32;
  return shr(table_window(kPiOver4, 0, words - 1), 32 * words - F);
}

// ---------------------------------------------------------------------------------------
// tan, multi-word.

// sin t (cosine = false) or cos t of 0 <= t < 1 with error et: the value and its error.
// Returns false if the computed sum lost its sign, which only an imprecise t can cause.
bool sin_cos_series(const Big &t, uint64_t et, int F, bool cosine, Big *value, uint64_t *err) {
  const Big t2 = fmul(t, t, F);
  const uint64_t e2 = err_mul(et, et, F);
  Big term = cosine ? pow2(F) : t;
  uint64_t e = cosine ? 0 : et;
  Big pos = term, neg;
  uint64_t total = e;
  for (uint32_t n = 1;; ++n) {
    term = fmul(term, t2, F);
    e = err_mul(e, e2, F);
    const uint32_t d = cosine ? (2 * n - 1) * (2 * n) : (2 * n) * (2 * n + 1);
    term = div_small(term, d);
    e = (e + d - 1) / d + 1;
    // The true term is within e of the computed one; once that is 0 the rest of the
    // alternating, decreasing series is bounded by e.
    total += e;
    if (is_zero(term)) break;
    if (n % 2 == 1) {
      neg = add(neg, term);
    } else {
      pos = add(pos, term);
    }
  }
  if (cmp(pos, neg) < 0) return false;
  *value = sub(pos, neg);
  *err = total;
  return true;
}

// One pass at F fraction bits for |x| = m 2^e >= 2^-27. On success sets the rounded
// magnitude; `negative` and `guess` are set in any case.
bool tan_pass(uint64_t m, int e, int F, bool *negative, Rounded *result, Rounded *guess) {
  // x 2/pi mod 2. Table words before j0 give multiples of 2 (their lowest bit has weight
  // 2^-(32 j0) <= 2^-(e-1) in 2/pi, so at least 2 in x 2/pi). The words after j1 add less
  // than 2^(53 + e - 32 (j1+1)) <= 2^(-F-8).
  const int j0 = e >= 1 ? (e - 1) / 32 : 0;
  const int j1 = (e + F + 61 + 31) / 32 - 1;
  const Big prod = mul(table_window(kTwoOverPi, j0, j1), big_u64(m));
  const Big f = low_bits(shr(prod, 32 * (j1 + 1) - e - F), F + 1);
  // The true fraction lies in [f, f + 1 + 2^-8] (mod 2). Fold to g = f - k, |g| <= 1/2.
  const Big one = pow2(F), half = pow2(F - 1);
  bool odd = false, neg = false;
  Big g;
  if (cmp(f, half) < 0) {
    g = f;
  } else if (cmp(f, add(one, half)) < 0) {
    odd = true;
    neg = cmp(f, one) < 0;
    g = neg ? sub(one, f) : sub(f, one);
  } else {
    neg = true;
    g = sub(pow2(F + 1), f);
  }
  *negative = neg != odd;
  // t = |g| pi/2: |g| is within 2 units, pi/2 within 2 units, g <= 1/2, plus truncation.
  const Big t = shr(mul(g, shl(pi4_fixed(F), 1)), F);
  const uint64_t et = 6;
  Big s, c;
  uint64_t es, ec;
  if (!sin_cos_series(t, et, F, false, &s, &es) || !sin_cos_series(t, et, F, true, &c, &ec)) {
    return false;
  }
  // tan = s/c for even k, cot = c/s for odd k: bracket the quotient.
  const Big &num = odd ? c : s;
  const Big &den = odd ? s : c;
  const Big en = big_u64(odd ? ec : es), ed = big_u64(odd ? es : ec);
  if (cmp(num, en) <= 0 || cmp(den, ed) <= 0) return false;
  const Big lo = divide(shl(sub(num, en), F), add(den, ed));
  const Big hi = add(divide(shl(add(num, en), F), sub(den, ed)), big_u64(1));
  if (is_zero(lo)) return false;
  const Rounded rl = round_fixed(lo, F, 53), rh = round_fixed(hi, F, 53);
  *guess = rl;
  if (!same(rl, rh)) return false;
  *result = rl;
  return true;
}

// ---------------------------------------------------------------------------------------
// atan2f.

// The special operands: NaN, zeros and infinities.
bool atan2f_special(float y, float x, float *r) {
  const uint32_t by = bits_of(y), bx = bits_of(x);
  const uint32_t ay = by & 0x7fffffffu, ax = bx & 0x7fffffffu;
  const uint32_t inf = 0x7f800000u, quiet = 0x00400000u;
  if (ay > inf) {
    *r = float_of(by | quiet);
    return true;
  }
  if (ax > inf) {
    *r = float_of(bx | quiet);
    return true;
  }
  const bool xneg = (bx >> 31) != 0;
  float mag;
  if (ay == 0) {
    mag = xneg ? kPiF : 0.0f;
  } else if (ay == inf) {
    mag = ax == inf ? (xneg ? k3Pi4F : kPi4F) : kPi2F;
  } else if (ax == 0) {
    mag = kPi2F;
  } else if (ax == inf) {
    mag = xneg ? kPiF : 0.0f;
  } else {
    return false;
  }
  *r = float_of(bits_of(mag) | (by & 0x80000000u));
  return true;
}

// num <= den 2^-40, both positive: see the argument at the top.
float atan_tiny(double num, double den) {
  const double q = num / den;
  float f = static_cast<float>(q);
  if (static_cast<double>(f) > q) {
    const float below = float_of(bits_of(f) - 1);
    if (static_cast<double>(f) + static_cast<double>(below) == 2.0 * q) f = below;
  }
  return f;
}

// Rounds h + l (h > 0, normal float range) to float if the true value, within tol of it,
// cannot be on the other side of a midpoint.
bool round_dd_to_float(double h, double l, double tol, float *out) {
  const float f = static_cast<float>(h);
  const uint32_t fb = bits_of(f);
  const double fd = f;
  const double up = static_cast<double>(float_of(fb + 1)) - fd;
  const double down = fd - static_cast<double>(float_of(fb - 1));
  const double diff = h - fd;  // exact, as are the midpoint offsets below
  const double above_mid = (diff - 0.5 * up) + l;
  const double below_mid = (diff + 0.5 * down) + l;
  if (above_mid > tol) {
    *out = float_of(fb + 1);
  } else if (above_mid >= -tol) {
    return false;
  } else if (below_mid < -tol) {
    *out = float_of(fb - 1);
  } else if (below_mid <= tol) {
    return false;
  } else {
    *out = f;
  }
  return true;
}

// The angle is base + sign * atan(num/den), by octant: 0 for |y| <= |x|, x > 0; then x < 0;
// then |y| > |x| with x > 0; then both.
const DD kOctantBase[4] = {{0.0, 0.0}, kPi, kPiOver2, kPiOver2};
const double kOctantSign[4] = {1.0, -1.0, -1.0, 1.0};

// The angle for 0 < num <= den (the smaller and larger of |y|, |x|, floats held in doubles)
// in double-double, see the bound at the top.
DD atan_dd(double num, double den, int octant) {
  // The table point: any k with |q - k/128| <= 2^-8 (1 + 2^-15) will do, so a float division.
  const float qf = static_cast<float>(num) / static_cast<float>(den);
  const int k = static_cast<int>(qf * 128.0f + 0.5f);
  const double c = k * 0.0078125;
  // u = (q - c) / (1 + q c) = n / d. Both are exact: the operands have at most 24 and 8
  // significant bits, and for k >= 1 num is within a factor 2^9 of den, so n and d need at
  // most 25 and 41 bits.
  const double n = num - c * den;
  const double d = den + c * num;
  const double inv = 1.0 / d;
  const double uh = n * inv;
  const DD p = two_prod(uh, d);
  // The remainder n - uh d is exact (a multiple of ulp(uh) lsb(d), below 2^42 of them).
  const DD u = fast_two_sum(uh, ((n - p.hi) - p.lo) * inv);
  // The angle is base + sign (atan c + atan u), atan u = u + corr. The sums are arranged so
  // that only the small correction waits for the polynomial; no step cancels more than
  // a factor 2 (base - atan c >= pi/4 when base != 0, and |u| <= 2^-8 < atan(1/128)).
  const DD &base = kOctantBase[octant];
  const double sign = kOctantSign[octant];
  const DD &tab = kAtanTable[k];
  DD bt = two_sum(base.hi, sign * tab.hi);
  bt = fast_two_sum(bt.hi, bt.lo + (base.lo + sign * tab.lo));
  DD x = two_sum(bt.hi, sign * u.hi);
  x = fast_two_sum(x.hi, x.lo + (bt.lo + sign * u.lo));
  // corr = u^3 P(z), z = u^2, P = -1/3 + z/5 - z^2/7 + ... + z^5/13; from z^2/7 on, plain
  // double is accurate enough.
  DD z = two_prod(u.hi, u.hi);
  z = fast_two_sum(z.hi, z.lo + 2.0 * u.hi * u.lo);
  const DD u3 = dd_mul(u, z);
  const DD z5 = dd_mul(z, kFifth);
  const double zh = z.hi;
  const double r =
      -0x1.2492492492492p-3 +
      zh * (0x1.c71c71c71c71cp-4 + zh * (-0x1.745d1745d1746p-4 + zh * 0x1.3b13b13b13b14p-4));
  const DD poly = dd_add_fast(dd_add_fast(dd_neg(kThird), z5), {(zh * zh) * r, 0.0});
  const DD corr = dd_mul(u3, poly);
  return dd_add_fast(x, {sign * corr.hi, sign * corr.lo});
}

// Relative error bound of atan_dd is 2^-98; the test allows 2^-88.
bool atan_fast(double num, double den, int octant, float *out) {
  const DD theta = atan_dd(num, den, octant);
  return round_dd_to_float(theta.hi, theta.lo, theta.hi * 0x1p-88, out);
}

// Splits a positive float held in a double into m 2^e, 2^23 <= m < 2^24.
inline void float_parts(double v, uint64_t *m, int *e) {
  const uint64_t b = bits_of(v);
  *m = ((b & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52)) >> 29;
  *e = static_cast<int>(b >> 52) - 1075 + 29;
}

// One multi-word pass of atan(num/den) + the octant's multiple of pi/4,
// num = mn 2^en <= den = md 2^ed, rounded to `bits` bits (24 for atan2f; the
// host's double atan2 takes 53); reduced: num/den > 1/2.
bool atan_pass_parts(uint64_t mn, int en, uint64_t md, int ed, bool reduced, bool swapped,
                     bool xneg, int F, int bits, Rounded *result, Rounded *guess) {
  // r, to within 1 unit below: q itself, or (1-q)/(1+q) for q > 1/2.
  Big r;
  if (reduced) {
    const int e0 = en < ed ? en : ed;  // the exponents differ by at most 1 here
    const uint64_t ni = mn << (en - e0), di = md << (ed - e0);
    r = divide(shl(big_u64(di - ni), F), big_u64(di + ni));
  } else {
    const int sh = F + en - ed;
    r = sh >= 0 ? divide(shl(big_u64(mn), sh), big_u64(md))
                : divide(big_u64(mn), shl(big_u64(md), -sh));
  }
  // Euler's series with y = r^2/(1+r^2) <= 1/5; y and the first term move by at most as
  // much as r^2 and r do.
  const Big r2 = fmul(r, r, F);
  const uint64_t er2 = err_mul(1, 1, F);
  const Big d = add(pow2(F), r2);
  const Big y = divide(shl(r2, F), d);
  const uint64_t ey = er2 + 1;
  Big term = divide(shl(r, F), d);
  uint64_t e = 1 + er2 + 1;
  Big sum = term;
  uint64_t total = e;
  for (uint32_t n = 0;; ++n) {
    const Big u = fmul(term, y, F);
    e = err_mul(e, ey, F) + 1;
    term = sub(u, div_small(u, 2 * n + 3));
    if (is_zero(term)) {
      total += 2 * e;  // the rest sums to at most 5/4 of its first term
      break;
    }
    sum = add(sum, term);
    total += e;
  }
  // angle = c pi/4 +- atan r.
  int c = reduced ? 1 : 0;
  bool minus = reduced;
  if (swapped) {
    c = 2 - c;
    minus = !minus;
  }
  if (xneg) {
    c = 4 - c;
    minus = !minus;
  }
  Big v = mul_small(pi4_fixed(F), static_cast<uint32_t>(c));
  const Big ev = big_u64(total + static_cast<uint64_t>(c));
  if (minus) {
    if (cmp(v, sum) < 0) return false;
    v = sub(v, sum);
  } else {
    v = add(v, sum);
  }
  if (cmp(v, ev) <= 0) return false;
  const Rounded lo = round_fixed(sub(v, ev), F, bits), hi = round_fixed(add(v, ev), F, bits);
  *guess = round_fixed(v, F, bits);
  if (!same(lo, hi)) return false;
  *result = lo;
  return true;
}

// One multi-word pass for the same arguments as atan_fast.
bool atan_pass(double num, double den, bool swapped, bool xneg, int F, Rounded *result,
               Rounded *guess) {
  uint64_t mn, md;
  int en, ed;
  float_parts(num, &mn, &en);
  float_parts(den, &md, &ed);
  return atan_pass_parts(mn, en, md, ed, 2.0 * num > den, swapped, xneg, F, 24, result, guess);
}

inline int clamp_bits(int first_bits, int least) {
  return first_bits < least ? least : first_bits > kMaxBits ? kMaxBits : first_bits;
}

inline int next_bits(int F) {
  return 2 * F > kMaxBits ? kMaxBits : 2 * F;
}

float atan_multiword(double num, double den, bool swapped, bool xneg, int first_bits) {
  Rounded r{}, guess{};
  for (int F = clamp_bits(first_bits, 16);; F = next_bits(F)) {
    if (atan_pass(num, den, swapped, xneg, F, &r, &guess)) break;
    if (F == kMaxBits) {
      r = guess;
      break;
    }
  }
  return make_float(r);
}

// Shared front end of varnel_atan2f and varnel_atan2f_multiword.
float atan2f_impl(float y, float x, bool fast, int first_bits) {
  const uint32_t by = bits_of(y), bx = bits_of(x);
  const uint32_t ay = by & 0x7fffffffu, ax = bx & 0x7fffffffu;
  float r;
  // Zero, infinite or NaN operands (ay - 1 wraps for 0).
  if (ay - 1 >= 0x7f7fffffu || ax - 1 >= 0x7f7fffffu) {
    atan2f_special(y, x, &r);
    return r;
  }
  const bool swapped = ay > ax;
  const bool xneg = (bx >> 31) != 0;
  const double num = float_of(swapped ? ax : ay), den = float_of(swapped ? ay : ax);
  if (!swapped && !xneg && num * 0x1p40 < den) {
    r = atan_tiny(num, den);
  } else if (!fast || !atan_fast(num, den, 2 * swapped + xneg, &r)) {
    r = atan_multiword(num, den, swapped, xneg, first_bits);
  }
  return float_of(bits_of(r) | (by & 0x80000000u));
}

// ---------------------------------------------------------------------------------------
// tan, double-double fast path for 2^-27 <= |x| < 16, the arguments of every angle a relay
// is created with.
//
// Reduction: |x| = k pi/2 + r, |r| <= pi/4 (a little more: k comes from a rounded product),
// with pi/2 in four parts. r below 2^-40 with k >= 1 is left to the multi-word path. Then
// |r| = c + d, c = j/128 the nearest table point, |d| <= 2^-8, and with t = tan c from the
// table and u = tan d from its series,
//   tan |r| = (t + u) / (1 - t u),   cot |r| = (1 - t u) / (t + u),
// one double-double quotient either way (tan for even k, -cot for odd k, signs apart).
//
// Relative error of that quotient, in units of 2^-106 where not said otherwise. Each
// double-double operation: a sum with a double 2, a sum of two where one is at least 2^8
// times the other 3, where they cancel at most by half 7, a product 8, the quotient 12; a
// rounded table entry 1. No product comes near underflow (all quantities are multiples of 2^-210).
// - r: two sums (4), pi/2's rest and the rounding of k P4 (2^-152 against |r| >= 2^-40):
//   2^-103.9. tan and cot magnify a relative error in r by 2r / sin 2r <= pi/2: 2^-103.3.
//   d = r - c is exact (Sterbenz: c/2 <= |r| <= 2c for j >= 1).
// - u = d (1 + w), w = z/3 + 2z^2/15 + z^3 (17/315 + 62z/2835 + 1382z^2/155925), z = d^2 <=
//   2^-16: the first omitted term is 2^-104.1 of u; the z^3 part in plain double (2^-51.5 of
//   it, weighted by z^3 <= 2^-48) adds 2^-103.7, z times that part rounded to double
//   2^-103.6; the double-double steps inside w count with w's weight 2^-17.5, the sum
//   d + d w 3: u is within 2^-101.8.
// - t + u: t >= 2|u| for j >= 1 (tan is convex), so the sum is at least t/2 and |u|; t's
//   error counts twice (2), u's once, the sum 7: 2^-101.2 (for j = 0 it is u itself).
//   1 - t u >= 0.996 with |t u| <= 0.004: 3 + 2^-109 -> 2^-104.4. The quotient 12: 2^-102.4.
// In all below 2^-100 of the result; the rounding test allows 2^-80 (kTanTolerance), so an
// error in this account of even 2^19 could not let a wrong rounding through. It gives up on
// about one argument in 2^26, which the multi-word path then decides.

inline DD dd_add(DD a, DD b) {
  const DD s = two_sum(a.hi, b.hi);
  const DD t = two_sum(a.lo, b.lo);
  const DD u = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(u.hi, u.lo + t.lo);
}

// a + b for a double b at most 2^-8 |a|.
inline DD dd_add_double(DD a, double b) {
  const DD s = two_sum(a.hi, b);
  return fast_two_sum(s.hi, s.lo + a.lo);
}

inline DD dd_div(DD a, DD b) {
  const double q1 = a.hi / b.hi;
  const DD p = two_prod(b.hi, q1);
  const DD bq = fast_two_sum(p.hi, p.lo + b.lo * q1);
  const DD rem = dd_add(a, dd_neg(bq));
  return fast_two_sum(q1, rem.hi / b.hi);
}

// pi/2 = P1 + P2 + P3 + P4 within 2^-157 (P4 the rest, rounded); P1..P3 have at most 33
// significant bits, so their products with k <= 11 are exact.
constexpr double kHalfPi1 = 0x1.921fb544p+0;
constexpr double kHalfPi2 = 0x1.0b4611a6p-34;
constexpr double kHalfPi3 = 0x1.3198a2ep-69;
constexpr double kHalfPi4 = 0x1.b839a252049c1p-104;
constexpr double kTwoOverPiDouble = 0x1.45f306dc9c883p-1;

// tan(j/128), j = 0..101 (|r| rounds to at most 101/128), rounded to double-double.
const DD kTanTable[102] = {
    {0x0p+0, 0x0p+0},
    {0x1.00015557777afp-7, -0x1.12eaf386ee6bap-61},
    {0x1.0005557778549p-6, -0x1.4792827ea2e3ep-60},
    {0x1.8012010341f4fp-6, 0x1.22272a5bc5679p-60},
    {0x1.00155777aec08p-5, 0x1.5f48b25fa0262p-59},
    {0x1.4029b12e5d036p-5, 0x1.d606e3db20fa3p-60},
    {0x1.80481036e4452p-5, 0x1.3d85e10c65fcep-60},
    {0x1.c0727863ee42dp-5, -0x1.b4e57b2e2af0ap-59},
    {0x1.005577854df01p-4, -0x1.f35b10671bea1p-58},
    {0x1.2079bda1f91bap-4, 0x1.5ac87bc418048p-58},
    {0x1.40a71317603a9p-4, 0x1.e341cf23dfe5cp-58},
    {0x1.60de7d99082fep-4, -0x1.0b00eb95c6311p-58},
    {0x1.8121042019d39p-4, 0x1.e53de54163d36p-58},
    {0x1.a16faf0d40347p-4, 0x1.5a68ce2de7e1bp-58},
    {0x1.c1cb884ae7ce3p-4, -0x1.91f3cfab70c67p-60},
    {0x1.e2359b6fe83eap-4, 0x1.1322f1cadf7cfp-58},
    {0x1.01577af1511a5p-3, -0x1.fba60a478d2bp-59},
    {0x1.119c537e4dc4dp-3, -0x1.86d1b3972f757p-57},
    {0x1.21e9e01751d9cp-3, -0x1.8f2e9b85cdb48p-60},
    {0x1.3240aa92c57ddp-3, -0x1.d06af58819344p-57},
    {0x1.42a13df7bb968p-3, -0x1.981948de81acp-57},
    {0x1.530c2690f05c9p-3, 0x1.7b323bbdd11bcp-57},
    {0x1.6381f20021d08p-3, -0x1.9360ee39e7d86p-58},
    {0x1.74032f51c7e36p-3, 0x1.c407111cded9fp-57},
    {0x1.84906f1132568p-3, 0x1.20efcd2f809c3p-60},
    {0x1.952a435d12828p-3, 0x1.a5f37e2e25488p-61},
    {0x1.a5d13ffc776f5p-3, 0x1.b89182a3a38d7p-57},
    {0x1.b685fa7442dcp-3, 0x1.15e2fa0afabd5p-57},
    {0x1.c7490a1d1e12dp-3, 0x1.d2fc0e48d3694p-58},
    {0x1.d81b0839f5a64p-3, -0x1.ceb733107c419p-57},
    {0x1.e8fc900f0376bp-3, -0x1.b971a98dc7fbp-57},
    {0x1.f9ee3ef96eaa2p-3, -0x1.c70683abde1b8p-58},
    {0x1.05785a43c4c56p-2, -0x1.9c6bfe7769a3dp-58},
    {0x1.0e024948dac9fp-2, -0x1.51349a0419593p-58},
    {0x1.16953ea9fb257p-2, 0x1.06b03f377d8fp-59},
    {0x1.1f318dc41deecp-2, 0x1.416ec874dbce6p-56},
    {0x1.27d78b40b7704p-2, 0x1.f391de0df335dp-56},
    {0x1.30878d23a3785p-2, -0x1.4da5be0bf5995p-56},
    {0x1.3941ead97b329p-2, -0x1.736dee67c7385p-57},
    {0x1.4206fd465adc8p-2, -0x1.1b4ce8080e5e1p-56},
    {0x1.4ad71ed51ce39p-2, -0x1.b8c42b22fff4bp-56},
    {0x1.53b2ab87103e2p-2, -0x1.8f297160606e5p-57},
    {0x1.5c9a01043014bp-2, -0x1.8a3aeeb99c243p-57},
    {0x1.658d7eabe319ep-2, -0x1.6b4f98a342f61p-56},
    {0x1.6e8d85a6493e1p-2, -0x1.80e8ea578b238p-56},
    {0x1.779a78f61ebd5p-2, -0x1.f6b39691799f1p-56},
    {0x1.80b4bd8b3bdd9p-2, 0x1.5a80279094351p-59},
    {0x1.89dcba55b9103p-2, -0x1.44e7869224429p-56},
    {0x1.9312d859bf8bp-2, -0x1.de9ddeb7d418p-57},
    {0x1.9c5782c40ed6ep-2, 0x1.59de2842977fcp-56},
    {0x1.a5ab26ff403edp-2, -0x1.522f5c7d91fa7p-59},
    {0x1.af0e34c9d1807p-2, -0x1.d0bddceaa69d4p-56},
    {0x1.b8811e4d009c3p-2, -0x1.2f8192327ea6bp-58},
    {0x1.c20458348326bp-2, 0x1.bbe1ebd1bdd9bp-60},
    {0x1.cb9859c724099p-2, -0x1.923f8a8057bf7p-57},
    {0x1.d53d9d0053381p-2, -0x1.95b3890de5b0ep-61},
    {0x1.def49eaab37a1p-2, 0x1.1e48c7a265428p-56},
    {0x1.e8bdde7bb318bp-2, -0x1.551b271b4137p-58},
    {0x1.f299df303cebbp-2, -0x1.925b4a577d0aap-58},
    {0x1.fc8926aa90063p-2, -0x1.d94cbf8f86866p-56},
    {0x1.03461f08a685dp-1, -0x1.71d22a449a2eap-55},
    {0x1.0851d8f7e487dp-1, 0x1.f53c3fb2b2a2cp-57},
    {0x1.0d68092bdb64ep-1, -0x1.9115b88532a0ap-55},
    {0x1.1288f9821bed4p-1, 0x1.63d4764a30292p-55},
    {0x1.17b4f5bf3474ap-1, 0x1.0c5e59201e209p-55},
    {0x1.1cec4ba1be39fp-1, -0x1.27c1889a1ec0ap-55},
    {0x1.222f4af63cacdp-1, 0x1.5ffe451c2abd6p-56},
    {0x1.277e45abd9b2ep-1, -0x1.cf6e2f81355d7p-55},
    {0x1.2cd98fea0ab88p-1, 0x1.bf004c33955cbp-57},
    {0x1.324180272b11p-1, 0x1.f706216c491cp-55},
    {0x1.37b66f4018e8ep-1, -0x1.1899339e50c0ep-56},
    {0x1.3d38b890e2df1p-1, -0x1.d545741414cc4p-56},
    {0x1.42c8ba0e9537ap-1, -0x1.1817d3747956ap-56},
    {0x1.4866d46236872p-1, -0x1.a43cbe9fb246ep-57},
    {0x1.4e136b0504b5fp-1, -0x1.cfa9c233bbb31p-56},
    {0x1.53cee45e044bp-1, 0x1.0037473ae19b1p-55},
    {0x1.5999a9e0f5129p-1, -0x1.ebf504ca1c5d4p-56},
    {0x1.5f74282ec06e5p-1, -0x1.1a30913359945p-55},
    {0x1.655ecf3776ef1p-1, -0x1.a80657cbfeeb6p-55},
    {0x1.6b5a125df43fap-1, -0x1.daaefef2bf829p-55},
    {0x1.7166689d41efp-1, -0x1.f44ffce65ed2bp-55},
    {0x1.77844cafd348cp-1, 0x1.004393bf9e111p-55},
    {0x1.7db43d38b62cap-1, 0x1.489d3c731da14p-55},
    {0x1.83f6bceed6b93p-1, -0x1.dd6470b323227p-56},
    {0x1.8a4c52ca75a77p-1, 0x1.4d66e6bea4d61p-55},
    {0x1.90b58a34f3665p-1, 0x1.1b5a65f331655p-55},
    {0x1.9732f33b14612p-1, 0x1.c2d4507fd437ap-57},
    {0x1.9dc522c1e56b5p-1, -0x1.ee4c9de1be6b1p-59},
    {0x1.a46cb2be6a0b2p-1, -0x1.29a64ecb1df2ep-56},
    {0x1.ab2a427041578p-1, 0x1.47f6dc014a039p-57},
    {0x1.b1fe769f7154ep-1, 0x1.32aa55fd9947dp-56},
    {0x1.b8e9f9dd8c374p-1, -0x1.33dbd3fadfaccp-55},
    {0x1.bfed7cca66b49p-1, 0x1.8d237cd4d9245p-55},
    {0x1.c709b65c9aa7bp-1, 0x1.93ec21dbe5824p-55},
    {0x1.ce3f642e15af6p-1, -0x1.98cfacf28c6b2p-55},
    {0x1.d58f4accf8435p-1, 0x1.c2d4fce764957p-57},
    {0x1.dcfa36110eeecp-1, -0x1.f3cf665127fd2p-57},
    {0x1.e480f97635083p-1, -0x1.e80a8d4caa22ap-56},
    {0x1.ec24707bf6687p-1, 0x1.8cb6d1fadd1dap-55},
    {0x1.f3e57f0acc544p-1, 0x1.59d2c7bcfec07p-55},
    {0x1.fbc511df5917fp-1, 0x1.4e6ef3dde2f07p-55},
    {0x1.01e20f7e06e4bp+0, 0x1.01a7dbf5a0245p-54},
};
const DD kTwoFifteenths = {0x1.1111111111111p-3, 0x1.1111111111111p-59};

constexpr double kTanTolerance = 0x1p-80;

// tan |x| for even k, cot |r| for odd k, as a double-double; *negative says the sign of
// tan x. False below the range, at or above 16 and for |r| < 2^-40 with k >= 1.
bool tan_dd(double x, DD *out, bool *negative) {
  const double ax = x < 0 ? -x : x;
  if (!(ax >= 0x1p-27 && ax < 16.0)) return false;
  const int k = static_cast<int>(ax * kTwoOverPiDouble + 0.5);  // ax >= 0: truncation is floor
  const double kd = k;
  // ax - k P1 is exact (Sterbenz for k >= 1), and so is every product but the last.
  DD r = two_sum(ax - kd * kHalfPi1, -(kd * kHalfPi2));
  r = dd_add_double(r, -(kd * kHalfPi3));
  r = dd_add_double(r, -(kd * kHalfPi4));
  const bool r_negative = r.hi < 0;
  if (r_negative) r = dd_neg(r);
  if (k != 0 && r.hi < 0x1p-40) return false;

  // Round to nearest integer by the 1.5 2^52 shift: exact, so |d| <= 2^-8 exactly.
  const double jd = (r.hi * 128.0 + 0x1.8p52) - 0x1.8p52;
  const DD &t = kTanTable[static_cast<int>(jd)];
  const DD d = two_sum(r.hi - jd * 0.0078125, r.lo);

  DD z = two_prod(d.hi, d.hi);
  z = fast_two_sum(z.hi, z.lo + 2.0 * d.hi * d.lo);
  const double zh = z.hi;
  const double tail =
      0x1.ba1ba1ba1ba1cp-5 + zh * (0x1.664f4882c10fap-6 + zh * 0x1.226e355e6c23dp-7);
  const DD s2 = fast_two_sum(kTwoFifteenths.hi, kTwoFifteenths.lo + zh * tail);
  const DD s1 = dd_add_fast(kThird, dd_mul(z, s2));
  const DD u = dd_add_fast(d, dd_mul(d, dd_mul(z, s1)));

  const DD num = dd_add_fast(t, u);
  const DD den = dd_add_fast({1.0, 0.0}, dd_neg(dd_mul(t, u)));
  const bool odd = (k & 1) != 0;
  *out = odd ? dd_div(den, num) : dd_div(num, den);
  *negative = (odd != r_negative) != (x < 0);
  return true;
}

// Rounds h + l (h > 0 and normal, |l| <= ulp(h)/2) to double when every value within
// tolerance h of it rounds the same way, which is then h.
bool round_dd_to_double(double h, double l, double tolerance) {
  const double ulp = double_of(bits_of(h) & (uint64_t{0x7ff} << 52)) * 0x1p-52;
  // Below a power of two the gap to the next double is half.
  const bool power_of_two = (bits_of(h) & ((uint64_t{1} << 52) - 1)) == 0;
  const double tol = h * tolerance;
  return l + tol < ulp * 0.5 && tol - l < (power_of_two ? ulp * 0.25 : ulp * 0.5);
}

bool tan_fast_within(double x, double tolerance, double *out) {
  DD q;
  bool negative;
  if (!tan_dd(x, &q, &negative) || !round_dd_to_double(q.hi, q.lo, tolerance)) return false;
  *out = negative ? -q.hi : q.hi;
  return true;
}

bool tan_fast(double x, double *out) {
  return tan_fast_within(x, kTanTolerance, out);
}

constexpr int kFirstTanBits = 192;
constexpr int kFirstAtanBits = 128;

// Front end of varnel_tan: special and tiny arguments, then passes from first_bits on.
double tan_multiword(double x, int first_bits) {
  const uint64_t b = bits_of(x), sign = b & (uint64_t{1} << 63), a = b ^ sign;
  const uint64_t inf = uint64_t{0x7ff} << 52;
  if (a > inf) return double_of(b | (uint64_t{1} << 51));
  if (a == inf) return double_of(inf | (uint64_t{1} << 51));
  if (a < uint64_t{0x3e4} << 52) return x;  // |x| < 2^-27
  const uint64_t m = (a & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int e = static_cast<int>(a >> 52) - 1075;
  bool negative = false;
  Rounded r{}, guess{};
  for (int F = clamp_bits(first_bits, 32);; F = next_bits(F)) {
    if (tan_pass(m, e, F, &negative, &r, &guess)) break;
    if (F == kMaxBits) {
      r = guess;
      break;
    }
  }
  const double mag = make_double(r);
  return (negative != (sign != 0)) ? -mag : mag;
}

}  // namespace

double varnel_tan(double x) {
  double r;
  if (tan_fast(x, &r)) return r;
  return tan_multiword(x, kFirstTanBits);
}

float varnel_atan2f(float y, float x) {
  return atan2f_impl(y, x, true, kFirstAtanBits);
}
