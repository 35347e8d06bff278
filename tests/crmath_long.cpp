// Long-run check of varnel_tan and varnel_atan2f against MPFR, outside the test suite.
//
//   crmath_long N SEED [THREADS]
//
// checks N inputs of each function, drawn from a mix of random bit patterns and the ranges
// the model uses, prints every mismatch and ends with one summary line. The inputs depend
// only on N and SEED (blocks of inputs have their own generators), not on THREADS. Exit
// status 0 means no mismatch.
#include <mpfr.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "model/core/crmath.h"
#include "tests/crmath_reference.h"

namespace {

using varnel_test::Bits;
using varnel_test::DoubleOf;
using varnel_test::FloatOf;
using varnel_test::RefAtan2f;
using varnel_test::RefTan;
using varnel_test::Same;

double TanInput(std::mt19937_64 &rng) {
  switch (rng() % 5) {
    case 0:
      return DoubleOf(rng());  // any double, so mostly huge or tiny
    case 1:
      return std::uniform_real_distribution<double>(-8.0, 8.0)(rng);
    case 2:  // an angle in degrees, as the model converts them
      return std::uniform_real_distribution<double>(-3600.0, 3600.0)(rng) * 0.017453292500000002;
    case 3:  // exponents from 2^-28 to 2^64
      return DoubleOf((rng() & 0x800fffffffffffffull) | ((0x3e3 + rng() % 93) << 52));
    default: {  // a few units around the double-double path's edges: its range, multiples
                // of pi/4 (quadrant edges and poles), the table's edges off multiples of pi/2
      const double quarter_pi = 0.78539816339744828;
      double x;
      switch (rng() % 4) {
        case 0:
          x = 0x1p-27;
          break;
        case 1:
          x = 16.0;
          break;
        case 2:
          x = static_cast<double>(1 + rng() % 20) * quarter_pi;
          break;
        default:
          x = static_cast<double>(rng() % 11) * 2 * quarter_pi +
              (static_cast<double>(rng() % 101) + 0.5) / 128;
      }
      x = DoubleOf(Bits(x) + rng() % 129 - 64);
      return (rng() & 1) != 0 ? -x : x;
    }
  }
}

void Atan2fInput(std::mt19937_64 &rng, float *y, float *x) {
  switch (rng() % 4) {
    case 0:
      *y = FloatOf(static_cast<uint32_t>(rng()));
      *x = FloatOf(static_cast<uint32_t>(rng()));
      return;
    case 1: {  // phasor components
      std::uniform_real_distribution<float> c(-1e4f, 1e4f);
      *y = c(rng);
      *x = c(rng);
      return;
    }
    case 2: {  // close exponents: angles away from the axes
      const uint32_t e = 1 + static_cast<uint32_t>(rng() % 250);
      const uint32_t r = static_cast<uint32_t>(rng());
      *y = FloatOf((r & 0x807fffffu) | ((e + static_cast<uint32_t>(rng() % 5)) << 23));
      *x = FloatOf((static_cast<uint32_t>(rng()) & 0x807fffffu) | (e << 23));
      return;
    }
    default: {  // near the diagonals
      const float x0 = FloatOf(static_cast<uint32_t>(rng()) & 0x7f7fffffu);
      const uint32_t y0 = Bits(x0) + static_cast<uint32_t>(rng() % 9) - 4;
      *x = (rng() & 1) ? -x0 : x0;
      *y = (rng() & 1) ? -FloatOf(y0) : FloatOf(y0);
      return;
    }
  }
}

constexpr uint64_t kBlock = 1 << 14;

struct Totals {
  std::atomic<uint64_t> tan_bad{0}, atan_bad{0}, done{0};
  std::mutex print;
};

void Check(uint64_t n, uint64_t seed, uint64_t block, Totals *totals) {
  std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ull + block);
  const uint64_t end = (block + 1) * kBlock < n ? (block + 1) * kBlock : n;
  for (uint64_t i = block * kBlock; i < end; ++i) {
    const double x = TanInput(rng);
    const double got = varnel_tan(x), want = RefTan(x);
    float y, xf;
    Atan2fInput(rng, &y, &xf);
    const float fgot = varnel_atan2f(y, xf), fwant = RefAtan2f(y, xf);
    const bool tan_ok = Same(got, want), atan_ok = Same(fgot, fwant);
    if (!tan_ok || !atan_ok) {
      std::lock_guard<std::mutex> lock(totals->print);
      if (!tan_ok) {
        ++totals->tan_bad;
        std::printf("MISMATCH tan(%a) = %a, want %a\n", x, got, want);
      }
      if (!atan_ok) {
        ++totals->atan_bad;
        std::printf("MISMATCH atan2f(%a, %a) = %a, want %a\n", static_cast<double>(y),
                    static_cast<double>(xf), static_cast<double>(fgot), static_cast<double>(fwant));
      }
      std::fflush(stdout);
    }
  }
  totals->done += end - block * kBlock;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s N SEED [THREADS]\n", argv[0]);
    return 2;
  }
  const uint64_t n = std::strtoull(argv[1], nullptr, 0);
  const uint64_t seed = std::strtoull(argv[2], nullptr, 0);
  unsigned threads =
      argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::thread::hardware_concurrency();
  // Without thread-local state MPFR's exponent range would be shared.
  if (threads < 1 || !mpfr_buildopt_tls_p()) threads = 1;
  Totals totals;
  const uint64_t blocks = (n + kBlock - 1) / kBlock;
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (uint64_t b; (b = next++) < blocks;) Check(n, seed, b, &totals);
    });
  }
  for (std::thread &t : pool) t.join();
  std::printf("crmath_long: %" PRIu64 " inputs each, seed %" PRIu64 ": %" PRIu64
              " tan mismatches, %" PRIu64 " atan2f mismatches\n",
              totals.done.load(), seed, totals.tan_bad.load(), totals.atan_bad.load());
  return totals.tan_bad == 0 && totals.atan_bad == 0 ? 0 : 1;
}
