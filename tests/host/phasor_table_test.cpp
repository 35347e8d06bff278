// The phasor CSV reader on tables long enough to be read in several batches
// and parsed by several threads: every value lands in its own row and
// column, and of several bad rows the first in the file is reported.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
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
    SCOPED_TRACE(c.message);
    const std::string text = long_csv(c.replaced);
    std::istringstream in(text);
    try {
      varnel_host::read_csv_table(in, "long.csv");
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const varnel_host::host_error &e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Read a block at a time, as a run that steps while it reads: the read
    // fails too, after blocks the relays would have stepped through.
    std::istringstream again(text);
    varnel_host::csv_block_reader reader(again, "long.csv");
    std::string block;
    std::vector<float> values;
    std::size_t blocks = 0;
    for (;;) {
      const auto state = reader.read(block, 32 << 10);
      ++blocks;
      if (!reader.parse(block, values)) break;
      if (state != varnel_host::csv_block_reader::state::more) {
        EXPECT_NE(state, varnel_host::csv_block_reader::state::end);
        break;
      }
    }
    EXPECT_GT(blocks, 1u);
  }
}

TEST(PhasorTable, BlocksReadInTurnHoldTheWholeTable) {
  const std::string text = long_csv();
  std::istringstream whole_in(text);
  const varnel_host::phasor_table whole = varnel_host::read_csv_table(whole_in, "long.csv");
  // Blocks shorter than a line, too: those hold no line.
  for (std::size_t bytes : {std::size_t{64}, std::size_t{32} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    std::istringstream in(text);
    varnel_host::csv_block_reader reader(in, "long.csv");
    EXPECT_EQ(reader.header().columns, whole.columns);
    EXPECT_EQ(reader.header().rows(), 0u);
    EXPECT_EQ(reader.header_lines(), 1u);
    std::string block;
    std::vector<float> values;
    varnel_host::csv_block_reader::state state;
    do {
      state = reader.read(block, bytes);
      ASSERT_TRUE(reader.parse(block, values));
    } while (state == varnel_host::csv_block_reader::state::more);
    EXPECT_EQ(state, varnel_host::csv_block_reader::state::end);
    EXPECT_EQ(reader.read(block, bytes), varnel_host::csv_block_reader::state::end);
    EXPECT_TRUE(block.empty());
    EXPECT_TRUE(values == whole.values);
  }
}

// A field whose text is the one in the row before takes its value; one that
// differs in a character, only in blanks, or that stood in another column,
// is read for itself, and a bad row after a repeated one is still reported.
TEST(PhasorTable, FieldsRepeatedFromTheRowBeforeKeepTheirOwnValues) {
  const struct {
    const char *rows;
    std::vector<float> values;
    const char *message;
  } cases[] = {
      {"0.5,0.6\n0.5,0.6\n0.6,0.5\n0.6, 0.5\n0.7,0.50\n0.7,0.51\n",
       {0.5f, 0.6f, 0.5f, 0.6f, 0.6f, 0.5f, 0.6f, 0.5f, 0.7f, 0.5f, 0.7f, 0.51f},
       nullptr},
      {"0.5,0.6\n0.55,0.65\n0.5,0.6\n", {0.5f, 0.6f, 0.55f, 0.65f, 0.5f, 0.6f}, nullptr},
      {"0,-0\n-0,0\n-0,0\n1e3,1e3\n1e4,1e3\n",
       {0, -0.0f, -0.0f, 0, -0.0f, 0, 1e3f, 1e3f, 1e4f, 1e3f},
       nullptr},
      {"0.5,0.6\n0.5,0.6\n0.5,x\n", {}, "t.csv:4: column 2 (b): 'x' is not a number"},
      {"0.5,0.6\n0.5,0.6\n0.5,0.6,0.6\n", {}, "t.csv:4: 3 fields, the header has 2"},
      {"0.5,0.6\n0.5,0.6\n0.5\n", {}, "t.csv:4: 1 fields, the header has 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rows);
    std::istringstream in(std::string("a,b\n") + c.rows);
    try {
      const varnel_host::phasor_table table = varnel_host::read_csv_table(in, "t.csv");
      ASSERT_EQ(c.message, nullptr) << "no error";
      ASSERT_EQ(table.values.size(), c.values.size());
      // Bit for bit: -0 is not 0.
      EXPECT_EQ(std::memcmp(table.values.data(), c.values.data(), c.values.size() * sizeof(float)),
                0);
    } catch (const varnel_host::host_error &e) {
      ASSERT_NE(c.message, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
