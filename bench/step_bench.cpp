// Time per Varnel_step of the library loaded by path, one step per
// benchmark iteration, so "Time" is nanoseconds per step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "bench/bench_cases.h"

namespace {

using varnel_bench::Phasors;
using varnel_bench::Relay;

// A power of two, so the index wraps with a mask.
constexpr size_t kInputs = 1024;

void step_cycle(benchmark::State &state, const std::vector<Phasors> &inputs, Relay &relay) {
  size_t t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(relay.step(inputs[t]));
    t = (t + 1) & (kInputs - 1);
  }
}

void BM_Load(benchmark::State &state) {
  const auto inputs = varnel_bench::load_sequence(kInputs);
  Relay relay;
  step_cycle(state, inputs, relay);
}
BENCHMARK(BM_Load);

void BM_EarthFaultZone1(benchmark::State &state) {
  const auto inputs = varnel_bench::fault_sequence(kInputs);
  Relay relay;
  step_cycle(state, inputs, relay);
}
BENCHMARK(BM_EarthFaultZone1);

// Many relays stepped in turn, each with its own record and host memory, as
// a simulator of a whole network does; the records no longer fit in L1.
// `order` lists the relays in the order of a round.
void step_round_robin(benchmark::State &state, std::vector<size_t> order) {
  const auto inputs = varnel_bench::load_sequence(kInputs);
  std::vector<std::unique_ptr<Relay>> relays;
  for (size_t k = 0; k < order.size(); ++k) relays.push_back(std::make_unique<Relay>());
  size_t t = 0, k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(relays[order[k]]->step(inputs[t]));
    if (++k == order.size()) {
      k = 0;
      t = (t + 1) & (kInputs - 1);
    }
  }
}

// In the order they were created.
void BM_LoadRoundRobin(benchmark::State &state) {
  std::vector<size_t> order(static_cast<size_t>(state.range(0)));
  std::iota(order.begin(), order.end(), size_t{0});
  step_round_robin(state, order);
}
BENCHMARK(BM_LoadRoundRobin)->Arg(64)->Arg(1024);

// In a fixed order unrelated to creation, as a simulator steps its relays in
// the order of its network rather than of their allocation: consecutive
// records are not neighbours in memory, so no hardware prefetcher that
// follows ascending addresses helps.
void BM_LoadRoundRobinShuffled(benchmark::State &state) {
  std::vector<size_t> order(static_cast<size_t>(state.range(0)));
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(2026));
  step_round_robin(state, order);
}
BENCHMARK(BM_LoadRoundRobinShuffled)->Arg(1024);

// block_in set: the evaluation clears the outputs and stops.
void BM_Blocked(benchmark::State &state) {
  const auto inputs = varnel_bench::load_sequence(kInputs);
  Relay relay;
  relay.inputs[0] = 1;
  step_cycle(state, inputs, relay);
}
BENCHMARK(BM_Blocked);

// The host benchmarks (varnel run on a one-million-row CSV, sweep, COMTRADE
// replay) belong beside these, in bench/host_bench.sh, run by `make bench`.

}  // namespace

BENCHMARK_MAIN();
