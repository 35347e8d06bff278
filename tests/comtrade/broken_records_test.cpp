// Small synthetic records, each broken in one way real files are: read with
// a warning when the meaning stays clear, refused with file, line and field
// otherwise. Also the parts of the format the shared records do not use.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/comtrade/comtrade.h"

namespace {

using namespace varnel_host;

// Two analogue channels (a secondary CT and a primary VT with an offset b)
// and one status channel, four samples at 1 kHz.
const std::string base_cfg =
    "Test station,relay 7,1999\n"
    "3,2A,1D\n"
    "1,IA,A,line,A,0.01,0,0,-32767,32767,600,1,S\n"
    "2,VA,A,line,kV,0.1,0.5,0,-32767,32767,110,0.1,P\n"
    "1,TRIP,,,0\n"
    "50\n"
    "1\n"
    "1000,4\n"
    "01/02/2020,10:00:00.000000\n"
    "01/02/2020,10:00:00.002000\n"
    "BINARY\n"
    "1\n";

// One row of the data file as raw integers, before a and b scale them. In binary it takes 4 + 4 +
// 2 + 2 + 2 = 14 bytes, the sample size the messages below speak of.
struct sample {
  std::uint32_t n, timestamp;
  std::int16_t ia, va;
  std::uint16_t status;
};

// Numbers run from 1 and timestamps rise by 1000 microseconds, in step with the 1 kHz rate. The
// trip goes to 1 at the third sample, where IA stands at the top of its range: 32767 is a value,
// not a missing one.
const std::vector<sample> base_samples = {
    {1, 0, 100, 10, 0}, {2, 1000, -50, 20, 0}, {3, 2000, 32767, -30, 1}, {4, 3000, 0, 40, 1}};

// Encodes the samples back to back, low byte first, as the binary format stores them.
std::string binary_dat(const std::vector<sample> &samples) {
  std::string out;
  const auto put = [&out](std::uint32_t v, int bytes) {
    // Picks the bytes from the lowest up: a timestamp of 1000 is 0x3E8 and is written E8 03 00 00.
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  };
  for (const sample &s : samples) {
    put(s.n, 4), put(s.timestamp, 4);
    // The cast keeps the two's complement pattern: -50 becomes 0xFFCE and is written CE FF.
    put(static_cast<std::uint16_t>(s.ia), 2), put(static_cast<std::uint16_t>(s.va), 2);
    put(s.status, 2);
  }
  return out;
}

// Writes the same fields as comma-separated lines. The CR LF ends matter to the cases that edit
// the text, one of which searches for them.
std::string ascii_dat(const std::vector<sample> &samples) {
  std::string out;
  for (const sample &s : samples)
    out += std::to_string(s.n) + "," + std::to_string(s.timestamp) + "," + std::to_string(s.ia) +
           "," + std::to_string(s.va) + "," + std::to_string(s.status) + "\r\n";
  return out;
}

using edits = std::vector<std::pair<std::string, std::string>>;

// Changes the first match only, so an edit must name enough text to be unique or to come first. A
// missing match fails the test instead of quietly leaving the record unbroken. ASSERT_NE returns
// only from this function, so the caller goes on with the text unchanged.
void replace_once(std::string &text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(std::string::npos, at) << "fixture lacks '" << from << "'";
  text.replace(at, from.size(), to);
}

// One way to break the base record. Edits to the samples keep the encoding well formed, such as a
// missing last sample; edits to the encoded data can cut bytes or spoil a digit. Empty functions
// are skipped.
struct broken_case {
  const char *name;
  data_type data;  // ascii or binary
  edits cfg_edits;
  std::function<void(std::vector<sample> &)> sample_edit;  // before encoding
  std::function<void(std::string &)> dat_edit;             // after encoding
  const char *message;  // the error, or for an accepted record one warning
  bool accepted;
  std::function<void(const comtrade_record &)> check;
};

struct built {
  std::string cfg, dat;
};

// Makes the two file texts for one case from fresh copies of the base record, so no case sees the
// edits of another.
built build(const broken_case &c) {
  built b{base_cfg, {}};
  // Done before the case's own edits, so in an ASCII case these find "ASCII" and no longer
  // "BINARY" in the configuration.
  if (c.data == data_type::ascii) replace_once(b.cfg, "BINARY\n", "ASCII\n");
  // The edits run in order, each on the text the one before it left.
  for (const auto &[from, to] : c.cfg_edits) replace_once(b.cfg, from, to);
  std::vector<sample> samples = base_samples;
  if (c.sample_edit) c.sample_edit(samples);
  b.dat = c.data == data_type::ascii ? ascii_dat(samples) : binary_dat(samples);
  if (c.dat_edit) c.dat_edit(b.dat);
  return b;
}

const auto binary = data_type::binary;
const auto ascii = data_type::ascii;
// All 32 bits set is how binary data marks a timestamp as missing.
const auto all_ones = [](std::vector<sample> &s) {
  for (sample &x : s) x.timestamp = 0xFFFFFFFFu;
};

// Line numbers in the messages follow base_cfg: 2 holds the channel counts, 3 and 4 the analogue
// channels, 5 the status channel, 7 the number of rates, 8 the rate, 9 and 10 the start and
// trigger times, 11 the file type. Edits that add rate lines push the later ones down. In the
// first case, 4 samples of 14 bytes less 5 leave 51 bytes, which is 3 whole samples and 9 bytes.
const std::vector<broken_case> broken_cases = {
    // Refused.
    {"truncated binary data",
     binary,
     {},
     {},
     [](std::string &d) { d.resize(d.size() - 5); },
     "t.dat: truncated: 3 whole 14-byte samples and 9 bytes, but the rate table declares 4",
     false,
     {}},
    {"truncated ASCII data",
     ascii,
     {},
     [](std::vector<sample> &s) { s.pop_back(); },
     {},
     "t.dat: holds 3 samples, but the rate table declares 4",
     false,
     {}},
    {"bad number in the cfg",
     binary,
     {{"0.01", "0.0l"}},
     {},
     {},
     "t.cfg:3: analog channel 1 a: '0.0l' is not a number",
     false,
     {}},
    {"bad number in ASCII data",
     ascii,
     {},
     {},
     [](std::string &d) { replace_once(d, "-50", "-5O"); },
     "t.dat:2: analog channel 1: '-5O' is not a number",
     false,
     {}},
    {"missing line",
     binary,
     {{"BINARY\n1\n", ""}},
     {},
     {},
     "t.cfg:11: file type: missing line (the file ends)",
     false,
     {}},
    {"huge declared channel count",
     binary,
     {{"3,2A,1D", "100000002,100000001A,1D"}},
     {},
     {},
     "t.cfg:2: TT,##A,##D: 100000001A and 1D declared, but the file has 10 more lines",
     false,
     {}},
    {"huge declared rate count",
     binary,
     {{"50\n1\n", "50\n4000000000\n"}},
     {},
     {},
     "t.cfg:7: nrates: 4000000000 rates declared, but the file has 5 more lines",
     false,
     {}},
    {"rate table shorter than the data",
     binary,
     {{"1000,4", "1000,2"}},
     {},
     {},
     "t.dat: holds 4 samples, but the rate table declares 2",
     false,
     {}},
    {"extra sample that does not continue the numbering",
     binary,
     {{"1000,4", "1000,3"}},
     [](std::vector<sample> &s) { s[3].n = 9; },
     {},
     "t.dat: holds 4 samples, but the rate table declares 3",
     false,
     {}},
    {"channel total that does not add up",
     binary,
     {{"3,2A,1D", "4,2A,1D"}},
     {},
     {},
     "t.cfg:2: TT: 4 is not 2 + 1",
     false,
     {}},
    {"unknown P/S flag",
     binary,
     {{"600,1,S", "600,1,X"}},
     {},
     {},
     "t.cfg:3: analog channel 1 PS: 'X' is neither P nor S",
     false,
     {}},
    {"ratio that cannot convert",
     binary,
     {{"600,1,S", "600,0,S"}},
     {},
     {},
     "t.cfg:3: analog channel 1 secondary: not positive, so the values cannot be given in "
     "primary units",
     false,
     {}},
    {"min above max",
     binary,
     {{"0,-32767,32767,600", "0,32767,-32767,600"}},
     {},
     {},
     "t.cfg:3: analog channel 1 min: above max",
     false,
     {}},
    {"unknown data type",
     binary,
     {{"BINARY\n", "BINARY64\n"}},
     {},
     {},
     "t.cfg:11: file type: 'BINARY64' is not ASCII, BINARY, BINARY32 or FLOAT32",
     false,
     {}},
    {"time of day out of range",
     binary,
     {{"01/02/2020,10:00:00.002000", "01/02/2020,10:61:00.002000"}},
     {},
     {},
     "t.cfg:10: trigger time: '10:61:00.002000' is not a time of day",
     false,
     {}},
    {"nrates = 0 and a timestamp missing",
     binary,
     {{"1\n1000,4\n", "0\n0,4\n"}},
     [](std::vector<sample> &s) { s[2].timestamp = 0xFFFFFFFFu; },
     {},
     "t.dat: sample 3: timestamp missing, and with nrates = 0 nothing else gives its time",
     false,
     {}},
    {"rate segments out of order",
     binary,
     {{"1\n1000,4\n", "2\n1000,3\n500,2\n"}},
     {},
     {},
     "t.cfg:9: rate 2 endsamp: 2 is not above the previous 3",
     false,
     {}},
    {"negative sampling rate",
     binary,
     {{"1000,4", "-5,4"}},
     {},
     {},
     "t.cfg:8: rate 1 samp: '-5' is not a sampling rate",
     false,
     {}},
    {"ASCII line short of a field",
     ascii,
     {},
     {},
     [](std::string &d) { replace_once(d, "3,2000,32767,-30,1", "3,2000,32767,1"); },
     "t.dat:3: 4 fields, expected 5",
     false,
     {}},
    {"ASCII status not 0 or 1",
     ascii,
     {},
     {},
     [](std::string &d) { replace_once(d, "3,2000,32767,-30,1", "3,2000,32767,-30,2"); },
     "t.dat:3: status channel 1: '2' is not 0 or 1",
     false,
     {}},
    {"analog line short of a field",
     binary,
     {{"110,0.1,P\n", "110,0.1\n"}},
     {},
     {},
     "t.cfg:4: analog channel 2: 12 fields, expected 13 (or 10 before 1999)",
     false,
     {}},
    {"negative ASCII timestamp without a rate table",
     ascii,
     {{"1\n1000,4\n", "0\n0,4\n"}},
     {},
     [](std::string &d) { replace_once(d, "2,1000,", "2,-1000,"); },
     "t.dat:2: timestamp: '-1000' is not a 32-bit whole number",
     false,
     {}},
    {"rate lines that go back",
     binary,
     {{"1\n1000,4\n", "3\n1000,2\n1000,2\n500,1\n"}},
     {},
     {},
     "t.cfg:10: rate 3 endsamp: 1 is not above the previous 2",
     false,
     {}},
    {"ASCII line of many fields",
     ascii,
     {},
     {},
     [](std::string &d) { replace_once(d, "3,2000,32767,-30,1", "3,2000,32767,-30,1,2,,3"); },
     "t.dat:3: 8 fields, expected 5",
     false,
     {}},

    // Accepted with a warning.
    {"one sample above endsamp",
     binary,
     {{"1000,4", "1000,3"}},
     {},
     {},
     "t.dat: holds 4 samples, one more than endsamp 3; the last is kept",
     true,
     [](const comtrade_record &r) {
       // The check below reads times[3], so a wrong count must stop here.
       ASSERT_EQ(4u, r.times.size());
       // The last segment is stretched from 3 to 4 to cover the kept sample, which then gets its
       // time from the same 1 ms period.
       EXPECT_EQ(4u, r.rates.back().endsamp);
       EXPECT_DOUBLE_EQ(0.003, r.times[3]);
     }},
    {"one line above endsamp in ASCII",
     ascii,
     {{"1000,4", "1000,3"}},
     {},
     {},
     "t.dat: holds 4 samples, one more than endsamp 3; the last is kept",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(4u, r.times.size()); }},
    {"0x1A padding after binary data",
     binary,
     {},
     {},
     [](std::string &d) { d += "\x1a\x1a\x1a"; },
     "t.dat: 3 bytes of padding after the last sample ignored",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(4u, r.times.size()); }},
    {"zero fill longer than a sample",
     binary,
     {},
     {},
     [](std::string &d) { d += std::string(32, '\0'); },
     "t.dat: 32 bytes of padding after the last sample ignored",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(4u, r.times.size()); }},
    {"0x1A at the end of ASCII data",
     ascii,
     {},
     {},
     [](std::string &d) { d += "\x1a"; },
     "t.dat: 1 bytes of 0x1A padding at the end ignored",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(4u, r.times.size()); }},
    {"trailing bytes short of a sample",
     binary,
     {},
     {},
     [](std::string &d) { d += "ab"; },
     "t.dat: 2 trailing bytes, less than a sample, ignored",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(4u, r.times.size()); }},
    {"trailing commas in ASCII data",
     ascii,
     {},
     {},
     [](std::string &d) {
       // Swaps the CR for a comma, which leaves an empty sixth field. Only the first two lines end
       // in a status of 0 and change. The loop ends because the new text no longer matches the
       // search.
       for (std::size_t at; (at = d.find(",0\r\n")) != std::string::npos;)
         d.replace(at, 4, ",0,\n");
     },
     "t.dat: empty fields at line ends ignored",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(0, r.status[0].values[1]); }},
    {"empty skew",
     binary,
     {{"0.01,0,0,-32767", "0.01,0,,-32767"}},
     {},
     {},
     "skew is empty; taken as 0 (analog channel 1)",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(0.0, r.analog[0].skew); }},
    {"floating min/max",
     binary,
     {{"-32767,32767,110", "-3276.5,3276.5,110"}},
     {},
     {},
     "min/max are not whole numbers; kept (analog channel 2)",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(3276.5, r.analog[1].max); }},
    {"Latin-1 text",
     binary,
     {{"Test station", "Test st\xe4tion"}},
     {},
     {},
     "t.cfg:1: text is not UTF-8; read as CP1252",
     true,
     [](const comtrade_record &r) { EXPECT_EQ("Test st\xc3\xa4tion", r.station); }},
    {"timestamps all ones",
     binary,
     {},
     all_ones,
     {},
     "t.dat: data timestamps are missing (all ones); times follow the sampling rate",
     true,
     [](const comtrade_record &r) { EXPECT_DOUBLE_EQ(0.002, r.times[2]); }},
    {"phase field without a phase",
     binary,
     {{"1,IA,A,", "1,IA,7,"}},
     {},
     {},
     "phase field '7' names no phase (analog channel 1)",
     true,
     [](const comtrade_record &r) { EXPECT_EQ("7", r.analog[0].phase); }},
    {"invalid revision",
     binary,
     {{",1999\n", ",1997\n"}},
     {},
     {},
     "t.cfg:1: revision: '1997' is not 1991, 1999 or 2013; read as 1999 from the channel lines",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(1999, r.revision); }},
    {"missing binary value",
     binary,
     {},
     [](std::vector<sample> &s) { s[1].ia = -32768; },
     {},
     "t.dat: 1 analog values missing; kept as NaN",
     true,
     [](const comtrade_record &r) {
       // -32768 lies outside the declared range and marks a missing value in 16-bit data, so it
       // must not be scaled like a number.
       EXPECT_TRUE(std::isnan(r.analog[0].values[1]));
       // The neighbour is untouched: 100 * 0.01 is 1 A secondary, and the 600:1 ratio makes it 600
       // A primary, the default units.
       EXPECT_DOUBLE_EQ(600.0 * 1.0, r.analog[0].values[0]);
     }},
    {"missing ASCII value",
     ascii,
     {},
     {},
     [](std::string &d) { replace_once(d, "2,1000,-50,20", "2,1000,,20"); },
     "t.dat: 1 analog values missing; kept as NaN",
     true,
     [](const comtrade_record &r) { EXPECT_TRUE(std::isnan(r.analog[0].values[1])); }},
    {"one rate of 0",
     binary,
     {{"1000,4", "0,4"}},
     [](std::vector<sample> &s) { s[3].timestamp = 5000; },
     {},
     "t.cfg:8: rate 1 samp: 0 with nrates = 1; times taken from the timestamps",
     true,
     [](const comtrade_record &r) {
       // A rate of 0 describes no segment, so none is kept.
       EXPECT_TRUE(r.rates.empty());
       // The last timestamp was moved to 5000 microseconds. Times built from even 1 ms steps would
       // give 0.003 here, so 0.005 can only come from the timestamps.
       EXPECT_DOUBLE_EQ(0.005, r.times[3]);
     }},
    {"month first",
     binary,
     {{"01/02/2020,10:00:00.002000", "02/13/2020,10:00:00.002000"}},
     {},
     {},
     "t.cfg:10: trigger date: '02/13/2020' has the month first; read as mm/dd/yyyy",
     true,
     [](const comtrade_record &r) {
       // 13 cannot be a month, so the day-first reading is ruled out and the date becomes 13
       // February.
       EXPECT_EQ(2, r.trigger.month);
       EXPECT_EQ(13, r.trigger.day);
     }},
    {"empty P/S flag",
     binary,
     {{"600,1,S", "600,1,"}},
     {},
     {},
     "P/S flag is empty; taken as P (analog channel 1)",
     true,
     [](const comtrade_record &r) { EXPECT_DOUBLE_EQ(1.0, r.analog[0].values[0]); }},
    {"status line of four fields",
     binary,
     {{"1,TRIP,,,0\n", "1,TRIP,A,line\n"}},
     {},
     {},
     "4 fields, the normal state missing; taken as 0 (status channel 1)",
     true,
     [](const comtrade_record &r) {
       // The four fields are number, name, phase and circuit. Only the normal state is filled in;
       // the circuit must not be taken for it.
       EXPECT_EQ(0, r.status[0].normal);
       EXPECT_EQ("line", r.status[0].circuit);
       // The shorter line must not disturb the status bits of the data.
       EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 1, 1}), r.status[0].values);
     }},
    {"binary samples numbered from 0, one more than endsamp",
     binary,
     {{"1000,4", "1000,3"}},
     [](std::vector<sample> &s) {
       // The numbers become 0 to 3, so the last one equals the declared endsamp 3 although there
       // are 4 samples.
       for (std::uint32_t i = 0; i < s.size(); ++i) s[i].n = i;
     },
     {},
     "t.dat: holds 4 samples, one more than endsamp 3 (numbered from 0); the last is kept",
     true,
     [](const comtrade_record &r) {
       ASSERT_EQ(4u, r.times.size());
       EXPECT_DOUBLE_EQ(0.003, r.times[3]);
       // The kept sample must bring its own values, not just a time: raw 40 gives 0.1 * 40 + 0.5 =
       // 4.5, so the difference is 0.
       EXPECT_DOUBLE_EQ(0.0, r.analog[1].values[3] - 0.1 * 40 - 0.5);
     }},
    {"negative ASCII timestamp with a rate table",
     ascii,
     {},
     {},
     [](std::string &d) { replace_once(d, "2,1000,", "2,-1000,"); },
     "t.dat: 1 data timestamps are negative; times follow the sampling rate",
     true,
     [](const comtrade_record &r) { EXPECT_DOUBLE_EQ(0.001, r.times[1]); }},
    {"blank ASCII timestamps",
     ascii,
     {},
     {},
     [](std::string &d) {
       // Blanks one timestamp per line. As only the first match changes, ",0," hits the timestamp
       // of the first line and leaves the IA value 0 in the fourth line alone.
       for (const char *stamp : {",0,", ",1000,", ",2000,", ",3000,"}) replace_once(d, stamp, ",,");
     },
     "t.dat: data timestamps are blank (left out, as a rate table allows); times follow the "
     "sampling rate",
     true,
     [](const comtrade_record &r) { EXPECT_DOUBLE_EQ(0.003, r.times[3]); }},
    {"rate line repeated",
     binary,
     {{"1\n1000,4\n", "2\n1000,4\n1000,4\n"}},
     {},
     {},
     "t.cfg:9: rate 2: repeats the line before; merged",
     true,
     [](const comtrade_record &r) {
       // A repeated line adds no samples, so one segment remains and still ends at sample 4.
       ASSERT_EQ(1u, r.rates.size());
       EXPECT_EQ(4u, r.rates[0].endsamp);
     }},
    {"the same rate on two lines",
     binary,
     {{"1\n1000,4\n", "2\n1000,2\n1000,4\n"}},
     {},
     {},
     "t.cfg:9: rate 2: the same rate as the line before; merged",
     true,
     [](const comtrade_record &r) {
       // Samples 1 and 2 and samples 3 and 4 share one rate, so the two lines become one segment.
       ASSERT_EQ(1u, r.rates.size());
       // The merge must not move a sample: the steps stay at 1 ms across the old border.
       EXPECT_EQ((std::vector<double>{0, 0.001, 0.002, 0.003}), r.times);
     }},
    {"two rates ending at the same sample",
     binary,
     {{"1\n1000,4\n", "2\n1000,4\n500,4\n"}},
     {},
     {},
     "t.cfg:9: rate 2: ends at the same sample as the line before, so holds no samples; ignored",
     true,
     [](const comtrade_record &r) {
       // The second line would cover samples 5 to 4, which is none, so just the first line counts.
       ASSERT_EQ(1u, r.rates.size());
       // The rate of the dropped line, 500, must not replace the first one.
       EXPECT_EQ(1000.0, r.rates[0].rate);
     }},
    {"impossible start date",
     binary,
     {{"01/02/2020,10:00:00.000000", "31/13/2020,10:00:00.000000"}},
     {},
     {},
     "t.cfg:9: start date: '31/13/2020' is not a date; taken as the trigger date",
     true,
     [](const comtrade_record &r) {
       // Only the date is borrowed from the trigger, 1 February. The start keeps its own time of
       // day, which the next check shows by the 2 ms left between the two.
       EXPECT_EQ(2, r.start.month);
       EXPECT_NEAR(0.002, seconds_between(r.start, r.trigger), 1e-12);
     }},
    {"30 February",
     binary,
     {{"01/02/2020,10:00:00.002000", "30/02/2020,10:00:00.002000"}},
     {},
     {},
     "t.cfg:10: trigger date: '30/02/2020' is not a date; taken as the start date",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(1, r.trigger.day); }},
    {"implausible sampling rate",
     binary,
     {{"1000,4", "1e-300,4"}},
     {},
     {},
     "t.cfg:8: rate 1 samp: '1e-300' Hz is not a plausible sampling rate; kept",
     true,
     [](const comtrade_record &r) {
       // Four samples span three periods of 1e300 s, so the summary must print 3e+300 s and not
       // overflow or break on the odd rate.
       const std::string summary = comtrade_summary(r);
       EXPECT_NE(std::string::npos, summary.find("duration   3e+300 s")) << summary;
     }},
    {"implausible scale",
     binary,
     {{"0.1,0.5,0,-32767,32767,110", "1e300,0.5,0,-32767,32767,110"}},
     {},
     {},
     "a and b scale min..max beyond 1e15, not a plausible value; kept (analog channel 2)",
     true,
     [](const comtrade_record &r) { EXPECT_DOUBLE_EQ(1e301 + 0.5, r.analog[1].values[0]); }},
    {"no timemult line",
     binary,
     {{"BINARY\n1\n", "BINARY\n"}},
     {},
     {},
     "t.cfg:11: timemult: missing line; taken as 1",
     true,
     [](const comtrade_record &r) { EXPECT_EQ(1.0, r.timemult); }},
};

