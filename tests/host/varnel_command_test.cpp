// The varnel command end to end: the built program runs scenario files
// against the built relay library; its CSV is held against a reference host
// that drives the same library directly, step by step.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include <varnel/field_table.h>
#include <varnel/instance.h>
#include "tests/library_loader.h"
#include "host/fault/fault_generator.h"
#include "host/fault/fault_toml.h"
#include "tests/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using varnel_test::outcome;
using varnel_test::read_text;
using varnel_test::write_text;

// A fresh folder per test; varnel runs inside it.
class VarnelCommand : public varnel_test::CommandFolder {};

// The whole text must be one number: from_chars has to succeed and stop at the last character, so
// "1.5x" and an empty field both record a failure. The failure is not fatal, and the function then
// returns what was parsed so far, or 0 if nothing was. from_chars goes from decimal to float in
// one rounding and ignores the locale; the rounding test further down relies on that when it uses
// this function as its yardstick.
float to_float(const std::string &text) {
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << "not a float: " << text;
  return v;
}

// Floats are compared through their bits, because == would call 0.0 and -0.0 equal and a NaN
// different from itself. Copying the bytes with memcpy is the defined way to read a float's
// representation.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Cuts a line at the separator and trims spaces, but not tabs, from both ends of a field: "1, 2"
// gives "1" and "2". An empty field in the middle is kept as "", while one after a last separator
// is lost, since getline finds nothing more to read: "1," gives one field. The callers use it for
// CSV lines, for TOML lists once their brackets are gone, and with '=' for key and value.
std::vector<std::string> split(const std::string &line, char sep = ',') {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string field;
  while (std::getline(s, field, sep)) {
    // For a field of spaces, or an empty one, both searches return npos. The test on the next line
    // has to come before substr, which throws when asked to start at npos.
    const auto a = field.find_first_not_of(' '), b = field.find_last_not_of(' ');
    fields.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
  }
  return fields;
}

