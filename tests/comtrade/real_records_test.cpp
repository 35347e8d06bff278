// Records from real recorders, read from the shared folder. Expected values
// were taken from the raw bytes of each .dat independently of the reader.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shared_folder.h"
#include "host/comtrade/comtrade.h"
#include "host/comtrade/comtrade_command.h"

namespace {

using namespace varnel_host;

// Every test below passes this folder to VARNEL_SKIP_WITHOUT_SHARED before it reads from it.
const std::filesystem::path records = VARNEL_COMTRADE_DIR;

// Rows fill the members by position, so a member added or moved here means changing each row.
// Channel indices count from 0: what a row's comment calls channel 5 is index 4.
struct real_record {
  const char *file;
  // The revision the reader settles on, not the text in the file: wisp-4 says 1997 and is expected
  // as 1999.
  int revision;
  data_type type;
  std::size_t analog, status, samples;
  double rate;  // 0: times from the timestamps
  double line_frequency;
  double last_time, trigger_after_start;  // seconds
  // One analogue channel's first sample, in primary and in secondary units.
  std::size_t channel;
  double first_primary, first_secondary;
  // Status channels that are set, and one that is clear, in the first sample.
  std::vector<std::size_t> status_set;
  std::size_t status_clear;
  std::vector<const char *> warnings;  // each appears in exactly one warning
};

const std::vector<real_record> real_records = {
    // 330 kV, nrates = 0: times come from the timestamps. Channel 5 is a VT
    // secondary in volts, ratio 190740:57.8.
    {"wisp-3.cfg",
     1999,
     data_type::binary,
     24,
     64,
     1360,
     0,
     50,
     1.698295,
     0.504614,
     4,
     -1003 * 0.012207 * 190740.0 / 57.8,
     -1003 * 0.012207,
     {21, 22},
     20,
     {"phase field '_' names no phase (analog channels 9-24)"}},
    // Upper-case extensions, revision 1997, timestamps all ones, one sample
    // beyond endsamp, phase fields holding terminal numbers; b is not 0.
    {"wisp-4.CFG",
     1999,
     data_type::binary,
     6,
     16,
     2400,
     600,
     50,
     2399.0 / 600,
     0.72,
     3,
     -1865 * 3.629015e-1 + -1.306445e+1,
     (-1865 * 3.629015e-1 + -1.306445e+1) * 100 / 3000,
     {1},
     0,
     {"'1997' is not 1991, 1999 or 2013; read as 1999", "phase field '7' names no phase",
      "phase field '8' names no phase", "phase field '9' names no phase",
      "phase field '0' names no phase", "phase field '1' names no phase",
      "phase field '6' names no phase", "holds 2400 samples, one more than endsamp 2399",
      "data timestamps are missing (all ones)"}},
    // FLOAT32 at 60 Hz with nanosecond times and floating min/max.
    {"handler-Comtrade1.cfg",
     2013,
     data_type::float32,
     23,
     140,
     7200,
     1200,
     60,
     7199.0 / 1200,
     0.999935656,
     5,
     183654.921875,
     183654.921875,
     {0, 2, 4, 6, 8, 11, 13, 15},
     1,
     {}},
    {"wisp-sample_ascii.cfg",
     2013,
     data_type::ascii,
     4,
     4,
     40,
     1200,
     60,
     39.0 / 1200,
     0.0325,
     1,
     (68 * 0.1138916015625 + 0.05694580078125) * 933,
     68 * 0.1138916015625 + 0.05694580078125,
     {},
     0,
     {}},
    {"wisp-sample_bin.cfg",
     1999,
     data_type::binary,
     4,
     16,
     5,
     15360,
     60,
     4.0 / 15360,
     0.000065,
     2,
     27726 * 0.000371569,
     27726 * 0.000371569 / 120,
     {},
     15,
     {}},
};

// The tolerance is relative above 1 and absolute below it: 183654.921875 may be off by about
// 1.8e-7, anything smaller than 1 by 1e-12. Without the floor an expected 0 would allow no error
// at all.
void expect_close(double expected, double actual, const char *what) {
  EXPECT_NEAR(expected, actual, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

TEST(ComtradeRealRecords, ReadWithTheirShapeTimesAndScaledValues) {
  VARNEL_SKIP_WITHOUT_SHARED(records);
  for (const real_record &expected : real_records) {
    SCOPED_TRACE(expected.file);
    // The default options give primary values, so each record is read twice, once for each unit.
    read_options secondary;
    secondary.units = value_units::secondary;
    const comtrade_record r = read_comtrade(records / expected.file);
    const comtrade_record s = read_comtrade(records / expected.file, secondary);

    EXPECT_EQ(expected.revision, r.revision);
    EXPECT_EQ(expected.type, r.type);
    // These sizes must hold before anything below indexes the channels or takes front() and back()
    // of the times. A failed ASSERT ends the test, so later records are not looked at.
    ASSERT_EQ(expected.analog, r.analog.size());
    ASSERT_EQ(expected.status, r.status.size());
    ASSERT_EQ(expected.samples, r.times.size());
    for (const analog_channel &ch : r.analog) ASSERT_EQ(expected.samples, ch.values.size());
    for (const status_channel &ch : r.status) ASSERT_EQ(expected.samples, ch.values.size());
    EXPECT_EQ(expected.line_frequency, r.line_frequency);
    if (expected.rate == 0) {
      EXPECT_TRUE(r.rates.empty());
    } else {
      ASSERT_EQ(1u, r.rates.size());
      EXPECT_EQ(expected.rate, r.rates[0].rate);
      // The endsamp read back is the number of samples found, not always the one declared: wisp-4
      // declares 2399, holds 2400, and must come back with 2400.
      EXPECT_EQ(expected.samples, r.rates[0].endsamp);
    }
    EXPECT_EQ(0.0, r.times.front());
    expect_close(expected.last_time, r.times.back(), "last sample time");
    EXPECT_NEAR(expected.trigger_after_start, seconds_between(r.start, r.trigger), 1e-9);

    expect_close(expected.first_primary, r.analog[expected.channel].values[0], "primary");
    expect_close(expected.first_secondary, s.analog[expected.channel].values[0], "secondary");
    for (std::size_t k : expected.status_set) EXPECT_EQ(1, r.status[k].values[0]) << "status " << k;
    EXPECT_EQ(0, r.status[expected.status_clear].values[0]);

    // The count and the single hits together let no unlisted warning through, provided that no two
    // fragments of a row match the same warning.
    EXPECT_EQ(expected.warnings.size(), r.warnings.size());
    for (const char *warning : expected.warnings) {
      const auto hits =
          std::count_if(r.warnings.begin(), r.warnings.end(),
                        [&](const std::string &w) { return w.find(warning) != std::string::npos; });
      EXPECT_EQ(1, hits) << warning;
    }
  }
}

TEST(ComtradeRealRecords, KeepTheirNamesUnitsAndRatios) {
  VARNEL_SKIP_WITHOUT_SHARED(records);
  const comtrade_record r = read_comtrade(records / "wisp-3.cfg");
  EXPECT_EQ("W2D-C60-1", r.station);
  EXPECT_EQ("520", r.device);
  EXPECT_EQ("F8-VN", r.analog[7].id);
  EXPECT_EQ("N", r.analog[7].phase);
  EXPECT_EQ("V", r.analog[7].unit);
  // The ratio is kept as the file gives it, 330000:100 here and 190740:57.8 on channel 5; both
  // come to 3300, so only the fields tell them apart.
  EXPECT_EQ(330000.0, r.analog[7].primary);
  EXPECT_EQ(100.0, r.analog[7].secondary);
  EXPECT_EQ('S', r.analog[7].ps);
  EXPECT_EQ("BKR FAIL 1 TRIP OP", r.status[20].id);
  // The record has no rate table, so this is a timestamp of 1249 microseconds, with timemult 1.
  EXPECT_EQ(1249e-6, r.times[1]);
  EXPECT_NE(std::string::npos, r.header.find("samplesPerCycle=16"));

  const comtrade_record ascii = read_comtrade(records / "wisp-sample_ascii.cfg");
  EXPECT_EQ("Line123", ascii.analog[0].circuit);
  EXPECT_EQ("A", ascii.analog[0].unit);
  EXPECT_EQ("-5h30", ascii.time_code);
  EXPECT_EQ("B", ascii.tmq_code);
  EXPECT_EQ("3", ascii.leapsec);
  EXPECT_EQ(2011, ascii.start.year);
  // Day 12 and month 1 would also be valid the other way round, so these two lines catch a swapped
  // date.
  EXPECT_EQ(1, ascii.start.month);
  EXPECT_EQ(12, ascii.start.day);
  EXPECT_EQ(750110000, ascii.start.nanosecond);
}

TEST(ComtradeRealRecords, SummaryNamesWhatAnEngineerLooksFor) {
  VARNEL_SKIP_WITHOUT_SHARED(records);
  const std::string text = comtrade_summary(read_comtrade(records / "wisp-3.cfg"));
  // Fragments are matched with their column spacing, and a trailing newline pins where the line
  // ends. The duration fragment has none, so that line may go on.
  for (const char *line : {
           "station    W2D-C60-1\n",
           "revision   1999\n",
           "data       BINARY, 1360 samples, 24 analog and 64 status channels\n",
           "line       50 Hz\n",
           "rates      none (nrates = 0): times from the timestamps, timemult 1\n",
           "trigger    2012-04-06 06:42:59.895690 (0.504614 s after start)\n",
           "duration   1.698295 s",
           "F5-VA                A      V       190740:57.8 S      a=0.012207 b=0\n",
           "  - phase field '_' names no phase (analog channels 9-24)\n",
       })
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\nin:\n" << text;

  const std::string rates = comtrade_summary(read_comtrade(records / "handler-Comtrade1.cfg"));
  EXPECT_NE(std::string::npos, rates.find("rates      1200 Hz for samples 1-7200\n")) << rates;
  // A start with nanoseconds prints nine decimals, where the trigger of wisp-3 prints six.
  EXPECT_NE(std::string::npos, rates.find("start      2023-07-27 09:19:53.156666511\n")) << rates;
}

// Runs the subcommand on `args` and returns what it printed on standard
// output and on standard error, and its exit code.
struct command_result {
  std::string out, err;
  int exit_code = 0;
};

command_result run_command(std::vector<std::string> args) {
  // A new command_line for each run, so nothing parsed by an earlier run is carried over.
  command_line cl("varnel");
  add_comtrade_commands(cl);
  std::ostringstream out, err;
  std::streambuf *saved_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf *saved_err = std::cerr.rdbuf(err.rdbuf());
  command_result result;
  result.exit_code = run_command_line(cl, std::move(args));
  // Both must be restored before `out` and `err` go out of scope, or later output would go to
  // destroyed buffers; an early return added above would break this.
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  result.out = out.str(), result.err = err.str();
  return result;
}

// The subcommand prints the summary, values as recorded; it copies a record
// to another data type; it reports a broken record naming the file, exit 2.
TEST(ComtradeCommand, PrintsCopiesOrFailsNamingTheFile) {
  VARNEL_SKIP_WITHOUT_SHARED(records);
  const std::filesystem::path cfg = records / "wisp-sample_ascii.cfg";
  // The default primary units would multiply a secondary channel by its ratio, and the two
  // summaries could then differ.
  read_options recorded;
  recorded.units = value_units::recorded;
  const comtrade_record original = read_comtrade(cfg, recorded);
  const command_result summary = run_command({"comtrade", cfg.string()});
  EXPECT_EQ(0, summary.exit_code) << summary.err;
  EXPECT_EQ(comtrade_summary(original), summary.out);

  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "varnel_command";
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "copy.cfg";
  const command_result written =
      run_command({"comtrade", cfg.string(), "--write", copy.string(), "--type", "binary"});
  EXPECT_EQ(0, written.exit_code) << written.err;
  const comtrade_record read = read_comtrade(copy, recorded);
  EXPECT_EQ(data_type::binary, read.type);
  ASSERT_EQ(original.times.size(), read.times.size());
  // A binary copy stores each value as a 16-bit count, so rounding moves it by at most half a
  // step, and the step is the copy's own a.
  for (std::size_t k = 0; k < read.analog.size(); ++k)
    for (std::size_t i = 0; i < read.times.size(); ++i)
      ASSERT_NEAR(original.analog[k].values[i], read.analog[k].values[i], read.analog[k].a / 2);

  const std::filesystem::path broken = dir / "broken.cfg";
  std::ofstream(broken) << "station,device,1999\n1,1A,0D\n";
  // The empty .dat is there so that the failure comes from the .cfg and not from a missing data
  // file.
  std::ofstream(dir / "broken.dat") << "";
  const command_result failed = run_command({"comtrade", broken.string()});
  EXPECT_EQ(2, failed.exit_code);
  EXPECT_EQ("varnel: error: " + broken.string() +
                ":2: TT,##A,##D: 1A and 0D declared, but the file has 0 more lines\n",
            failed.err);
  std::filesystem::remove_all(dir);
}

}  // namespace