// Runs the whole table. A refused case must throw comtrade_error with exactly the given text; an
// accepted one must give a single warning that contains it, and then pass its own check of the
// values read.
TEST(ComtradeBrokenRecords, AreReadWithAWarningOrRefusedNamingFileLineAndField) {
  for (const broken_case &c : broken_cases) {
    SCOPED_TRACE(c.name);
    const built b = build(c);
    if (!c.accepted) {
      try {
        parse_comtrade(b.cfg, b.dat, "t.cfg", "t.dat");
        // Reached only when the parser returned without an error.
        ADD_FAILURE() << "accepted";
      } catch (const comtrade_error &error) {
        // The whole message is compared, file name and line included. An exception of another type
        // is not caught here and fails the test.
        EXPECT_EQ(c.message, std::string(error.what()));
      }
      continue;
    }
    const comtrade_record r = parse_comtrade(b.cfg, b.dat, "t.cfg", "t.dat");
    // More than one warning means that one defect was reported twice or that the base record is
    // not clean. A failure ends the test, so later cases are not run. The message guards against
    // front() on an empty list.
    ASSERT_EQ(1u, r.warnings.size()) << (r.warnings.empty() ? "" : r.warnings.front());
    // A search, not a comparison, since some expected texts leave out the file and line in front.
    EXPECT_NE(std::string::npos, r.warnings.front().find(c.message)) << r.warnings.front();
    if (c.check) c.check(r);
  }
}