// A CSV as header and rows, comments and blank lines skipped.
struct csv {
  // Filled by read_csv. The rows are not checked against the header's width, so code that indexes
  // a row by a header position has to check the row's size itself, as expect_same_results does.
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // An unknown name records a failure and yields column 0, so a caller that goes straight on to
  // index a non-empty row stays inside it. The test then reports the missing column instead of
  // crashing.
  int col(const std::string &name) const {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

csv read_csv(const fs::path &file) {
  csv c;
  std::stringstream s(read_text(file));
  std::string line;
  while (std::getline(s, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first line that is neither empty nor a comment becomes the header and the later ones
    // become rows. Testing for an empty header works as the switch because split returns at least
    // one field for a line that has characters in it.
    if (c.header.empty()) {
      c.header = split(line);
    } else {
      c.rows.push_back(split(line));
    }
  }
  return c;
}

// --- The reference host: the library driven directly. ----------------------

const varnel_test::Library &library() {
  // The library is loaded on the first call and shared by the tests of this process that need a
  // reference. Without it there is nothing to compare with, and a failure recorded here could not
  // stop the callers from stepping a relay that does not exist, so the process is aborted once the
  // loader's message has been recorded.
  static varnel_test::Library lib = [] {
    varnel_test::Library l;
    std::string error;
    if (!l.load(VARNEL_LIBRARY_PATH, &error)) {
      ADD_FAILURE() << error;
      std::abort();
    }
    return l;
  }();
  return lib;
}

// One relay for reference_run to build. The first four values are handed to the library's creation
// function. The write lists are raw stores into the finished record at byte offsets, so they
// replace whatever creation put there, and nothing derived from the old value is worked out again.
struct reference_relay {
  double reach_r, reach_x, angle_deg;
  int32_t mode;
  std::vector<std::pair<uint32_t, float>> f32_writes;  // record offset, value
  // Each bit input follows the input column of its own name where there is one.
  bool follow_bit_columns;
  // The empty default lets the brace lists in the tests stop after follow_bit_columns; the bit
  // column test is the one that fills it in.
  std::vector<std::pair<uint32_t, uint8_t>> u8_writes = {};
};

// The settings of the example relays, written out here by record offset.
std::vector<std::pair<uint32_t, float>> example_settings() {
  // These values have to agree with the [relay.settings] of the scenarios they stand beside, since
  // a difference would show up as a mismatch of results and not as a wrong setting. The list is
  // returned by value, so a test can append further writes to its own copy, as the three relay
  // test does.
  return {
      {offsetof(Varnel_instance, k0_a_re), 0.6f},    {offsetof(Varnel_instance, k0_a_im), 0.1f},
      {offsetof(Varnel_instance, k0_b_re), 0.55f},   {offsetof(Varnel_instance, k0_b_im), 0.05f},
      {offsetof(Varnel_instance, ef_i0_min), 0.05f}, {offsetof(Varnel_instance, ef_i0_ratio), 0.1f},
      {offsetof(Varnel_instance, ef_v0_min), 0.01f}};
}

// What one relay gave out in one step, copied out of the memory its record points to. The outputs
// are kept as the raw bytes the library wrote, and the comparison looks at their lowest bit; the
// analogue values follow the order of the CSV columns from L1E_re to L12_im.
struct reference_step {
  int trip;
  uint8_t outputs[36];
  float analog[6];
};

// Steps the relays one after the other in every row of the input CSV.
std::vector<std::vector<reference_step>> reference_run(const fs::path &input,
                                                       const std::vector<reference_relay> &wanted) {
  const varnel_test::Library &lib = library();
  // The input is read with this file's own CSV reader and to_float, not with the host's. An error
  // in how varnel reads its input therefore shows as a difference in the results instead of
  // appearing on both sides.
  const csv in = read_csv(input);
  // The host side of one relay's connections. The record holds pointers to these members: the
  // library finds its bit inputs here and leaves its outputs here, so the memory has to stay in
  // place for as long as the relay is stepped.
  struct memory {
    uint8_t outputs[36] = {};
    uint8_t block = 0, long_timing = 0, bypass = 0, output_block = 0;
    float parallel[2] = {0, 0};
    float analog[6] = {};
  };
  // Sized once, before the first address is taken, and not resized afterwards. Growing the vector
  // while the relays are being created would move its elements and leave the records made so far
  // pointing at freed memory.
  std::vector<memory> mem(wanted.size());
  std::vector<Varnel_instance *> relays;
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    // Creation comes first, then the connections, then the writes. The writes have to follow
    // creation because they are meant to override values it has set, such as the reach entries in
    // zone_settings.
    Varnel_instance *r =
        lib.init(wanted[k].reach_r, wanted[k].reach_x, wanted[k].angle_deg, wanted[k].mode);
    for (int i = 0; i < 36; ++i) r->result_out[i] = {&mem[k].outputs[i], 1, {}};
    r->block_in = {&mem[k].block, 1, {}};
    r->long_timing_in = {&mem[k].long_timing, 1, {}};
    r->result_bypass_in = {&mem[k].bypass, 1, {}};
    r->output_block_in = {&mem[k].output_block, 1, {}};
    r->parallel_i0_re_ref = &mem[k].parallel[0];
    r->parallel_i0_im_ref = &mem[k].parallel[1];
    for (int i = 0; i < 6; ++i) r->analog_out[i] = &mem[k].analog[i];
    for (const auto &[offset, value] : wanted[k].f32_writes) {
      // The offset counts bytes from the start of the record, hence the cast to char. memcpy
      // stores the float without needing a pointer of the field's own type.
      std::memcpy(reinterpret_cast<char *>(r) + offset, &value, sizeof value);
    }
    for (const auto &[offset, value] : wanted[k].u8_writes) {
      reinterpret_cast<uint8_t *>(r)[offset] = value;
    }
    relays.push_back(r);
  }
  // The twelve names are looked up in the header for each row, so the order of the columns in the
  // input does not matter and a step column is passed over. That lets the same function read the
  // example files, the CSV of `varnel fault` and the texts built in the tests.
  const char *names[12] = {"v1_re", "v1_im", "v2_re", "v2_im", "v3_re", "v3_im",
                           "i1_re", "i1_im", "i2_re", "i2_im", "i3_re", "i3_im"};
  std::vector<std::vector<reference_step>> steps(wanted.size());
  for (const auto &row : in.rows) {
    float x[12];
    for (int c = 0; c < 12; ++c) x[c] = to_float(row[in.col(names[c])]);
    // The columns alternate real and imaginary parts phase by phase, while the step function takes
    // separate arrays of three. The even positions are therefore the real parts and the odd ones
    // the imaginary parts: x[2] and x[3] are phase 2 of the voltage, x[8] and x[9] phase 2 of the
    // current.
    const float v_re[3] = {x[0], x[2], x[4]}, v_im[3] = {x[1], x[3], x[5]};
    const float i_re[3] = {x[6], x[8], x[10]}, i_im[3] = {x[7], x[9], x[11]};
    for (std::size_t k = 0; k < wanted.size(); ++k) {
      // Gives the bit for one input in this row: 0 if the relay does not follow the columns or the
      // input has no column of that name, otherwise whether the field reads exactly "1". The check
      // against end() has to stand before the row is indexed, because for a missing column the
      // position would lie past the last field.
      const auto bit = [&](const char *name) -> uint8_t {
        if (!wanted[k].follow_bit_columns) return 0;
        const auto at = std::find(in.header.begin(), in.header.end(), name);
        return at != in.header.end() &&
               row[static_cast<std::size_t>(at - in.header.begin())] == "1";
      };
      // The four bits are set before the step because they are not arguments of it: the record
      // points at these bytes. They are set anew in each row, so a bit that was 1 in the last row
      // does not linger.
      mem[k].block = bit("block");
      mem[k].long_timing = bit("long_timing");
      mem[k].bypass = bit("bypass");
      mem[k].output_block = bit("output_block");
      reference_step s;
      s.trip = lib.step(relays[k], v_re, v_im, i_re, i_im);
      // The results are copied out at once, since the next step of this relay uses the same
      // memory. The copies also make the returned steps independent of mem and of the records,
      // which are gone when the function returns.
      std::memcpy(s.outputs, mem[k].outputs, 36);
      std::memcpy(s.analog, mem[k].analog, sizeof s.analog);
      steps[k].push_back(s);
    }
  }
  for (Varnel_instance *r : relays) lib.cleanup(r);
  return steps;
}

// Every row of varnel's CSV equals the reference's, to the bit.
void expect_same_results(const csv &out, const std::vector<std::string> &relay_names,
                         const std::vector<std::vector<reference_step>> &ref) {
  // Varnel's CSV interleaves the relays within a step, while ref holds one list of steps for each
  // relay. The product of the two sizes is therefore the number of rows expected. There has to be
  // at least one relay, as ref[0] is read here, and relay_names has to follow the same order as
  // ref.
  ASSERT_EQ(out.rows.size(), ref.size() * ref[0].size());
  // Looking up the first name of each group is enough because the 36 outputs and the six analogue
  // values stand in adjacent columns. The full header is checked by the earth fault example.
  const int first_output = out.col("z0_L1E"), first_analog = out.col("L1E_re");
  for (std::size_t n = 0; n < ref[0].size(); ++n) {
    for (std::size_t k = 0; k < ref.size(); ++k) {
      // With three relays, step 20 (n = 19) of the second relay (k = 1) is row 19 * 3 + 1 = 58,
      // counted from 0.
      const auto &row = out.rows[n * ref.size() + k];
      const reference_step &s = ref[k][n];
      SCOPED_TRACE("step " + std::to_string(n + 1) + " relay " + relay_names[k]);
      // A short row ends the comparison here, before the lookups below would read past its end.
      // ASSERT leaves this helper alone, so the calling test carries on after it.
      ASSERT_EQ(row.size(), out.header.size());
      EXPECT_EQ(row[out.col("step")], std::to_string(n + 1));
      EXPECT_EQ(row[out.col("relay")], relay_names[k]);
      EXPECT_EQ(row[out.col("trip")], std::to_string(s.trip));
      for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(row[first_output + i], s.outputs[i] & 1 ? "1" : "0")
            << out.header[first_output + i];
      }
      for (int i = 0; i < 6; ++i) {
        // The printed text is read back to a float and compared by its bits. The CSV has to print
        // enough digits to identify the float, and it has to keep the sign of a zero.
        EXPECT_EQ(bits_of(to_float(row[first_analog + i])), bits_of(s.analog[i]))
            << out.header[first_analog + i] << " = " << row[first_analog + i];
      }
    }
  }
}

// --- The example scenarios. -------------------------------------------------

TEST_F(VarnelCommand, EarthFaultExampleMatchesTheReferenceHost) {
  // The command runs inside the test's own folder, so the relative results.csv ends up under dir,
  // while the scenario is named by the examples' path joined into the literal at compile time.
  const outcome o = varnel("run " EXAMPLES_DIR "/earth_fault.toml --out results.csv");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const csv out = read_csv(dir / "results.csv");

  // Column names: zone and the loop each output measures, then the loops of
  // the analogue outputs.
  std::vector<std::string> expected = {"step", "time", "relay", "trip"};
  // Zones 0 and 1 use the first set of earth loop names and zones 2 to 5 the set ending in EB, so
  // z1_L1E is followed two zones later by z3_L1EB. Six zones of three earth and three phase loops
  // make 36 outputs, and with the four leading and six analogue columns the header has 46 names.
  const char *earth_a[3] = {"L1E", "L2E", "L3E"}, *earth_b[3] = {"L1EB", "L2EB", "L3EB"};
  const char *phase[3] = {"L12", "L23", "L31"};
  for (int z = 0; z < 6; ++z) {
    for (int p = 0; p < 3; ++p)
      expected.push_back("z" + std::to_string(z) + "_" + (z < 2 ? earth_a : earth_b)[p]);
    for (int p = 0; p < 3; ++p) expected.push_back("z" + std::to_string(z) + "_" + phase[p]);
  }
  for (const char *a : {"L1E_re", "L1E_im", "L2E_re", "L2E_im", "L12_re", "L12_im"})
    expected.push_back(a);
  EXPECT_EQ(out.header, expected);
  ASSERT_EQ(out.rows.size(), 40u);
  // The time of a row is that of its step counted from 0: step 1 lies at 0 and step 20 at 19 *
  // 0.001 = 0.019 s. The summary's "19 ms" for a trip at step 20 is the same count, and its 0.95
  // cycles make a cycle 20 ms.
  EXPECT_EQ(out.rows[0][1], "0");
  EXPECT_EQ(out.rows[19][1], "0.019");

  expect_same_results(out, {"feeder_a"},
                      reference_run(EXAMPLES_DIR "/earth_fault.csv",
                                    {{0.2, 0.3, 75.0, 0, example_settings(), false}}));

  EXPECT_NE(
      o.out.find("relay feeder_a: TRIP at step 20 (19 ms, 0.95 cycles), trip held in 11 steps"),
      std::string::npos)
      << o.out;
  // The zone-1 line: first step 20, held 11 steps, one operation.
  const auto line_start = o.out.find("  z1_L1E ");
  ASSERT_NE(line_start, std::string::npos) << o.out;
  // The checks below look at this one line cut out of the summary. Searching the whole output
  // could find the same numbers in the line of another output or in the relay's trip line.
  const std::string line = o.out.substr(line_start, o.out.find('\n', line_start) - line_start);
  EXPECT_NE(line.find(" 20  19 ms, 0.95 cycles"), std::string::npos) << line;
  EXPECT_NE(line.find("11 (11 ms)"), std::string::npos) << line;
  // An output that did not operate gets no line in the summary, so the name of a healthy phase's
  // loop must not turn up anywhere in the text.
  EXPECT_EQ(o.out.find("z1_L2E"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("expectations: all held"), std::string::npos) << o.out;
}

TEST_F(VarnelCommand, ThreeRelaysAreSteppedInTurnWithTheirOwnSettingsAndInputs) {
  const outcome o = varnel("run " EXAMPLES_DIR "/three_relays.toml --out results.csv");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The second relay differs from the first in the first two entries of zone 1, which belong to
  // its earth half, as the settings test shows by indexing that half from 0. With these smaller
  // values it does not trip on the fault that trips its neighbour, so a setting that reached the
  // wrong relay would be noticed.
  std::vector<std::pair<uint32_t, float>> short_reach = example_settings();
  short_reach.push_back({offsetof(Varnel_instance, zone_settings[1][0]), 0.03f});
  short_reach.push_back({offsetof(Varnel_instance, zone_settings[1][1]), 0.02f});
  // The third relay is the one that follows the bit columns, so the same input file must leave the
  // first two untouched. Its trip comes at step 24 instead of 20, which shows that the column had
  // an effect.
  expect_same_results(read_csv(dir / "results.csv"), {"as_set", "short_reach", "blocked"},
                      reference_run(EXAMPLES_DIR "/blocked_fault.csv",
                                    {{0.2, 0.3, 75.0, 0, example_settings(), false},
                                     {0.2, 0.3, 75.0, 0, short_reach, false},
                                     {0.2, 0.3, 75.0, 0, example_settings(), true}}));
  for (const char *text : {"relay as_set: TRIP at step 20", "relay short_reach: no trip",
                           "relay blocked: TRIP at step 24", "expectations: all held"}) {
    EXPECT_NE(o.out.find(text), std::string::npos) << text << "\n" << o.out;
  }
}

// One row of the demo's table per fault: trip step and zone 1 loops.
TEST_F(VarnelCommand, DemoTableShowsWhatTheRelayDidForEachFault) {
  const outcome o = varnel("demo --out demo.csv");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The expected cells of one line of the demo's table. A trip at step 18 is fault step 8, so the
  // fault in these rows starts at step 11; the number in brackets after the zone is again a step
  // of the run.
  struct row {
    const char *fault, *trip, *zone1, *first_zone;
  };
  const row rows[] = {
      // Zones 1 and 2 directional: their timers count 5 steps, and the
      // sector flag that releases them is set in the 8th.
      {"L1E at 50 %", "step 18 (fault step 8)", "L1E", "z1 (18)"},
      {"L23 at 70 %", "step 18 (fault step 8)", "L23", "z1 (18)"},
      {"L1E at 95 %", "no trip", "-", "z2 (18)"},
      {"L1E at 30 % through 0.05 pu", "no trip", "-", "z2 (18)"},
      // From step 41; only the non-directional zones 3 to 5 see it.
      {"L12 20 % behind the relay", "no trip", "-", "z3 (50)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.fault);
    // The two spaces after the label are the gap before the next column, so the match is a
    // complete label and not the start of a longer one, such as the "L1E at 30 % through" kind.
    const auto start = o.out.find(std::string(r.fault) + "  ");
    ASSERT_NE(start, std::string::npos) << o.out;
    const std::string line = o.out.substr(start, o.out.find('\n', start) - start);
    // Cells are searched for with the gap on both sides, so that "-" or "L1E" has to fill its cell
    // and cannot match inside the label. The first zone is checked without a gap after it, so it
    // may be the last thing on the line.
    EXPECT_NE(line.find(std::string("  ") + r.trip + "  "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("  ") + r.zone1 + "  "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("  ") + r.first_zone), std::string::npos) << line;
  }
  EXPECT_NE(o.out.find("expectations: all held"), std::string::npos) << o.out;
  // Five relays of 80 steps.
  EXPECT_EQ(read_csv(dir / "demo.csv").rows.size(), 400u);
}

// --report on run and demo writes the page and says where; a run that
// cannot start leaves none.
TEST_F(VarnelCommand, ReportOptionWritesTheHtmlPage) {
  const std::pair<std::string, std::string> cases[] = {
      {"run " EXAMPLES_DIR "/earth_fault.toml --report r.html", "\"name\":\"feeder_a\""},
      {"demo --report r.html", "\"name\":\"L12_20_reverse\""},
  };
  for (const auto &[args, relay] : cases) {
    SCOPED_TRACE(args);
    // Both cases write r.html. Without removing it, the second case could pass on the page the
    // first one left.
    fs::remove(dir / "r.html");
    const outcome o = varnel(args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("report written to r.html"), std::string::npos) << o.out;
    const std::string html = read_text(dir / "r.html");
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u);
    EXPECT_NE(html.find(relay), std::string::npos);
  }
  // This relay lacks its creation arguments and the scenario has no input, so the run cannot
  // start. Exit code 2 stands for that, as against 1 for a run whose expectations were missed.
  write_text(dir / "s.toml", "[[relay]]\nname = 'r'\n");
  EXPECT_EQ(varnel("run s.toml --report bad.html").status, 2);
  EXPECT_FALSE(fs::exists(dir / "bad.html"));
}

// A run on a CSV input reads and steps in batches at once; one that needs
// the record after each step (--dump-record) reads the whole input first.
// Both write the same bytes and print the same, over many batches, two
// relays, a bit column and a warning; with a scheme the results are written
// after the run.
TEST_F(VarnelCommand, CsvRunReadWhileItStepsWritesWhatThePlainRunWrites) {
  // The input is long enough to take many batches: 12000 rows, which give 24000 result rows for
  // two relays. The faults come back every 250 rows, so relay state has to carry over wherever one
  // batch ends and the next begins.
  std::string text =
      "step,v1_re,v1_im,v2_re,v2_im,v3_re,v3_im,i1_re,i1_im,i2_re,i2_im,i3_re,i3_im,block\n";
  for (int n = 1; n <= 12000; ++n) {
    // Load, with a phase 1 earth fault in 60 of every 250 rows, the relays
    // blocked in some of them.
    const bool fault = n % 250 >= 100 && n % 250 < 160;
    // Scales the healthy phase 1 voltage from 1.000 up to 1.006 in a cycle of seven rows.
    // Neighbouring load rows are thus not identical, and a row that was skipped, repeated or
    // swapped between batches can change the analogue outputs.
    const double wobble = 1.0 + 1e-3 * (n % 7);
    text += std::to_string(n) + (fault ? ",0.1,0.0" : "," + std::to_string(wobble) + ",0") +
            ",-0.5,-0.8660254,-0.5,0.8660254" + (fault ? ",1.368,-3.759" : ",0.5,0") +
            ",-0.25,-0.4330127,-0.25,0.4330127" +
            (n % 1000 >= 700 && n % 1000 < 720 ? ",1" : ",0") + "\n";
  }
  write_text(dir / "in.csv", text);
  // Relay b has its block input fixed to false in the scenario, while relay a leaves it to the
  // block column, so both ways of feeding a bit are covered. The angle of 95 degrees on relay b
  // draws a warning, as the bad input table also uses it to do; the test needs one in order to
  // compare stderr.
  const std::string relays =
      "step_seconds = 0.001\n[input]\nfile = 'in.csv'\n"
      "[[relay]]\nname = 'a'\nreach_r = 0.2\nreach_x = 0.3\nangle_deg = 75.0\n"
      "direction_mode = 0\n[relay.settings]\nk0_a_re = 0.6\nk0_a_im = 0.1\n"
      "[[relay]]\nname = 'b'\nreach_r = 0.1\nreach_x = 0.15\nangle_deg = 95.0\n"
      "direction_mode = 1\n[relay.inputs]\nblock = false\n";
  // The empty string runs the scenario as it stands, and the second one adds a scheme to relay b,
  // whose tables come last in the text.
  for (const std::string scheme : {"", "[relay.scheme]\nt1 = 5.0\n"}) {
    SCOPED_TRACE(scheme);
    write_text(dir / "s.toml", relays + scheme);
    const outcome streamed = varnel("run s.toml --out streamed.csv");
    ASSERT_EQ(streamed.status, 0) << streamed.out << streamed.err;
    const outcome plain = varnel("run s.toml --out plain.csv --dump-record 11999");
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const std::string csv = read_text(dir / "streamed.csv");
    // The sizes are compared first because their failure message is two numbers. The contents go
    // through EXPECT_TRUE, so that a difference does not print two files of 24000 rows.
    EXPECT_EQ(csv.size(), read_text(dir / "plain.csv").size());
    EXPECT_TRUE(csv == read_text(dir / "plain.csv"));
    // Two files without a single trip could agree and prove little, so the run has to contain at
    // least one row in which relay a trips.
    EXPECT_NE(csv.find(",a,1,"), std::string::npos) << "relay a never tripped";
    EXPECT_NE(streamed.err.find("warning:"), std::string::npos);
    // The warnings must be the same text in the same order in both kinds of run, although one of
    // them starts stepping before it has read all of its input.
    EXPECT_EQ(streamed.err, plain.err);
    // The summary too, after the record dumps and up to the output lines.
    const std::string summary = streamed.out.substr(0, streamed.out.find("results written"));
    // The plain run prints the record dumps ahead of its summary, so the streamed summary is
    // searched for and not expected at the start. What follows it has to be exactly the line
    // naming the output file; that line differs between the runs, which is why the summary was cut
    // off before it.
    const std::size_t at = plain.out.find(summary);
    EXPECT_TRUE(at != std::string::npos &&
                plain.out.substr(at + summary.size()) == "results written to plain.csv\n")
        << streamed.out;
  }
}

// The four bit inputs from four columns, each in a pattern of its own, in
// the run read while it steps and in the plain run: each column reaches its
// own input and no other.
TEST_F(VarnelCommand, EveryBitColumnReachesItsOwnInput) {
  std::string text =
      "step,v1_re,v1_im,v2_re,v2_im,v3_re,v3_im,i1_re,i1_im,i2_re,i2_im,i3_re,i3_im,"
      "block,long_timing,bypass,output_block\n";
  // The range includes its first row and excludes its last: in(n, 40, 50) sets rows 40 to 49.
  const auto in = [](int n, int from, int to) { return n >= from && n < to ? ",1" : ",0"; };
  for (int n = 1; n <= 400; ++n) {
    // Load, and a phase 1 earth fault in rows 40..99, 140..199, 240..299 and 340..399.
    const bool fault = n % 100 >= 40;
    // There are four faults, and each bit is set during a different one: block in rows 40 to 49,
    // long_timing in 140 to 199, bypass in 240 to 299 and output_block in 350 to 359. If two
    // columns were swapped, each bit would act during the other one's fault and the results would
    // differ from the reference.
    text += std::to_string(n) + (fault ? ",0.1,0.0" : ",1,0") + ",-0.5,-0.8660254,-0.5,0.8660254" +
            (fault ? ",1.368,-3.759" : ",0.5,0") + ",-0.25,-0.4330127,-0.25,0.4330127" +
            in(n, 40, 50) + in(n, 140, 200) + in(n, 240, 300) + in(n, 350, 360) + "\n";
  }
  write_text(dir / "in.csv", text);
  write_text(dir / "s.toml",
             "step_seconds = 0.001\n[input]\nfile = 'in.csv'\n"
             "[[relay]]\nname = 'a'\nreach_r = 0.2\nreach_x = 0.3\nangle_deg = 75.0\n"
             "direction_mode = 0\n[relay.settings]\nk0_a_re = 0.6\nk0_a_im = 0.1\n"
             "k0_b_re = 0.55\nk0_b_im = 0.05\nef_i0_min = 0.05\nef_i0_ratio = 0.1\n"
             "ef_v0_min = 0.01\noutput_block_enable = 1\n");
  // The reference follows the bit columns and gets output_block_enable as a byte write, to match
  // the scenario's settings. It is computed once and held against both runs, since how the input
  // is read must not change the results.
  const auto ref =
      reference_run(dir / "in.csv", {{0.2,
                                      0.3,
                                      75.0,
                                      0,
                                      example_settings(),
                                      true,
                                      {{offsetof(Varnel_instance, output_block_enable), 1}}}});
  // The second command adds a record dump, which makes varnel read the whole input before it
  // steps; the first one reads while stepping.
  for (const char *args : {"run s.toml --out r.csv", "run s.toml --out r.csv --dump-record 1"}) {
    SCOPED_TRACE(args);
    const outcome o = varnel(args);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    expect_same_results(read_csv(dir / "r.csv"), {"a"}, ref);
  }
}

TEST_F(VarnelCommand, EachMissedExpectationIsNamedAndTheExitCodeIsOne) {
  // The raw string starts with a line break, which ends the name line it is appended to, and it
  // finishes inside [relay.settings]. The [relay.expect] table added after it therefore opens a
  // new section of the same relay.
  const std::string relay = R"(
reach_r = 0.2
reach_x = 0.3
angle_deg = 75.0
direction_mode = 0
[relay.settings]
k0_a_re = 0.6
k0_a_im = 0.1
k0_b_re = 0.55
k0_b_im = 0.05
ef_i0_min = 0.05
ef_i0_ratio = 0.1
ef_v0_min = 0.01
)";
  struct miss {
    const char *expect;
    const char *message;
  };
  // Case k becomes relay r<k> in the loop below, and the messages contain that name, so a case
  // inserted in the middle means renumbering the messages after it. The bounds of first_trip_step
  // are inclusive: a trip at step 20 misses [11, 19], while the last relay holds with [20, 20].
  const miss cases[] = {
      {"trip = false", "relay r0: expected no trip, tripped at step 20 (19 ms)"},
      {"first_trip_step = [11, 19]",
       "relay r1: expected the first trip in steps 11 to 19, tripped at step 20 (19 ms)"},
      {"operate = [\"z0\"]", "relay r2: expected z0 to operate, it did not"},
      {"not_operate = [\"z2\"]",
       "relay r3: expected z2 not to operate, z2_L1EB operated at step 20 (19 ms)"},
      {"operate = [\"z1_L12\"]", "relay r4: expected z1_L12 to operate, it did not"},
  };
  std::string scenario =
      "step_seconds = 0.001\n[input]\nfile = '" EXAMPLES_DIR "/earth_fault.csv'\n";
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    scenario += "[[relay]]\nname = 'r" + std::to_string(k) + "'" + relay + "[relay.expect]\n" +
                cases[k].expect + "\n";
  }
  // A relay whose expectations hold adds no line.
  scenario += "[[relay]]\nname = 'ok'" + relay +
              "[relay.expect]\ntrip = true\nfirst_trip_step = [20, 20]\noperate = ['z1_L1E']\n";
  write_text(dir / "s.toml", scenario);
  const outcome o = varnel("run s.toml");
  // Exit code 1 means that the run was completed and an expectation was missed; input that cannot
  // be run gives 2.
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  std::size_t count = 0;
  // Counts the missed lines in the output. Together with the search for each message below, this
  // shows that there are no others: five cases must give five lines, with none for the relay whose
  // expectations hold.
  for (std::size_t p = o.out.find("expectation missed"); p != std::string::npos;
       p = o.out.find("expectation missed", p + 1)) {
    ++count;
  }
  EXPECT_EQ(count, std::size(cases)) << o.out;
  for (const miss &m : cases)
    EXPECT_NE(o.out.find(m.message), std::string::npos) << m.message << "\n" << o.out;
}

