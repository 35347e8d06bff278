// One sweep worker's work per point, in one process: run_sweep_point over the
// grid of a sweep file, and the parts of a point (the generated phasors,
// settling the countdowns, the probe's run) one by one; items are points.
//   sweep_bench SWEEP.toml [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "host/fault/fault_input.h"
#include "host/library.h"
#include "host/study/probe.h"
#include "host/study/study_file.h"
#include "host/study/sweep.h"

namespace {

using namespace varnel_host;

struct fixture {
  relay_library lib;
  sweep s;
};
std::unique_ptr<fixture> data;

// Points spread over the whole grid, the same in every benchmark.
std::size_t point(std::size_t n) {
  return n * 7919 % data->s.points;
}

void BM_SweepPoint(benchmark::State &state) {
  std::size_t n = 0;
  for (auto _ : state) {
    const probe_outcome o = run_sweep_point(data->lib, data->s, point(n++));
    benchmark::DoNotOptimize(o.trip);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_GeneratePhasors(benchmark::State &state) {
  std::size_t n = 0;
  for (auto _ : state) {
    const fault_input in = point_input(data->s, sweep_point_at(data->s, point(n++)));
    const phasor_table table =
        fault_phasor_table(generate(in.system, in.fault, in.profile), data->s.source);
    benchmark::DoNotOptimize(table.values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_SettleCountdowns(benchmark::State &state) {
  for (auto _ : state) settle_countdowns(data->lib, data->s.relay);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: sweep_bench SWEEP.toml [benchmark options]\n");
    return 2;
  }
  data = std::make_unique<fixture>();
  data->lib = load_library(VARNEL_LIBRARY_PATH);
  data->s = read_sweep(load_study_file(argv[1]));
  benchmark::RegisterBenchmark("BM_SweepPoint", BM_SweepPoint);
  benchmark::RegisterBenchmark("BM_GeneratePhasors", BM_GeneratePhasors);
  benchmark::RegisterBenchmark("BM_SettleCountdowns", BM_SettleCountdowns);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
