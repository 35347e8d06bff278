// The parts of `varnel run` on a phasor CSV, timed one by one with the host's
// own functions: reading the CSV into the phasor table, stepping the relays
// (with and without the host's trace), formatting the results CSV.
//   host_bench SCENARIO.toml [benchmark options]
// The scenario's input must be a CSV file; items per second are steps.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "host/library.h"
#include "host/phasor_table.h"
#include "host/results_stream.h"
#include "host/run.h"
#include "host/scenario.h"
#include "host/summary.h"

namespace {

using namespace varnel_host;

// Counts what is written and keeps none of it: the formatting without the
// file system.
struct counting_buffer : std::streambuf {
  std::size_t bytes = 0;
  std::streamsize xsputn(const char *, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++bytes;
    return traits_type::not_eof(c);
  }
};

struct fixture {
  relay_library lib;
  scenario s;
  std::string csv;  // the input file of the first relay
  run_result result;
};
std::unique_ptr<fixture> data;

void BM_ParseCsv(benchmark::State &state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    const phasor_table table = read_csv_table(data->csv);
    rows = table.rows();
    benchmark::DoNotOptimize(table.values.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
}

// run_scenario as `varnel run` calls it: the inputs picked from the table,
// each step's trip, outputs and analogue values kept.
void BM_RunScenario(benchmark::State &state) {
  for (auto _ : state) {
    const run_result result = run_scenario(data->lib, data->s);
    benchmark::DoNotOptimize(result.relays.data());
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * data->result.steps * data->s.relays.size()));
}

// Varnel_step alone over the same rows, one relay, nothing kept: the
// library's share of the run.
void BM_StepOnly(benchmark::State &state) {
  const relay_definition &def = data->s.relays.front();
  const phasor_table &in = *def.input;
  int cols[12];
  for (int c = 0; c < 12; ++c) cols[c] = in.column(phasor_columns[c]);
  for (auto _ : state) {
    connected_relay relay(data->lib, def);
    int32_t trips = 0;
    for (std::size_t row = 0; row < in.rows(); ++row) {
      float v_re[3], v_im[3], i_re[3], i_im[3];
      for (int p = 0; p < 3; ++p) {
        v_re[p] = in.at(row, cols[2 * p]);
        v_im[p] = in.at(row, cols[2 * p + 1]);
        i_re[p] = in.at(row, cols[6 + 2 * p]);
        i_im[p] = in.at(row, cols[6 + 2 * p + 1]);
      }
      trips += data->lib.step(relay.record, v_re, v_im, i_re, i_im);
    }
    benchmark::DoNotOptimize(trips);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.rows()));
}

void BM_FormatResults(benchmark::State &state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    counting_buffer buffer;
    std::ostream out(&buffer);
    write_results_csv(out, data->s, data->result);
    bytes = buffer.bytes;
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * data->result.steps * data->s.relays.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A whole `varnel run --out` without the summary: the scenario and its CSV
// read, the relays stepped, the results CSV written to a file beside the
// scenario, first one after the other (the results formatted after the
// run), then with the results formatted and written while the relays step.
std::filesystem::path scenario_file;

void BM_EndToEndAfterTheRun(benchmark::State &state) {
  const std::filesystem::path out = scenario_file.parent_path() / "host_bench_results.csv";
  for (auto _ : state) {
    const scenario s = load_scenario(scenario_file);
    const run_result result = run_scenario(data->lib, s);
    write_file_atomically(out, [&](std::ostream &o) { write_results_csv(o, s, result); });
    std::filesystem::remove(out);
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * data->result.steps * data->s.relays.size()));
}

void BM_EndToEndWhileStepping(benchmark::State &state) {
  const std::filesystem::path out = scenario_file.parent_path() / "host_bench_results.csv";
  for (auto _ : state) {
    const scenario s = load_scenario(scenario_file);
    results_csv_stream stream(out, s);
    const run_result result = run_scenario(
        data->lib, s, {}, [&](const run_result &r, std::size_t done) { stream.add(r, done); });
    stream.commit();
    benchmark::DoNotOptimize(result.relays.data());
    std::filesystem::remove(out);
  }
  state.SetItemsProcessed(
      static_cast<int64_t>(state.iterations() * data->result.steps * data->s.relays.size()));
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_bench SCENARIO.toml [benchmark options]\n");
    return 2;
  }
  data = std::make_unique<fixture>();
  data->lib = load_library(VARNEL_LIBRARY_PATH);
  scenario_file = argv[1];
  data->s = load_scenario(argv[1]);
  data->csv = data->s.relays.front().input->source;
  data->result = run_scenario(data->lib, data->s);
  // Each iteration is a whole run of about a second: a few are enough.
  for (auto [name, fn] :
       {std::pair{"BM_ParseCsv", BM_ParseCsv}, std::pair{"BM_RunScenario", BM_RunScenario},
        std::pair{"BM_StepOnly", BM_StepOnly}, std::pair{"BM_FormatResults", BM_FormatResults},
        std::pair{"BM_EndToEndAfterTheRun", BM_EndToEndAfterTheRun},
        std::pair{"BM_EndToEndWhileStepping", BM_EndToEndWhileStepping},
        std::pair{"BM_EndToEndAfterTheRun", BM_EndToEndAfterTheRun},
        std::pair{"BM_EndToEndWhileStepping", BM_EndToEndWhileStepping}}) {
    benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(3);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