// --- Settings, record dump, bit-exact numbers. -------------------------------

// "name = value" lines of a TOML text by section.
std::map<std::string, std::string> toml_values(const std::string &text) {
  // The key is the section line, a space and the name, as in "[relay.settings] k0_a_re", so the
  // same name in two zones stays apart. Lines ahead of the first section are stored under the bare
  // name, which is how the tests address the fields of a record dump. If a key comes up twice, the
  // later value replaces the earlier one.
  std::map<std::string, std::string> values;
  std::stringstream s(text);
  std::string line, section;
  while (std::getline(s, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line + " ";
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 3);
    // A comment after a value is set off by two spaces: "0.6  # note" is stored as "0.6". This is
    // a reader for varnel's own output and not for TOML in general; a string that contained two
    // spaces and a # would be cut as well.
    if (const auto hash = value.find("  #"); hash != std::string::npos) value.resize(hash);
    values[section + line.substr(0, eq)] = value;
  }
  return values;
}

// Turns a printed list into text that split can take: "[0.1, 0.2]" becomes "0.1, 0.2". A single
// value passes through unchanged, so the callers can treat fields with one element and with
// several alike.
std::string strip_brackets(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != '[' && c != ']') out += c;
  }
  return out;
}

TEST_F(VarnelCommand, SettingsPrintsEveryValueAfterCreationAndRunReadsThemBack) {
  const outcome o = varnel("settings --reach-r 0.25 --reach-x 0.4 --angle 70 --mode 1");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::map<std::string, std::string> printed = toml_values(o.out);

  // A relay created directly with the same four arguments supplies the expected values. It is
  // neither connected nor stepped, so its record holds what creation left there, which is what the
  // command has to print.
  Varnel_instance *r = library().init(0.25, 0.4, 70.0, 1);
  const auto *bytes = reinterpret_cast<const unsigned char *>(r);
  std::size_t compared = 0;
  for (const varnel::field &f : varnel::record_fields) {
    // The field table decides which fields are settings: those written by the host alone and those
    // written by both creation and the host. A field added to the table in one of these classes is
    // checked here without a change to the test.
    const bool host_written =
        f.written_by == varnel::writer::host || f.written_by == varnel::writer::creation_host;
    const bool numeric = f.type == varnel::field_type::u8 || f.type == varnel::field_type::i16 ||
                         f.type == varnel::field_type::f32;
    // zone_settings is left out because the command prints it as one table for each zone and half;
    // the loop after this one compares it entry by entry.
    if (!host_written || !numeric || std::string(f.name) == "zone_settings") continue;
    const auto found = printed.find(std::string("[relay.settings] ") + f.name);
    ASSERT_NE(found, printed.end()) << f.name;
    const std::vector<std::string> items = split(strip_brackets(found->second));
    ASSERT_EQ(items.size(), f.count) << f.name;
    for (uint32_t e = 0; e < f.count; ++e) {
      // Elements of a field lie one after the other in the record: element e starts e times the
      // element size after the field's offset. The bytes are then read by the type the table
      // gives, and since the filter above lets through u8, i16 and f32, the last branch is the u8
      // case.
      const unsigned char *p = bytes + f.offset + e * varnel::element_size(f.type);
      if (f.type == varnel::field_type::f32) {
        float v;
        std::memcpy(&v, p, 4);
        EXPECT_EQ(bits_of(to_float(items[e])), bits_of(v)) << f.name << "[" << e << "]";
      } else if (f.type == varnel::field_type::i16) {
        int16_t v;
        std::memcpy(&v, p, 2);
        EXPECT_EQ(items[e], std::to_string(v)) << f.name << "[" << e << "]";
      } else {
        EXPECT_EQ(items[e], std::to_string(*p)) << f.name << "[" << e << "]";
      }
      ++compared;
    }
  }
  const char *halves[2] = {"earth", "phase"};
  for (int z = 0; z < 6; ++z) {
    for (int h = 0; h < 2; ++h) {
      for (int e = 0; e < 8; ++e) {
        // A zone has 16 entries, the earth half first and the phase half from index 8, both with
        // the same eight names. The entry called zone_entry_names[2] in the phase table is
        // therefore zone_settings[z][10].
        const std::string key = "[relay.zone." + std::to_string(z) + "." + halves[h] + "] " +
                                varnel::zone_entry_names[e];
        const auto found = printed.find(key);
        ASSERT_NE(found, printed.end()) << key;
        EXPECT_EQ(bits_of(to_float(found->second)), bits_of(r->zone_settings[z][h * 8 + e])) << key;
      }
    }
  }
  library().cleanup(r);
  // If the filter let no field through, the loop would compare nothing and the test would still
  // pass, so at least one comparison is required.
  EXPECT_GT(compared, 0u);

  // Run reads the printed section unchanged: the same results as a relay
  // given only the creation arguments.
  const std::string input = "[input]\nfile = '" EXAMPLES_DIR "/earth_fault.csv'\n";
  // The printed text has no input of its own, so an [input] table is added behind it. A table
  // header starts at the top level again in TOML, which is why it can follow the relay's tables;
  // in the second file it comes first.
  write_text(dir / "printed.toml", o.out + input);
  write_text(dir / "plain.toml", input +
                                     "[[relay]]\nname = 'relay'\nreach_r = 0.25\nreach_x = 0.4\n"
                                     "angle_deg = 70\ndirection_mode = 1\n");
  ASSERT_EQ(varnel("run printed.toml --out printed.csv").status, 0);
  ASSERT_EQ(varnel("run plain.toml --out plain.csv").status, 0);
  // The files are compared as bytes and the relay column holds the relay's name. The plain
  // scenario therefore has to give its relay the name that the settings command prints.
  EXPECT_EQ(read_text(dir / "printed.csv"), read_text(dir / "plain.csv"));
}

