// The results CSV of a run long enough to be formatted in several parts:
// every row in step order, the relays in turn within a step, each row
// carrying its own step's values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/results_stream.h"
#include "host/summary.h"

namespace {

namespace fs = std::filesystem;

// Three relays stepping through steps steps, each step's values its own.
void fill_run(varnel_host::scenario &s, varnel_host::run_result &result, std::size_t steps) {
  const char *names[3] = {"a", "bb", "c"};
  s.step_seconds = 0.001;
  s.relays.resize(3);
  result.steps = steps;
  result.relays.resize(3);
  for (std::size_t k = 0; k < 3; ++k) {
    s.relays[k].name = names[k];
    for (std::size_t n = 0; n < steps; ++n) {
      result.relays[k].trip.push_back((n + k) % 3 == 0);
      result.relays[k].outputs.push_back(uint64_t{1} << ((n + k) % VARNEL_OUTPUTS));
      const float v = static_cast<float>(n) + static_cast<float>(k) / 4.0f;
      result.relays[k].analog.push_back({v, -v, 0, 0, 0, v});
    }
  }
}

std::string file_text(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ResultsCsv, LongRunKeepsStepOrderAndEachRowsValues) {
  constexpr std::size_t kSteps = 150001;  // not a whole number of parts
  const char *names[3] = {"a", "bb", "c"};
  varnel_host::scenario s;
  varnel_host::run_result result;
  fill_run(s, result, kSteps);
  std::ostringstream out;
  varnel_host::write_results_csv(out, s, result);
  std::istringstream in(out.str());
  std::string line;
  std::getline(in, line);  // header
  std::size_t rows = 0, wrong = 0;
  for (; std::getline(in, line); ++rows) {
    const std::size_t n = rows / 3, k = rows % 3;
    // step, time, relay, trip, 36 outputs, 6 analogue values
    std::string expected = std::to_string(n + 1) + ",";
    const std::size_t time_end = line.find(',', expected.size());
    std::string rest = line.substr(0, expected.size()) + line.substr(time_end);
    expected += std::string(",") + names[k] + ((n + k) % 3 == 0 ? ",1" : ",0");
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      expected += (n + k) % VARNEL_OUTPUTS == static_cast<std::size_t>(i) ? ",1" : ",0";
    }
    const float v = static_cast<float>(n) + static_cast<float>(k) / 4.0f;
    for (float a : {v, -v, 0.0f, 0.0f, 0.0f, v}) {
      char number[32];
      expected += ',';
      expected.append(number, std::to_chars(number, number + sizeof number, a).ptr);
    }
    if (rest != expected && wrong++ < 5) {
      ADD_FAILURE() << "row " << rows << ": " << line << "\nexpected (without time) " << expected;
    }
  }
  EXPECT_EQ(rows, 3 * kSteps);
  EXPECT_EQ(wrong, 0u);
}

// Written while the run steps, in steps handed over unevenly and with the
// inception columns, the file holds the bytes written after the run; a
// stream dropped before its commit, or whose file cannot be written, leaves
// no file behind.
TEST(ResultsCsv, StreamedWhileSteppingMatchesTheCsvWrittenAfterTheRun) {
  constexpr std::size_t kSteps = 30001;
  varnel_host::scenario s;
  varnel_host::run_result result;
  fill_run(s, result, kSteps);
  auto input = std::make_shared<varnel_host::phasor_table>();
  input->inception_step = 1000;
  s.relays.front().input = input;
  std::ostringstream after;
  varnel_host::write_results_csv(after, s, result);

  const fs::path folder =
      fs::temp_directory_path() / ("results_stream_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "results.csv";
  ASSERT_TRUE(varnel_host::results_can_stream(file, s));
  {
    varnel_host::results_csv_stream stream(file, s);
    for (std::size_t done :
         {std::size_t{1}, std::size_t{4096}, std::size_t{4097}, std::size_t{20000}, kSteps}) {
      stream.add(result, done);
    }
    stream.commit();
  }
  EXPECT_TRUE(file_text(file) == after.str()) << "the streamed CSV differs";
  fs::remove(file);

  {
    varnel_host::results_csv_stream stream(file, s);
    stream.add(result, 5000);
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "a dropped stream left a file";

  const fs::path nowhere = folder / "no folder" / "results.csv";
  try {
    varnel_host::results_csv_stream stream(nowhere, s);
    stream.add(result, kSteps);
    stream.commit();
    ADD_FAILURE() << "the commit succeeded";
  } catch (const varnel_host::host_error &e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot write " + nowhere.string(), 0), 0u) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

// The time columns are printf's %.9g of the step's time, however the step
// and its count fall: short decimals, long ones, exponents; and analogue
// values that repeat, or change only in bits that compare equal, are each
// row's own.
TEST(ResultsCsv, TimesAreNineDigitsAndRepeatedValuesEachRowsOwn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Consecutive values: equal, equal but of the other sign, NaN twice,
  // the smallest subnormal, the value after one.
  const float analog[] = {0.0f, 0.0f,   -0.0f,  0.0f, nan,  nan,        -nan, inf,
                          -inf, 1e-45f, 1e-45f, 1.5f, 1.5f, 1.5000001f, 1.5f, 0.1f};
  constexpr std::size_t kSteps = sizeof analog / sizeof analog[0];
  const struct {
    double step_seconds;
    std::size_t first;  // the run's step before these rows
  } cases[] = {
      {0.001, 0}, {0.001, 999990},    {0.1, 0},           {1.0 / 3.0, 0},  {1e-7, 0},
      {1e-5, 5},  {0.25, 3999999995}, {123.456, 8100000}, {5e-4, 1999990}, {0.001, 99999999990},
      {1e300, 0}, {1e306, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(fmt::format("step {} from {}", c.step_seconds, c.first));
    varnel_host::scenario s;
    s.step_seconds = c.step_seconds;
    auto input = std::make_shared<varnel_host::phasor_table>();
    input->inception_step = 3;
    s.relays.resize(2);
    s.relays[0].name = "a";
    s.relays[1].name = "b";
    s.relays.front().input = input;
    std::vector<varnel_host::relay_trace> traces(2);
    for (std::size_t k = 0; k < 2; ++k) {
      for (std::size_t n = 0; n < kSteps; ++n) {
        traces[k].trip.push_back(0);
        traces[k].outputs.push_back(0);
        const float v = analog[(n + k) % kSteps];
        traces[k].analog.push_back({v, v, -v, 0.0f, v, analog[n]});
      }
    }
    fmt::memory_buffer text;
    varnel_host::format_results_csv_rows(text, s, traces.data(), 0, kSteps, c.first);
    std::istringstream in(std::string(text.data(), text.size()));
    std::string line;
    for (std::size_t row = 0; std::getline(in, line); ++row) {
      const std::size_t n = c.first + row / 2, k = row % 2;
      const double t = static_cast<double>(n) * c.step_seconds;
      const long long after = static_cast<long long>(n + 1) - 3;
      std::string expected = fmt::format("{},{:.9g},{},0", n + 1, t, s.relays[k].name);
      for (int i = 0; i < VARNEL_OUTPUTS; ++i) expected += ",0";
      const float v = analog[(row / 2 + k) % kSteps];
      for (float a : {v, v, -v, 0.0f, v, analog[row / 2]}) {
        char number[32];
        expected += ',';
        expected.append(number, std::to_chars(number, number + sizeof number, a).ptr);
      }
      expected +=
          fmt::format(",{},{:.9g}", after, static_cast<double>(after) * c.step_seconds * 1e3);
      ASSERT_EQ(line, expected) << "row " << row;
    }
  }
}

}  // namespace