// Every prefix of a valid record, and every single-byte corruption of its
// configuration, is either read or refused with comtrade_error; under the
// address sanitizer this also shows no read goes past a buffer.
TEST(ComtradeBrokenRecords, CutsAndCorruptionsNeverEscapeAsOtherErrors) {
  // Both encodings are tried because their data take different paths: fixed 14-byte samples
  // against lines of fields.
  for (const data_type type : {binary, ascii}) {
    // A case with no edits builds the valid record in the chosen encoding.
    const built b = build({"", type, {}, {}, {}, "", true, {}});
    // Cuts the configuration at each length from 0 up to one byte short of the whole, with the
    // data left complete.
    for (std::size_t cut = 0; cut < b.cfg.size(); ++cut) {
      try {
        parse_comtrade(b.cfg.substr(0, cut), b.dat, "t.cfg", "t.dat");
      } catch (const comtrade_error &) {
      }
    }
    // The same for the data, with the configuration complete, so the declared 4 samples no longer
    // match what is there.
    for (std::size_t cut = 0; cut < b.dat.size(); ++cut) {
      try {
        parse_comtrade(b.cfg, b.dat.substr(0, cut), "t.cfg", "t.dat");
      } catch (const comtrade_error &) {
      }
    }
    for (std::size_t at = 0; at < b.cfg.size(); ++at) {
      // A comma or line feed changes how many fields or lines there are, 9 makes numbers larger, a
      // minus turns them negative or malformed, and 0xFF is not valid UTF-8.
      for (const char byte : {',', '\n', '9', '-', '\xff'}) {
        // A new copy each time, so that just one byte differs from the valid record.
        std::string cfg = b.cfg;
        cfg[at] = byte;
        try {
          parse_comtrade(cfg, b.dat, "t.cfg", "t.dat");
        } catch (const comtrade_error &) {
        }
      }
    }
  }
}