TEST_F(VarnelCommand, DumpRecordShowsTheFieldsBehindTheOutputs) {
  const outcome o =
      varnel("run " EXAMPLES_DIR "/earth_fault.toml --out results.csv --dump-record 20");
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_NE(o.out.find("# record of relay feeder_a after step 20"), std::string::npos) << o.out;
  const std::map<std::string, std::string> dump = toml_values(o.out);
  const csv out = read_csv(dir / "results.csv");
  // Steps are counted from 1 and rows from 0, so with one relay the record dumped after step 20
  // belongs to row 19.
  const auto &row = out.rows[19];

  const std::vector<std::string> released = split(strip_brackets(dump.at("released_result")));
  ASSERT_EQ(released.size(), 36u);
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(released[i], row[out.col("z0_L1E") + i]) << out.header[out.col("z0_L1E") + i];
  // The loops are stored in the order of the three earth loops and then the phase loops: index 0
  // is L1E, 1 is L2E and 6 is L12. These are the positions the analogue columns are compared with
  // below.
  const std::vector<std::string> loop_re = split(strip_brackets(dump.at("loop_re")));
  const std::vector<std::string> loop_im = split(strip_brackets(dump.at("loop_im")));
  ASSERT_EQ(loop_re.size(), 9u);
  ASSERT_EQ(loop_im.size(), 9u);
  // The analogue outputs are the L1E, L2E and L12 loop values (scale 1).
  const std::pair<const char *, const std::string *> analog[] = {
      {"L1E_re", &loop_re[0]}, {"L1E_im", &loop_im[0]}, {"L2E_re", &loop_re[1]},
      {"L2E_im", &loop_im[1]}, {"L12_re", &loop_re[6]}, {"L12_im", &loop_im[6]}};
  for (const auto &[name, value] : analog) {
    EXPECT_EQ(bits_of(to_float(*value)), bits_of(to_float(row[out.col(name)]))) << name;
  }
  EXPECT_EQ(dump.at("k0_a_re"), "0.6");
  // Pointers into the record are printed as an offset from its start, so the dump does not depend
  // on where the record lies in memory. A pointer to the record itself is thus "record+0".
  // Reserved fields are left out of the dump.
  EXPECT_EQ(dump.at("self_ptr"), "\"record+0\"");
  EXPECT_EQ(dump.at("enable_ptr"), "\"record+2024\"");
  EXPECT_EQ(dump.count("reserved_2884"), 0u);
}

// A decimal just below the midpoint between two floats whose upper neighbour
// is even: straight to float it rounds down, through double it lands on the
// midpoint and rounds up.
constexpr const char *below_midpoint = "1.0000001788139343261718749";

TEST_F(VarnelCommand, NumbersRoundOnceStraightToFloat) {
  // These two checks establish that the chosen number can tell the two ways of reading apart.
  // Floats next to 1 are 2^-23 apart; the number lies just under 1 + 1.5 * 2^-23, so one rounding
  // gives 1 + 2^-23, printed as 1.0000001. Through double it becomes exactly the midpoint, and the
  // tie goes to the even neighbour, 1 + 2^-22.
  ASSERT_EQ(bits_of(to_float("1.0000001")), bits_of(to_float(below_midpoint)));
  ASSERT_NE(bits_of(static_cast<float>(std::strtod(below_midpoint, nullptr))),
            bits_of(to_float(below_midpoint)));
  // In a TOML setting.
  write_text(dir / "s.toml",
             std::string("[input]\nfile = '" EXAMPLES_DIR "/earth_fault.csv'\n"
                         "[[relay]]\nname = 'r'\nreach_r = 0.2\nreach_x = 0.3\n"
                         "angle_deg = 75.0\ndirection_mode = 0\n[relay.settings]\n"
                         "k0_a_re = ") +
                 below_midpoint +
                 "\nk0_b_re = 1_0.5\nef_v0_min = inf\nparallel_scale = -nan\nk0_b_im = 7\n");
  const outcome o = varnel("run s.toml --dump-record 1");
  ASSERT_EQ(o.status, 0) << o.err;
  // The dump shows how each spelling was stored: the underscore in 1_0.5 is a TOML digit
  // separator, so the value is 10.5; the sign of -nan survives; and the integer 7 is accepted for
  // a float field and printed as 7.0.
  const std::map<std::string, std::string> dump = toml_values(o.out);
  EXPECT_EQ(dump.at("k0_a_re"), "1.0000001");
  EXPECT_EQ(dump.at("k0_b_re"), "10.5");
  EXPECT_EQ(dump.at("ef_v0_min"), "inf");
  EXPECT_EQ(dump.at("parallel_scale"), "-nan");
  EXPECT_EQ(dump.at("k0_b_im"), "7.0");

  // In the phasor CSV: the results match a reference fed the float itself.
  std::string text = read_text(EXAMPLES_DIR "/earth_fault.csv");
  // The comma belongs to the search text so that the match ends where the field ends. It is left
  // out of the replacement by the size less one, which keeps the columns of the row in place.
  const std::string fault_v1 = "0.1499086,";
  ASSERT_NE(text.find(fault_v1), std::string::npos);
  text.replace(text.find(fault_v1), fault_v1.size() - 1, below_midpoint);
  write_text(dir / "in.csv", text);
  write_text(dir / "e.toml",
             "[input]\nfile = 'in.csv'\n[[relay]]\nname = 'r'\nreach_r = 0.2\n"
             "reach_x = 0.3\nangle_deg = 75.0\ndirection_mode = 0\n");
  ASSERT_EQ(varnel("run e.toml --out out.csv").status, 0);
  // The reference gets the short decimal of the float that varnel should have read. Both files
  // then describe the same input, and a double rounding in varnel's CSV reader would change a
  // phasor on one side alone.
  text.replace(text.find(below_midpoint), std::strlen(below_midpoint), "1.0000001");
  write_text(dir / "ref.csv", text);
  expect_same_results(read_csv(dir / "out.csv"), {"r"},
                      reference_run(dir / "ref.csv", {{0.2, 0.3, 75.0, 0, {}, false}}));
}

