// Nanoseconds per step of the general (reference) path and of the fast path,
// baseline and AVX2 builds, side by side in one run on the same cases. The
// model is linked in to reach the paths; the records come from the library
// loaded by path as in step_bench.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_cases.h"
#include "core/step_paths.h"

#if VARNEL_AVX2_BUILD
namespace varnel_avx2 {
int32_t step_fast(Varnel_instance &r, const float *voltage_re, const float *voltage_im,
                  const float *current_re, const float *current_im);
}
#endif

namespace {

using varnel_bench::Phasors;
using varnel_bench::Relay;

using step_fn = int32_t (*)(Varnel_instance &, const float *, const float *, const float *,
                            const float *);

constexpr size_t kInputs = 1024;

enum Case { kLoad, kFault, kBlocked };

void Run(benchmark::State &state, step_fn step, Case c) {
  const auto inputs =
      c == kFault ? varnel_bench::fault_sequence(kInputs) : varnel_bench::load_sequence(kInputs);
  Relay relay;
  if (c == kBlocked) relay.inputs[0] = 1;
  size_t t = 0;
  for (auto _ : state) {
    const Phasors &p = inputs[t];
    benchmark::DoNotOptimize(step(*relay.rec, p.v_re, p.v_im, p.i_re, p.i_im));
    t = (t + 1) & (kInputs - 1);
  }
}

void Register(const char *path, step_fn step) {
  const struct {
    const char *name;
    Case c;
  } cases[] = {{"Load", kLoad}, {"EarthFaultZone1", kFault}, {"Blocked", kBlocked}};
  for (const auto &k : cases) {
    const Case c = k.c;
    benchmark::RegisterBenchmark((std::string(k.name) + "/" + path).c_str(),
                                 [step, c](benchmark::State &s) { Run(s, step, c); });
  }
}

}  // namespace

int main(int argc, char **argv) {
  Register("general", varnel::step_general);
  Register("fast", varnel::step_fast);
#if VARNEL_AVX2_BUILD
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) Register("fast_avx2", varnel_avx2::step_fast);
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