// Reads the same record in each of the three unit choices, then checks more samples in the default
// one. One channel is recorded in secondary and one in primary units, so each conversion has to
// change one and leave the other.
TEST(ComtradeFormat, ScalesToRecordedPrimaryOrSecondaryUnits) {
  const std::string dat = binary_dat(base_samples);
  struct expected_units {
    value_units units;
    double ia, va;  // first sample: IA x = 100 (S, 600:1), VA x = 10 (P, 110:0.1)
  };
  // IA is 100 * 0.01 = 1.0 A as recorded in secondary units, so primary multiplies it by 600 / 1.
  // VA is 10 * 0.1 + 0.5 = 1.5 kV and already primary, so secondary multiplies it by 0.1 / 110.
  // The offset b is added before the ratio is applied.
  for (const expected_units &e : {expected_units{value_units::recorded, 1.0, 1.5},
                                  expected_units{value_units::primary, 600.0, 1.5},
                                  expected_units{value_units::secondary, 1.0, 1.5 * 0.1 / 110}}) {
    read_options options;
    options.units = e.units;
    const comtrade_record r = parse_comtrade(base_cfg, dat, "t.cfg", "t.dat", options);
    // The unedited base record must read without a warning; the broken cases rely on this when
    // they expect exactly one.
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(e.units, r.units);
    EXPECT_DOUBLE_EQ(e.ia, r.analog[0].values[0]);
    EXPECT_DOUBLE_EQ(e.va, r.analog[1].values[0]);
  }
  // Without options the values come in primary units, as the IA checks below show with their
  // factor of 600.
  const comtrade_record r = parse_comtrade(base_cfg, dat, "t.cfg", "t.dat");
  EXPECT_DOUBLE_EQ(-0.5 * 600, r.analog[0].values[1]);
  // The largest raw value, 32767 * 0.01 = 327.67 A secondary, is scaled like any other.
  EXPECT_DOUBLE_EQ(327.67 * 600, r.analog[0].values[2]);
  // The offset is added after the sign is applied: 0.1 * -30 + 0.5 = -2.5.
  EXPECT_DOUBLE_EQ(0.1 * -30 + 0.5, r.analog[1].values[2]);
  EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 1, 1}), r.status[0].values);
}