// A scenario's fault input reaches the relay as the generator's phasors, each
// in its own phase and quantity.
TEST_F(VarnelCommand, FaultInputFeedsTheGeneratorsPhasors) {
  write_text(dir / "f.toml",
             "[input]\nkind = 'fault'\ntype = 'L2E'\nlocation = 30.0\n"
             "load_angle = 10.0\nprefault_steps = 5\nfault_steps = 20\n"
             "postfault_steps = 5\n[[relay]]\nname = 'r'\nreach_r = 0.3\n"
             "reach_x = 0.3\nangle_deg = 80.0\ndirection_mode = 0\n"
             "[relay.settings]\nk0_a_re = 2.2\nef_i0_min = 0.05\n"
             "ef_i0_ratio = 0.1\nef_v0_min = 0.01\n");
  const outcome o = varnel("run f.toml --out out.csv");
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  // The system keeps its defaults except for the load angle, the one system value the scenario
  // sets. The scenario gives the location in percent and fault_case takes a fraction of the line,
  // so 30.0 there is 0.3 here.
  varnel_host::fault_system system;
  system.load_angle = 10.0;
  varnel_host::fault_case fault;
  fault.type = varnel_host::fault_type::L2E;
  fault.location = 0.3;
  std::string text = "v1_re,v1_im,v2_re,v2_im,v3_re,v3_im,i1_re,i1_im,i2_re,i2_im,i3_re,i3_im\n";
  for (const varnel_host::phasor_set &p : varnel_host::generate(system, fault, {5, 20, 5})) {
    // Written out by name, phase by phase with real before imaginary, in the order of the header
    // above. A phasor that varnel fed to the wrong phase or quantity would then differ from the
    // reference.
    const float values[12] = {p.v_re[0], p.v_im[0], p.v_re[1], p.v_im[1], p.v_re[2], p.v_im[2],
                              p.i_re[0], p.i_im[0], p.i_re[1], p.i_im[1], p.i_re[2], p.i_im[2]};
    for (int c = 0; c < 12; ++c) {
      char buffer[32];
      // to_chars without a precision writes the shortest decimal that reads back to the same
      // float, so going through the text loses nothing. It adds no terminating zero, which is why
      // the string is built from the end pointer it returns.
      text += std::string(buffer, std::to_chars(buffer, buffer + 32, values[c]).ptr);
      text += c < 11 ? "," : "\n";
    }
  }
  write_text(dir / "ref.csv", text);
  std::vector<std::pair<uint32_t, float>> settings = {
      {offsetof(Varnel_instance, k0_a_re), 2.2f},
      {offsetof(Varnel_instance, ef_i0_min), 0.05f},
      {offsetof(Varnel_instance, ef_i0_ratio), 0.1f},
      {offsetof(Varnel_instance, ef_v0_min), 0.01f}};
  expect_same_results(read_csv(dir / "out.csv"), {"r"},
                      reference_run(dir / "ref.csv", {{0.3, 0.3, 80.0, 0, settings, false}}));

  // The generator's own errors come with the position of the input table.
  write_text(dir / "bad.toml",
             "[input]\nkind = 'fault'\ntype = 'L2E'\nlocaton = 30.0\n"
             "[[relay]]\nname = 'r'\nreach_r = 0.3\nreach_x = 0.3\n"
             "angle_deg = 80.0\ndirection_mode = 0\n");
  const outcome bad = varnel("run bad.toml");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("bad.toml:1:1: fault input: "), std::string::npos) << bad.err;
  // The position and the "fault input: " prefix are put in front of the generator's message, and
  // this line checks that the prefix is not there twice.
  EXPECT_EQ(bad.err.find("fault input: fault input"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("locaton"), std::string::npos) << bad.err;
}

// The phasors of a generated fault as `varnel fault` writes them: a step
// column, then the twelve phasor columns, floats that read back to the bit.
std::string generator_csv(const varnel_host::fault_system &system,
                          const varnel_host::fault_case &fault,
                          const varnel_host::time_profile &profile) {
  std::string text =
      "step,v1_re,v1_im,v2_re,v2_im,v3_re,v3_im,i1_re,i1_im,i2_re,i2_im,i3_re,i3_im\n";
  // Incremented before it is written, so the first row is step 1, as in varnel's own files.
  int step = 0;
  for (const varnel_host::phasor_set &p : varnel_host::generate(system, fault, profile)) {
    const float values[12] = {p.v_re[0], p.v_im[0], p.v_re[1], p.v_im[1], p.v_re[2], p.v_im[2],
                              p.i_re[0], p.i_im[0], p.i_re[1], p.i_im[1], p.i_re[2], p.i_im[2]};
    text += std::to_string(++step);
    for (float v : values) {
      char buffer[32];
      text += ",";
      text += std::string(buffer, std::to_chars(buffer, buffer + 32, v).ptr);
    }
    text += "\n";
  }
  return text;
}

// The CSV without its comment lines.
std::string data_lines(const std::string &text) {
  // Empty lines are dropped too, and each kept line gets a line end again. The result can be
  // compared with generator_csv, which has no comment lines, while the comments themselves are
  // checked separately.
  std::stringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') out += line + "\n";
  }
  return out;
}

// Parameters from options, from a file with options over it, and from a
// scenario's fault input: the CSV holds the generator's phasors for them.
TEST_F(VarnelCommand, FaultCommandWritesTheGeneratorsPhasors) {
  // The second case reads this file and overrides part of it. Its r_fault of 0.01 and the steps 2,
  // 3 and 1 have to come through, while location and zs1 are replaced by the options.
  write_text(dir / "f.toml",
             "type = 'L1E'\nlocation = 50.0\nzs1 = [0.05, 0.5]\nr_fault = 0.01\n"
             "prefault_steps = 2\nfault_steps = 3\npostfault_steps = 1\n");
  struct fault_command_case {
    const char *what;
    std::string args;
    varnel_host::fault_system system;
    varnel_host::fault_case fault;
    varnel_host::time_profile profile;
  };
  // Shared by the first and the last case: in one the load angle of 10 degrees comes from an
  // option, in the other from the example scenario.
  varnel_host::fault_system loaded;
  loaded.load_angle = 10.0;
  varnel_host::fault_system overridden;
  overridden.zs1 = {0.1, 1.0};
  overridden.reference = varnel_host::current_reference::line_to_bus;
  varnel_host::fault_system remote;
  remote.z0 = {0.002, 0.01};
  remote.length = 50.0;
  remote.es = 1.05;
  remote.er = 0.95;
  // The arguments also vary the spelling: l2e in lower case, and --fault_steps with an underscore
  // beside --prefault-steps with hyphens. Locations are percentages on the command line and
  // fractions in fault_case, so --location 120 is 1.2, a fault beyond the end of the line.
  const fault_command_case cases[] = {
      {"options only",
       "fault --type l2e --location 30 --load-angle 10 --prefault-steps 5 --fault_steps 20 "
       "--postfault-steps 5",
       loaded,
       {varnel_host::fault_type::L2E, 0.3},
       {5, 20, 5}},
      {"options over a file",
       "fault f.toml --location 80 --direction reverse --current-reference line_to_bus "
       "--zs1 0.1 1",
       overridden,
       {varnel_host::fault_type::L1E, 0.8, 0.01, 0.0, true},
       {2, 3, 1}},
      {"system options",
       "fault --type L31E --location 120 --r-fault 0.02 --r-earth 0.03 --z0 0.002 0.01 "
       "--length 50 --es 1.05 --er 0.95",
       remote,
       {varnel_host::fault_type::L31E, 1.2, 0.02, 0.03},
       {}},
      {"a scenario's fault input",
       "fault " EXAMPLES_DIR "/fault_reverse.toml",
       loaded,
       {varnel_host::fault_type::L12, 0.2, 0.0, 0.0, true},
       {10, 30, 10}},
  };
  for (const fault_command_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = generator_csv(c.system, c.fault, c.profile);
    const outcome to_stdout = varnel(c.args);
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(data_lines(to_stdout.out), expected);
    // The same command is run again with --out, so the rows printed to stdout and the rows written
    // to a file are both held against the generator.
    const outcome to_file = varnel(c.args + " --out in.csv");
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(data_lines(read_text(dir / "in.csv")), expected);
  }
  // The comment says what the rows are.
  const std::string header = read_text(dir / "in.csv");
  EXPECT_NE(header.find("# L12 fault behind the relay at 20 % of the line"), std::string::npos)
      << header;
  // A fault behind the relay is cleared behind it, not by the line breaker.
  const std::string profile =
      "steps 1 to 10 before the fault, 11 to 40 fault, 41 to 50 cleared behind the relay";
  EXPECT_NE(header.find(profile), std::string::npos) << header;
}

TEST_F(VarnelCommand, FaultCommandErrorsExitTwoWithoutAFile) {
  write_text(dir / "typo.toml", "type = 'L1E'\nlocaton = 50.0\n");
  write_text(dir / "csv_scenario.toml", "[input]\nkind = 'csv'\nfile = 'x.csv'\n");
  // An argument list and a part of the message it must produce. The test appends --out out.csv to
  // all of them, which is what makes --comtrade out.csv a clash of two outputs.
  const std::pair<std::string, std::string> cases[] = {
      {"fault --type L1E", "missing key 'location'"},
      {"fault typo.toml", "unknown key 'locaton' (line 2); did you mean 'location'?"},
      {"fault csv_scenario.toml --location 5", "the scenario's input is not kind = \"fault\""},
      {"fault --type L1E --location -5", "'location': must not be negative"},
      {"fault --type L4E --location 5", "--type"},
      {"fault --type L1E --location 5 --zs1 0.1", "--zs1"},
      {"fault --type L1E --location 5 --prefault-steps -1", "'prefault_steps': must lie in 0"},
      {"fault --type L1E --location 5 --fault-steps 2000000000", "more than 1000000"},
      {"fault --type L1E --location 5 --r_fault nan", "'r_fault'"},
      {"fault --type L1E --location nan", "'location': must be a finite number"},
      {"fault --type L1E --location 5 --z1 0 0",
       "'z1': a line of zero impedance puts every fault at the relay's bus"},
      {"fault --type L1E --location 5 --es 0", "'es': the EMF of source S must be positive"},
      {"fault --type L1E --location 5 --er -1", "'er': the EMF of source R must be positive"},
      {"fault --type L1E --location 1e9", "'location': 1e+09 % lies more than 10 line lengths"},
      {"fault --type L1E --location 5 --comtrade out.csv", "--out and --comtrade name the same"},
      {"fault --type L1E --location 5 --comtrade none/f.cfg", "the folder none does not exist"},
  };
  for (const auto &[args, message] : cases) {
    SCOPED_TRACE(args);
    const outcome o = varnel(args + " --out out.csv");
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
  }
}

