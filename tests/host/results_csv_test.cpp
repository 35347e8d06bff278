// The results CSV of a run long enough to be formatted in several parts:
// every row in step order, the relays in turn within a step, each row
// carrying its own step's values.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>

#include "host/summary.h"

namespace {

TEST(ResultsCsv, LongRunKeepsStepOrderAndEachRowsValues) {
  constexpr std::size_t kSteps = 150001;  // not a whole number of parts
  varnel_host::scenario s;
  s.step_seconds = 0.001;
  s.relays.resize(3);
  const char *names[3] = {"a", "bb", "c"};
  varnel_host::run_result result;
  result.steps = kSteps;
  result.relays.resize(3);
  for (std::size_t k = 0; k < 3; ++k) {
    s.relays[k].name = names[k];
    for (std::size_t n = 0; n < kSteps; ++n) {
      result.relays[k].trip.push_back((n + k) % 3 == 0);
      result.relays[k].outputs.push_back(uint64_t{1} << ((n + k) % VARNEL_OUTPUTS));
      const float v = static_cast<float>(n) + static_cast<float>(k) / 4.0f;
      result.relays[k].analog.push_back({v, -v, 0, 0, 0, v});
    }
  }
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

}  // namespace