// Checks where sample times come from: the rate table when there is one, otherwise the timestamps,
// scaled by their unit and timemult.
TEST(ComtradeFormat, TimesFollowRateSegmentsOrScaledTimestamps) {
  struct timing {
    const char *name;
    edits cfg_edits;
    std::vector<double> times;
  };
  // With two rates, samples 1 and 2 are 1 ms apart and samples 3 and 4 each come 2 ms after the
  // one before, giving 0, 1, 3 and 5 ms. With nrates 0, a timestamp of 1000 and timemult 2.5 give
  // 2500 microseconds. Nine digits in the start time turn the same 1000 into nanoseconds.
  const std::vector<timing> timings = {
      {"one rate", {}, {0, 0.001, 0.002, 0.003}},
      // The gap before each sample is one period of the segment holding it.
      {"two rates", {{"1\n1000,4\n", "2\n1000,2\n500,4\n"}}, {0, 0.001, 0.003, 0.005}},
      {"timestamps in microseconds times timemult",
       {{"1\n1000,4\n", "0\n0,4\n"}, {"BINARY\n1\n", "BINARY\n2.5\n"}},
       {0, 2500e-6, 5000e-6, 7500e-6}},
      {"timestamps in nanoseconds with a nine-digit start time",
       {{"1\n1000,4\n", "0\n0,4\n"}, {"10:00:00.000000\n", "10:00:00.000000000\n"}},
       {0, 1000e-9, 2000e-9, 3000e-9}},
  };
  for (const timing &t : timings) {
    SCOPED_TRACE(t.name);
    std::string cfg = base_cfg;
    for (const auto &[from, to] : t.cfg_edits) replace_once(cfg, from, to);
    const comtrade_record r = parse_comtrade(cfg, binary_dat(base_samples), "t.cfg", "t.dat");
    ASSERT_EQ(t.times.size(), r.times.size());
    // The tolerance is far below a nanosecond, so a wrong unit or factor cannot pass in the last
    // case either.
    for (std::size_t i = 0; i < t.times.size(); ++i) EXPECT_NEAR(t.times[i], r.times[i], 1e-15);
  }
}