// Each fault example runs to its expectations, and its CSV, written by
// `varnel fault`, gives the same results through the library directly.
TEST_F(VarnelCommand, FaultExamplesMeetTheirExpectationsAndMatchTheReferenceHost) {
  struct example {
    const char *file;
    const char *trip;
  };
  const example examples[] = {
      {"fault_earth_zone1", "relay line_relay: TRIP at step 20 (19 ms, 0.95 cycles)"},
      {"fault_phase_zone1", "relay line_relay: TRIP at step 20 (19 ms, 0.95 cycles)"},
      {"fault_beyond_zone1", "relay line_relay: no trip"},
      {"fault_reverse", "relay line_relay: TRIP at step 20 (19 ms, 0.95 cycles)"},
  };
  // The settings the example scenarios have in common, so one list serves all four. Like the other
  // reference settings, they must be changed together with the example files.
  std::vector<std::pair<uint32_t, float>> settings = {
      {offsetof(Varnel_instance, k0_a_re), 2.195f},  {offsetof(Varnel_instance, k0_a_im), 0.031f},
      {offsetof(Varnel_instance, k0_b_re), 2.195f},  {offsetof(Varnel_instance, k0_b_im), 0.031f},
      {offsetof(Varnel_instance, ef_i0_min), 0.1f},  {offsetof(Varnel_instance, ef_v0_min), 0.01f},
      {offsetof(Varnel_instance, ef_i0_ratio), 0.1f}};
  // Positions within the 16 entries of zone 1, all of them in the phase half from 8 on. They
  // replace what creation derived from the relay's own reach of 0.55.
  const std::pair<int, float> phase_entries[] = {{8, 0.802f},        {9, 0.802f},
                                                 {11, 0.763809562f}, {12, 0.763809562f},
                                                 {14, 5.01265526f},  {15, 4.77395773f}};
  for (const auto &[entry, value] : phase_entries) {
    // An entry's byte offset is that of the zone's first entry plus four bytes for each one before
    // it: entry 11 lies 44 bytes into zone 1.
    settings.push_back(
        {static_cast<uint32_t>(offsetof(Varnel_instance, zone_settings[1]) + entry * sizeof(float)),
         value});
  }
  for (const example &e : examples) {
    SCOPED_TRACE(e.file);
    const std::string file = std::string(EXAMPLES_DIR "/") + e.file + ".toml";
    const outcome o = varnel("run " + file + " --out results.csv");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(e.trip), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("expectations: all held"), std::string::npos) << o.out;
    // The same scenario is run and also given to `varnel fault`. The reference then steps on the
    // written phasors, so the two agree only if the CSV carries what the run fed to its relay.
    ASSERT_EQ(varnel("fault " + file + " --out in.csv").status, 0);
    expect_same_results(read_csv(dir / "results.csv"), {"line_relay"},
                        reference_run(dir / "in.csv", {{0.55, 0.55, 80.91, 0, settings, false}}));
  }
}

// The zone 1 phase entries written in the examples and the demo are those
// creation derives from a reach of 0.802 at 80.91 degrees.
TEST_F(VarnelCommand, ZoneOnePhaseEntriesOfTheExamplesAreWhatCreationDerives) {
  const outcome o = varnel("settings --reach-r 0.802 --reach-x 0.802 --angle 80.91");
  ASSERT_EQ(o.status, 0) << o.err;
  // Collects the "name = value" lines below a table header, up to an empty line or the next table.
  // Comment lines are skipped and a comment after a value is cut off, which lets it read both the
  // command's output and an example file written by hand.
  const auto block = [](const std::string &text, const std::string &title) {
    std::map<std::string, float> entries;
    auto at = text.find(title + "\n");
    // A lambda that returns a value cannot use ASSERT, which needs a void function. The missing
    // title is therefore recorded here, and the next line returns an empty map before text is cut
    // at npos.
    EXPECT_NE(at, std::string::npos) << title;
    if (at == std::string::npos) return entries;
    std::stringstream in(text.substr(at + title.size() + 1));
    std::string line;
    while (std::getline(in, line) && !line.empty() && line[0] != '[') {
      if (line[0] == '#') continue;
      const std::vector<std::string> kv = split(line.substr(0, line.find('#')), '=');
      if (kv.size() == 2) entries[kv[0]] = to_float(kv[1]);
    }
    return entries;
  };
  // The command was given the phase reach, so its earth half, derived from that reach, holds the
  // numbers the examples write under phase. The two radius entries are not part of this
  // comparison, which leaves six of the eight.
  std::map<std::string, float> derived = block(o.out, "[relay.zone.1.earth]");
  derived.erase("radius_sq");
  derived.erase("radius_sq_drop");
  ASSERT_EQ(derived.size(), 6u);
  const std::string example = read_text(EXAMPLES_DIR "/fault_earth_zone1.toml");
  const std::map<std::string, float> written = block(example, "[relay.zone.1.phase]");
  for (const auto &[name, value] : derived) {
    ASSERT_EQ(written.count(name), 1u) << name;
    EXPECT_EQ(bits_of(written.at(name)), bits_of(value)) << name;
  }
}

// --- Bad input. ---------------------------------------------------------------

const std::string good_csv =
    "v1_re,v1_im,v2_re,v2_im,v3_re,v3_im,i1_re,i1_im,i2_re,i2_im,i3_re,i3_im\n"
    "1,0,-0.5,-0.8660254,-0.5,0.8660254,0.5,0,-0.25,-0.4330127,-0.25,0.4330127\n"
    "1,0,-0.5,-0.8660254,-0.5,0.8660254,0.5,0,-0.25,-0.4330127,-0.25,0.4330127\n"
    "1,0,-0.5,-0.8660254,-0.5,0.8660254,0.5,0,-0.25,-0.4330127,-0.25,0.4330127\n";
const std::string relay_head =
    "[input]\nfile = 'in.csv'\n[[relay]]\nname = 'r'\nreach_r = 0.2\nreach_x = 0.3\n"
    "angle_deg = 75.0\ndirection_mode = 0\n";

// One case of the table below. An empty csv means that no in.csv is written at all. The name is
// more than a label: one that starts with "creation returning null" runs with a preloaded library,
// and one that contains "later row" must fail without a warning on stderr.
struct bad_input {
  const char *name;
  std::string scenario;
  std::string csv;
  std::string args;
  std::string message;
};

