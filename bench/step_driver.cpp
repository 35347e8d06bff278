// Steps one benchmark case N times, for instruction counting under
// callgrind: two runs with different N give the cost of one step.
//   step_driver load|fault|blocked N
// Prints the number of steps that returned a trip.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_cases.h"

int main(int argc, char **argv) {
  const bool blocked = argc == 3 && std::strcmp(argv[1], "blocked") == 0;
  if (argc != 3 ||
      (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "fault") != 0 && !blocked)) {
    std::fprintf(stderr, "usage: %s load|fault|blocked STEPS\n", argv[0]);
    return 2;
  }
  const long n = std::atol(argv[2]);
  const bool fault = std::strcmp(argv[1], "fault") == 0;
  // The same inputs and setup work for every N; only the steps differ.
  const auto inputs =
      fault ? varnel_bench::fault_sequence(1024) : varnel_bench::load_sequence(1024);
  varnel_bench::Relay relay;
  if (blocked) relay.inputs[0] = 1;  // block_in: the evaluation stops at once
  long trips = 0;
  for (long t = 0; t < n; ++t) trips += relay.step(inputs[t % inputs.size()]);
  std::printf("%ld\n", trips);
  return 0;
}