// This older layout has no revision year, 10 analogue fields without ratio or P/S flag, 3 status
// fields, dates with the month first and two-digit years, and no timemult line. All of it must
// read without a warning.
TEST(ComtradeFormat, ReadsThe1991Layout) {
  const std::string cfg =
      "Old station,old relay\n"
      "2,1A,1D\n"
      "1,IA,A,,A,0.5,1,0,-2047,2047\n"
      "1,TRIP,0\n"
      "60\n"
      "1\n"
      "2000,2\n"
      "12/31/95,23:59:59.999000\n"
      "12/31/95,23:59:59.999500\n"
      "ASCII\n";
  const comtrade_record r = parse_comtrade(cfg, "1,0,10,1\n2,500,-10,0\n", "t.cfg", "t.dat");
  // The missing timemult line earns a warning in a 1999 record, but here it is part of the layout.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
  EXPECT_EQ(1991, r.revision);
  // The two-digit year 95 is read as 1995.
  EXPECT_EQ(1995, r.start.year);
  EXPECT_EQ(12, r.start.month);
  EXPECT_EQ(31, r.start.day);
  EXPECT_NEAR(0.0005, seconds_between(r.start, r.trigger), 1e-12);
  // With no ratio given, only a and b apply: 0.5 * 10 + 1 = 6 and 0.5 * -10 + 1 = -4.
  EXPECT_EQ((std::vector<double>{6, -4}), r.analog[0].values);
  EXPECT_EQ((std::vector<std::uint8_t>{1, 0}), r.status[0].values);
  // The rate of 2000 Hz and the timestamp of 500 microseconds agree on this time.
  EXPECT_DOUBLE_EQ(0.0005, r.times[1]);
}