TEST_F(VarnelCommand, BadInputGetsItsMessageExitCodeTwoAndNoOutputFile) {
  const std::string row =
      "1,0,-0.5,-0.8660254,-0.5,0.8660254,0.5,0,-0.25,-0.4330127,-0.25,0.4330127\n";
  const std::string header =
      "v1_re,v1_im,v2_re,v2_im,v3_re,v3_im,i1_re,i1_im,i2_re,i2_im,i3_re,i3_im";
  const std::string run = "run s.toml --out out.csv";
  // Rows enough for several of the blocks a run reads while it steps, a few
  // of them replaced; row n is on line n + 1.
  auto long_csv = [&](const std::string &head, const std::string &body,
                      const std::map<int, std::string> &replaced) {
    std::string text = head + "\n";
    for (int n = 1; n <= 10000; ++n) {
      const auto found = replaced.find(n);
      text += found == replaced.end() ? body : found->second + "\n";
    }
    return text;
  };
  // The row's line end is taken off before the value of the extra column is added. block_row ends
  // in a new line end because it is used as a body, and bad_bit_row has none because it is used as
  // a replacement.
  const std::string block_row = row.substr(0, row.size() - 1) + ",0\n";
  const std::string bad_bit_row = row.substr(0, row.size() - 1) + ",2";
  const bad_input cases[] = {
      {"unknown setting", relay_head + "[relay.settings]\nk0_a_rr = 0.6\n", good_csv, run,
       "s.toml:10:11: unknown setting 'k0_a_rr' (nearest: k0_a_re"},
      {"setting of the wrong type", relay_head + "[relay.settings]\nk0_a_re = '0.6'\n", good_csv,
       run, "s.toml:10:11: k0_a_re must be a number"},
      {"float setting beyond the float range", relay_head + "[relay.settings]\nef_i0_min = 1e39\n",
       good_csv, run, "ef_i0_min: 1e39 is out of the float range"},
      {"u8 setting beyond its field", relay_head + "[relay.settings]\nshort_count_zone = 256\n",
       good_csv, run, "short_count_zone: 256 does not fit u8 (0 to 255)"},
      {"integer setting given a float", relay_head + "[relay.settings]\nshort_count_zone = 1.5\n",
       good_csv, run, "short_count_zone is u8, an integer setting"},
      {"i16 element beyond its field",
       relay_head + "[relay.settings]\nzone_direction_mode = [0, 0, 0, 0, 0, -32769]\n", good_csv,
       run, "zone_direction_mode[5]: -32769 does not fit i16 (-32768 to 32767)"},
      {"list of the wrong length", relay_head + "[relay.settings]\nzone_circle = [1, 0]\n",
       good_csv, run, "zone_circle takes a list of 6 values"},
      {"field the host does not write", relay_head + "[relay.settings]\nzone_count = 1\n", good_csv,
       run, "'zone_count' is not a setting the host writes"},
      {"setting outside [relay.settings]", relay_head + "k0_a_re = 0.6\n", good_csv, run,
       "k0_a_re is a setting: put it under [relay.settings]"},
      {"zone number out of range", relay_head + "[relay.zone.6.earth]\nx_reach = 1.0\n", good_csv,
       run, "zone '6': zones are numbered 0 to 5"},
      {"unknown zone half", relay_head + "[relay.zone.1.erth]\nx_reach = 1.0\n", good_csv, run,
       "unknown key 'erth' in zone 1 (nearest: earth)"},
      {"unknown zone entry", relay_head + "[relay.zone.1.earth]\nx_rech = 1.0\n", good_csv, run,
       "unknown key 'x_rech' in zone 1 earth (nearest: x_reach)"},
      {"missing creation argument",
       "[input]\nfile = 'in.csv'\n[[relay]]\nname = 'r'\nreach_r = 0.2\nangle_deg = 75.0\n"
       "direction_mode = 0\n",
       good_csv, run, "relay r needs reach_x"},
      {"two relays of one name", relay_head + relay_head.substr(relay_head.find("[[relay]]")),
       good_csv, run, "a second relay named r"},
      {"TOML syntax error", relay_head + "[relay.settings\n", good_csv, run, "s.toml:9:"},
      // The parser recurses once per part: a hundred thousand overflow its stack.
      {"table header of a hundred thousand parts",
       [] {
         // The first x is in column 2, so the dots stand in columns 3, 5, 7 and so on. The
         // sixteenth, which opens the seventeenth part, is in column 33, where the message points.
         // In the next case the key starts in column 1, so its sixteenth dot is in column 32.
         std::string text = "[x";
         for (int k = 0; k < 100000; ++k) text += ".x";
         return text + "]\n";
       }(),
       good_csv, run, "s.toml:1:33: a key of more than 16 dotted parts"},
      // Dots in strings and comments are no key's.
      {"dotted key of seventeen parts",
       "description = '" + std::string(40, '.') + "'\n# " + std::string(40, '.') + "\n" +
           relay_head + "[relay.settings]\na.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q = 1\n",
       good_csv, run, "s.toml:12:32: a key of more than 16 dotted parts"},
      {"unknown input kind",
       "[input]\nkind = 'cvs'\n" + relay_head.substr(relay_head.find("[[relay]]")), good_csv, run,
       "unknown input kind 'cvs' (nearest: csv)"},
      {"unknown output in an expectation", relay_head + "[relay.expect]\noperate = ['z1_L4E']\n",
       good_csv, run, "no output 'z1_L4E' (nearest: z1_L1E"},
      {"CSV row with too few fields", relay_head, header + "\n" + row + "1,0,-0.5\n", run,
       "in.csv:3: 3 fields, the header has 12"},
      {"CSV field that is not a number", relay_head,
       header + "\n" + row + "1,0,-0.5,x7,-0.5,0.8660254,0.5,0,-0.25,-0.4330127,-0.25,0.4330127\n",
       run, "in.csv:3: column 4 (v2_im): 'x7' is not a number"},
      {"CSV number beyond the float range", relay_head,
       header + "\n" +
           "1,0,-0.5,-0.8660254,-0.5,0.8660254,1e40,0,-0.25,-0.4330127,-0.25,0.4330127\n",
       run, "in.csv:2: column 7 (i1_re): 1e40 is out of the float range"},
      {"CSV without a phasor column", relay_head, "v1_re,v1_im\n1,0\n", run,
       "in.csv: no column v2_re"},
      {"relays times steps beyond what a run keeps",
       [] {
         std::string text =
             "[input]\nkind = 'fault'\ntype = 'L1E'\nlocation = 50.0\n"
             "prefault_steps = 999950\n";
         // Runs from 0 to 100 inclusive, which makes 101 relays. With a million steps each that is
         // 101000000 relay steps, one relay more than the limit allows.
         for (int k = 0; k <= 100; ++k) {
           text += "[[relay]]\nname = 'r" + std::to_string(k) +
                   "'\nreach_r = 0.2\nreach_x = 0.3\nangle_deg = 75.0\ndirection_mode = 0\n";
         }
         return text;
       }(),
       "", run, "s.toml: 101 relays of 1000000 steps each, more than 100000000 relay steps"},
      // A line's length is limited, so that a device without line ends
      // (file = "/dev/zero") is refused too.
      {"CSV line of two million characters", relay_head, std::string(2000000, '1') + "\n", run,
       "in.csv:1: a line of more than 1048576 characters"},
      {"CSV header of 5000 columns", relay_head,
       [&] {
         // The twelve phasor columns plus c12 to c4999 make 5000. The phasor columns are all
         // present, so the number of columns is what the message has to be about.
         std::string names = header;
         for (int k = 12; k < 5000; ++k) names += ",c" + std::to_string(k);
         return names + "\n";
       }(),
       run, "in.csv:1: 5000 columns in the header, more than 4096"},
      {"CSV column nobody uses", relay_head,
       header + ",blokc\n" + row.substr(0, row.size() - 1) + ",0\n", run,
       "in.csv: column blokc is not used by any relay (nearest: block)"},
      {"bit column that is not 0 or 1", relay_head,
       header + ",block\n" + row.substr(0, row.size() - 1) + ",2\n", run,
       "in.csv: step 1: column block holds 2; a bit input takes 0 or 1"},
      // Found in a later block, after the relays stepped through the rows
      // before: the same message, and the output file removed.
      {"CSV field that is not a number in a later block", relay_head,
       long_csv(header, row, {{9000, "1,0,-0.5,x7,-0.5,0.8660254,0.5,0,-0.25,-0.4,-0.25,0.4"}}),
       run, "in.csv:9001: column 4 (v2_im): 'x7' is not a number"},
      {"CSV line of two million characters in a later block", relay_head,
       long_csv(header, row, {{9000, std::string(2000000, '1')}}), run,
       "in.csv:9001: a line of more than 1048576 characters"},
      {"bit column that is not 0 or 1 in a later block", relay_head,
       long_csv(header + ",block", block_row, {{8000, bad_bit_row}}), run,
       "in.csv: step 8000: column block holds 2; a bit input takes 0 or 1"},
      // As when the whole file was read first: a row that does not parse
      // comes before a bad bit, a scenario error, creation and the
      // warnings.
      {"bad bit before a row that does not parse", relay_head,
       long_csv(header + ",block", block_row, {{10, bad_bit_row}, {9000, "1,2"}}), run,
       "in.csv:9001: 2 fields, the header has 13"},
      {"scenario error and a later row that does not parse",
       relay_head + "[relay.settings]\nk0_a_rr = 0.6\n", long_csv(header, row, {{9000, "1,2"}}),
       run, "in.csv:9001: 2 fields, the header has 12"},
      {"creation returning null and a later row that does not parse", relay_head,
       long_csv(header, row, {{9000, "1,2"}}), run + " --lib " VARNEL_LIBRARY_PATH,
       "in.csv:9001: 2 fields, the header has 12"},
      {"setting warning and a later row that does not parse",
       relay_head.substr(0, relay_head.find("angle_deg")) +
           "angle_deg = 95.0\ndirection_mode = 0\n",
       long_csv(header, row, {{9000, "1,2"}}), run, "in.csv:9001: 2 fields, the header has 12"},
      {"missing CSV file", relay_head, "", run,
       "s.toml:1:1: input: cannot open in.csv (" + (fs::canonical(dir) / "in.csv").string() +
           "): No such file or directory"},
      {"missing scenario file", relay_head, good_csv, "run nothing.toml --out out.csv",
       "cannot open nothing.toml (" + (fs::canonical(dir) / "nothing.toml").string() +
           "): No such file or directory"},
      // Outputs that would overwrite an input or each other, or that have
      // no folder, are refused before the run.
      {"--out the scenario itself", relay_head, good_csv, "run s.toml --out s.toml",
       "--out s.toml would overwrite the input s.toml"},
      {"--out the input CSV by another path", relay_head, good_csv, "run s.toml --out ./in.csv",
       "--out ./in.csv would overwrite the input in.csv"},
      {"--report the same file as --out", relay_head, good_csv, run + " --report out.csv",
       "--out and --report name the same file out.csv"},
      {"--comtrade-out whose .dat is --out", relay_head, good_csv,
       "run s.toml --out r.dat --comtrade-out r.cfg",
       "--out and --comtrade-out name the same file r.dat"},
      {"--out in a folder that does not exist", relay_head, good_csv,
       "run s.toml --out missing/out.csv",
       "--out missing/out.csv: the folder missing does not exist"},
      // The report is written first, then the CSV fails: the report goes too.
      {"write error with the system's reason", relay_head, good_csv,
       "run s.toml --report r.html --out /dev/full",
       "cannot write /dev/full: No space left on device"},
      {"scheme timer that is negative", relay_head + "[relay.scheme]\nt2 = -5.0\n", good_csv, run,
       "t2 must be >= 0 ms"},
      {"scheme timer of zone 0", relay_head + "[relay.scheme]\nt0 = 5.0\n", good_csv, run,
       "unknown key 't0' in [relay.scheme] (nearest: t1)"},
      {"scheme without a step length", relay_head + "[relay.scheme]\nt2 = 5.0\n", good_csv, run,
       "relay r: a scheme's timers in ms need step_seconds"},
      {"expectation in ms without a step length",
       relay_head + "[relay.expect]\nfirst_trip_ms = [0.0, 5.0]\n", good_csv, run,
       "relay r: first_trip_ms needs step_seconds"},
      {"record dump after the last step", relay_head, good_csv, run + " --dump-record 4",
       "--dump-record 4: the run has steps 1 to 3"},
      {"library without the entry points", relay_head, good_csv, "--lib libm.so.6 " + run,
       "libm.so.6 does not export Varnel_init, Varnel_step, Varnel_cleanup"},
      {"library that cannot be loaded", relay_head, good_csv, "--lib ./none.so " + run,
       "cannot load the relay library ./none.so"},
      {"creation returning null", relay_head, good_csv, run + " --lib " VARNEL_LIBRARY_PATH,
       "relay r: Varnel_init returned null"},
      // After the run: the results CSV written while it stepped is dropped.
      {"an output that cannot be written", relay_head, good_csv, run + " --report /dev/full",
       "cannot write /dev/full"},
  };
  for (const bad_input &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts in an empty folder. Otherwise an in.csv from the case before would make the
    // missing CSV file case succeed, and files left behind could not be traced to the case that
    // left them.
    for (const auto &entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    write_text(dir / "s.toml", c.scenario);
    if (!c.csv.empty()) write_text(dir / "in.csv", c.csv);
    // The test for a name that begins this way covers both cases about creation. The preloaded
    // library makes creation fail, so Varnel_init returns null; in the second case the bad row
    // must still be reported first.
    const std::string env = std::string(c.name).rfind("creation returning null", 0) == 0
                                ? "LD_PRELOAD='" FAIL_RECORD_ALLOCATION "'"
                                : "";
    const outcome o = varnel(c.args, env);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << "stderr: " << o.err;
    // In these cases the row that does not parse comes far down the file. The warnings must have
    // been held back until the whole input was read, or they would be on stderr by then.
    if (std::string(c.name).find("later row") != std::string::npos) {
      EXPECT_EQ(o.err.find("warning:"), std::string::npos) << "stderr: " << o.err;
    }
    // Whatever the error and however far the run came, just the two input files may be left. This
    // covers the named outputs and also any temporary file a writer may have put beside them.
    for (const auto &entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "s.toml" || name == "in.csv") << "left behind: " << name;
    }
  }
}

// A record's two files are renamed into place: over a device or a pipe
// that would replace the node itself (as root, /dev/full), so such a path
// is refused before the run, and the node stays what it was.
TEST_F(VarnelCommand, RecordOutputsRefuseAPathThatIsNotARegularFile) {
  // In the second case the path given ends in .CFG and the pipe lies at the name of its data file.
  // The extension's case carries over, so the partner is pipe.DAT, and both files of the record
  // have to be checked.
  const std::pair<std::string, std::string> cases[] = {
      {"run s.toml --out out.csv --comtrade-out pipe.cfg", "pipe.cfg is not a regular file"},
      {"run s.toml --out out.csv --comtrade-out pipe.CFG", "pipe.DAT is not a regular file"},
      {"fault --type L1E --location 50 --out out.csv --comtrade pipe.cfg",
       "pipe.cfg is not a regular file"},
  };
  for (const auto &[args, message] : cases) {
    SCOPED_TRACE(args);
    // Two cases make a pipe of the same name, and mkfifo fails if the name exists, so the folder
    // is cleared first.
    for (const auto &entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    write_text(dir / "s.toml", relay_head);
    write_text(dir / "in.csv", good_csv);
    const bool upper = args.find(".CFG") != std::string::npos;
    const fs::path pipe = dir / (upper ? "pipe.DAT" : "pipe.cfg");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const outcome o = varnel(args);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    // The pipe must still be a pipe, neither replaced nor removed by the cleaning up after the
    // error, and out.csv must not have been started.
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_FALSE(fs::exists(dir / "out.csv"));
  }
}

// Rough edges two new users hit: a spreadsheet's CSV, help that lists the
// file keys, option values in either case, a record too short before its
// trigger.
// A generated fault knows its inception: the summary, the results CSV and
// the expectations in ms count from it.
TEST_F(VarnelCommand, TimesCountFromFaultInception) {
  const outcome o = varnel("run " EXAMPLES_DIR "/fault_earth_zone1.toml --out out.csv");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("fault inception at step 11 (10 ms, 0.5 cycles)"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("trip held in 21 steps; 9 steps (9 ms) after fault inception"),
            std::string::npos)
      << o.out;
  const csv out = read_csv(dir / "out.csv");
  // With inception at step 11, step 1 is 1 - 11 = -10 steps from it, step 11 is 0 and step 20 is
  // 9. The steps are 1 ms long, so the column in ms holds the same numbers and one expected text
  // serves for both.
  for (const auto &[step, after] : {std::pair{1, -10}, std::pair{11, 0}, std::pair{20, 9}}) {
    const auto &row = out.rows[static_cast<std::size_t>(step - 1)];
    EXPECT_EQ(row[out.col("steps_from_inception")], std::to_string(after));
    EXPECT_EQ(row[out.col("ms_from_inception")], std::to_string(after));
  }
  std::string text = read_text(EXAMPLES_DIR "/fault_earth_zone1.toml");
  // 26 is the length of the text searched for. If the example no longer contains it, find returns
  // npos and replace throws, so the test fails instead of running the unchanged scenario.
  text.replace(text.find("first_trip_ms = [9.0, 9.0]"), 26, "first_trip_ms = [1, 5]");
  write_text(dir / "late.toml", text);
  const outcome late = varnel("run late.toml");
  // The relay trips 9 ms after inception, outside 1 to 5 ms. The scenario itself is valid, so the
  // exit code is 1 and not 2.
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.out.find("expected the first trip 1 to 5 ms after fault inception, tripped at 9 "
                          "ms (step 20 (19 ms, 0.95 cycles))"),
            std::string::npos)
      << late.out;
}

