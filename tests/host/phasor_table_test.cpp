// The phasor CSV reader on tables long enough to be read in several batches
// and parsed by several threads: every value lands in its own row and
// column, and of several bad rows the first in the file is reported.
#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/phasor_table.h"

namespace {

constexpr int kColumns = 13;
constexpr int kRows = 120000;  // about 14 MB: two batches of 8 MiB

// Distinct and exact in float: the row plus a sixteenth per column.
float value_at(int row, int column) {
  return static_cast<float>(row) + static_cast<float>(column) / 16.0f;
}

// The CSV of kRows rows, with line line_number replaced by the given text.
std::string long_csv(const std::vector<std::pair<int, std::string>> &replaced = {}) {
  std::string text = "step";
  for (int c = 1; c < kColumns; ++c) text += ",c" + std::to_string(c);
  text += "\n# a comment, then the rows\n";
  int line_number = 2;
  for (int r = 0; r < kRows; ++r) {
    ++line_number;
    bool done = false;
    for (const auto &[line, replacement] : replaced) {
      if (line == line_number) {
        text += replacement + "\n";
        done = true;
      }
    }
    if (done) continue;
    for (int c = 0; c < kColumns; ++c) {
      char number[32];
      text += c ? "," : "";
      text.append(number, std::to_chars(number, number + sizeof number, value_at(r, c)).ptr);
    }
    text += "\n";
  }
  return text;
}

TEST(PhasorTable, LongTableKeepsEveryValueInItsRowAndColumn) {
  std::istringstream in(long_csv());
  const varnel_host::phasor_table table = varnel_host::read_csv_table(in, "long.csv");
  ASSERT_EQ(table.columns.size(), static_cast<std::size_t>(kColumns));
  ASSERT_EQ(table.rows(), static_cast<std::size_t>(kRows));
  int wrong = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      if (table.at(r, c) != value_at(r, c) && wrong++ < 5) {
        ADD_FAILURE() << "row " << r << " column " << c << ": " << table.at(r, c);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PhasorTable, FirstBadRowInTheFileIsReported) {
  const std::string too_long(std::size_t{1} << 21, '1');
  struct {
    std::vector<std::pair<int, std::string>> replaced;
    std::string message;
  } cases[] = {
      // Bad rows in different batches and threads, the later one first in
      // the list.
      {{{110000, "1,2"}, {3000, "1,x,3,4,5,6,7,8,9,10,11,12,13"}},
       "long.csv:3000: column 2 (c1): 'x' is not a number"},
      {{{119000, "1,x,3,4,5,6,7,8,9,10,11,12,13"}, {70000, "1,2"}},
       "long.csv:70000: 2 fields, the header has 13"},
      {{{100000, "1,2,3,4,5,6,7,8,9,10,11,12,1e39"}},
       "long.csv:100000: column 13 (c12): 1e39 is out of the float range"},
      // A bad row before a line too long to read, and none.
      {{{90000, too_long}, {60000, "1,2"}}, "long.csv:60000: 2 fields, the header has 13"},
      {{{90000, too_long}}, "long.csv:90000: a line of more than 1048576 characters"},
      // Longer than a block of the read, so it never ends within one.
      {{{50000, std::string(std::size_t{9} << 20, '2')}},
       "long.csv:50000: a line of more than 1048576 characters"},
  };
  for (const auto &c : cases) {
    std::istringstream in(long_csv(c.replaced));
    try {
      varnel_host::read_csv_table(in, "long.csv");
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const varnel_host::host_error &e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