// Trigger times are reported against the start, which may lie in another
// day, month or year.
TEST(ComtradeFormat, SecondsBetweenCrossDaysMonthsAndLeapYears) {
  struct span {
    comtrade_time from, to;
    double seconds;
  };
  // The seventh number is nanoseconds and the last is the count of fraction digits. The first pair
  // crosses New Year: 1 ms to midnight and 1 ms after it. From 28 February to 1 March takes two
  // days in the leap years 2020 and 2000, and one in 2019 and 2100, as a century year is a leap
  // year only when 400 divides it. The 1 ns pair would be lost if both times were first turned
  // into large second counts held as doubles. The last pair runs backwards and must give a
  // negative result.
  const std::vector<span> spans = {
      {{2019, 12, 31, 23, 59, 59, 999000000, 6}, {2020, 1, 1, 0, 0, 0, 1000000, 6}, 0.002},
      {{2020, 2, 28, 12, 0, 0, 0, 6}, {2020, 3, 1, 12, 0, 0, 0, 6}, 2 * 86400.0},
      {{2019, 2, 28, 12, 0, 0, 0, 6}, {2019, 3, 1, 12, 0, 0, 0, 6}, 86400.0},
      {{2000, 2, 28, 0, 0, 0, 0, 6}, {2000, 3, 1, 0, 0, 0, 0, 6}, 2 * 86400.0},
      {{2100, 2, 28, 0, 0, 0, 0, 6}, {2100, 3, 1, 0, 0, 0, 0, 6}, 86400.0},
      {{2023, 7, 27, 9, 19, 53, 156666511, 9}, {2023, 7, 27, 9, 19, 53, 156666512, 9}, 1e-9},
      {{2020, 1, 1, 0, 0, 1, 0, 6}, {2020, 1, 1, 0, 0, 0, 0, 6}, -1.0},
  };
  for (const span &s : spans)
    EXPECT_NEAR(s.seconds, seconds_between(s.from, s.to), 1e-12)
        << s.from.year << "-" << s.from.month << "-" << s.from.day;
}

}  // namespace