// The host's scheme timers: zone 1 held back by t1 = 100 ms (the fault
// lasts 30), zone 2 (set from step 20 with zone 1) trips the scheme after
// t2 = 5 ms, at step 25: 14 ms after inception. The relay's own trip stays.
TEST_F(VarnelCommand, SchemeTimersDelayTheHostsTrip) {
  std::string text = read_text(EXAMPLES_DIR "/fault_earth_zone1.toml");
  // The scheme table is inserted ahead of [relay.expect], whose header of 15 characters is written
  // again, followed by the new key. The example's own expectations therefore still follow in the
  // same table and still apply.
  text.replace(text.find("[relay.expect]\n"), 15,
               "[relay.scheme]\nt1 = 100.0\nt2 = 5.0\n\n[relay.expect]\n"
               "scheme_first_trip_ms = [14.0, 14.0]\n");
  write_text(dir / "scheme.toml", text);
  const outcome o = varnel("run scheme.toml --out out.csv --report r.html");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(read_text(dir / "r.html").find("{\"name\":\"host's scheme trip\",\"runs\":[[25,40]]}"),
            std::string::npos);
  EXPECT_NE(o.out.find("relay line_relay: TRIP at step 20"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("the host's scheme (t1 100 ms, t2 5 ms): TRIP at step 25 (24 ms, 1.2 "
                       "cycles) by zone 2; 14 steps (14 ms) after fault inception"),
            std::string::npos)
      << o.out;
  const csv out = read_csv(dir / "out.csv");
  for (std::size_t row = 0; row < out.rows.size(); ++row) {
    // Step 25 is the scheme's trip and step 40 the last of the fault, which starts at step 11 and
    // lasts 30 steps. The report must show the same span as the run [25,40].
    const bool set = row + 1 >= 25 && row + 1 <= 40;  // until the breaker opens
    EXPECT_EQ(out.rows[row][out.col("scheme_trip")], set ? "1" : "0") << "step " << row + 1;
  }
  // The scenario already changed above is changed once more, so the scheme is still in it. Its
  // trip 14 ms after inception lies outside 0 to 10 ms, which must be reported as a missed
  // expectation with exit code 1.
  text.replace(text.find("[14.0, 14.0]"), 12, "[0.0, 10.0]");
  write_text(dir / "late.toml", text);
  const outcome late = varnel("run late.toml");
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.out.find("expected the host's scheme to trip 0 to 10 ms after fault inception, "
                          "it tripped at 14 ms by zone 2"),
            std::string::npos)
      << late.out;
}

TEST_F(VarnelCommand, ByteOrderMarkCsvReads) {
  write_text(dir / "s.toml", relay_head);
  // The three bytes are the UTF-8 byte order mark. Taken as part of the first name, they would
  // hide the column v1_re, and the run would stop for want of a phasor column.
  write_text(dir / "in.csv", "\xEF\xBB\xBF" + good_csv);
  const outcome o = varnel("run s.toml --out out.csv");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(read_csv(dir / "out.csv").rows.size(), 3u);
}

TEST_F(VarnelCommand, HelpListsTheFileKeysWithTheirDefaults) {
  // Texts that must be found in the help of each command. Most are keys with a default, so
  // changing a default in the program means changing it here as well.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"fault --help", {"zs1 = [0.025, 0.25]", "prefault_steps = 10", "current_reference"}},
      {"sweep --help",
       {"[fault]: type, location, r_fault, sir", "fault_steps = 40", "[[relay]]",
        "step_seconds = ... (times in ms"}},
      {"search --help",
       {"method = \"plane\" or \"location\"", "test_current = 1.0", "es = 1",
        "test_model = \"constant_current\"", "\"constant_source_impedance\" (source_impedance"}},
  };
  for (const auto &[args, keys] : cases) {
    SCOPED_TRACE(args);
    const outcome o = varnel(args);
    EXPECT_EQ(o.status, 0);
    for (const std::string &key : keys) EXPECT_NE(o.out.find(key), std::string::npos) << key;
  }
}

TEST_F(VarnelCommand, ChoicesTakeAnyCase) {
  const outcome o = varnel("fault --type l1e --location 50 --comtrade f.cfg --comtrade-type ASCII");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(read_text(dir / "f.cfg").find("ASCII"), std::string::npos);
}

// The options of `varnel fault` come from the reader's key table: each
// key given as an option writes what the same key in a file writes, and
// the help lists it.
TEST_F(VarnelCommand, EveryFaultKeyIsAnOptionOfTheSameMeaning) {
  write_text(dir / "base.toml", "type = 'L1E'\nlocation = 50.0\n");
  const std::string help = varnel("fault --help").out;
  // Tries one key in both ways, as an option on top of base.toml and as a line in a file, and
  // compares what the two runs write. An ASSERT in it leaves this call alone, so the remaining
  // keys are still tried after one has failed.
  const auto check = [&](std::string_view key, varnel_host::key_type type, std::string_view choices,
                         const std::string &prefix) {
    SCOPED_TRACE(prefix + std::string(key));
    std::string option_value, file_value;
    switch (type) {
      case varnel_host::key_type::complex:
        // A complex value is two arguments on the command line and a list of two in the file.
        option_value = "0.03 0.35";
        file_value = "[0.03, 0.35]";
        break;
      case varnel_host::key_type::number:
        option_value = file_value = "0.7";
        break;
      case varnel_host::key_type::steps:
        option_value = file_value = "7";
        break;
      case varnel_host::key_type::flag:
        option_value = file_value = "false";
        break;
      case varnel_host::key_type::text:
        // Takes the last word of the key's choices. With a single word rfind returns npos, and
        // adding 1 wraps that round to 0, so the whole text is used.
        option_value = std::string(choices.substr(choices.rfind(' ') + 1));
        file_value = "'" + option_value + "'";
        break;
      case varnel_host::key_type::table:
        // A table has no single value to give as an option. The keys of the ct table are tried one
        // by one in the second loop below.
        return;
    }
    std::string option = "--" + prefix + std::string(key);
    // Options are spelled with hyphens where the keys have underscores: prefault_steps becomes
    // --prefault-steps.
    for (char &c : option) c = c == '_' ? '-' : c;
    const std::string line = std::string(key) + " = " + file_value + "\n";
    std::string keyed;
    // type and location are required, so the file has to hold both. The one under test is left out
    // here because its own line follows, and TOML does not allow a key to be given twice.
    if (key != "type") keyed += "type = 'L1E'\n";
    if (key != "location") keyed += "location = 50.0\n";
    // A key of the ct table goes under its header at the end of the file, after the top-level
    // keys, which would otherwise be read as part of that table.
    write_text(dir / "keyed.toml", prefix.empty() ? keyed + line : keyed + "[ct]\n" + line);
    const outcome by_option =
        varnel("fault base.toml " + option + " " + option_value + " --out a.csv --comtrade a.cfg");
    ASSERT_EQ(by_option.status, 0) << by_option.err;
    const outcome by_file = varnel("fault keyed.toml --out b.csv --comtrade b.cfg");
    ASSERT_EQ(by_file.status, 0) << by_file.err;
    // The phasor CSV and the record's data file are compared as bytes. The two runs write under
    // different names, a and b, so neither can be compared with itself.
    EXPECT_EQ(read_text(dir / "a.csv"), read_text(dir / "b.csv"));
    EXPECT_EQ(read_text(dir / "a.dat"), read_text(dir / "b.dat"));
    // The help has to show the key under its name in the file, with "ct." in front for that table,
    // and also under the option's spelling.
    const std::string listed = (prefix.empty() ? "  " : "  ct.") + std::string(key);
    EXPECT_NE(help.find(listed), std::string::npos);
    EXPECT_NE(help.find(option), std::string::npos);
  };
  for (const varnel_host::fault_key &k : varnel_host::fault_keys())
    check(k.name, k.type, k.choices, "");
  for (const varnel_host::ct_key &k : varnel_host::ct_keys())
    check(k.name, k.type, k.choices, "ct-");
}

TEST_F(VarnelCommand, ReplayWarnsOfAPrefaultShorterThanOneWindow) {
  // The warned case has 5 ms before the trigger, short of the 20 ms window, and the other has 30
  // ms, which is more than enough.
  for (const auto &[prefault, warned] : {std::pair{5, true}, std::pair{30, false}}) {
    SCOPED_TRACE(prefault);
    ASSERT_EQ(varnel("fault --type L1E --location 50 --comtrade f.cfg --prefault-steps " +
                     std::to_string(prefault))
                  .status,
              0);
    const outcome o = varnel(
        "comtrade f.cfg --phasors p.csv --rated-voltage 110000 "
        "--rated-current 1000");
    // A prefault that is too short is worth a warning and not an error, so both replays must
    // succeed. The text searched for contains the length in ms, and it has to be present in the
    // first case and absent in the second.
    EXPECT_EQ(o.status, 0) << o.err;
    const std::size_t at = o.out.find("warning: " + std::to_string(prefault) +
                                      " ms of the record before its trigger, less than one DFT "
                                      "window (20 ms)");
    EXPECT_EQ(at != std::string::npos, warned) << o.out;
  }
}

}  // namespace
