// What recorders in the field write beyond the letter of the format: single
// .cff files, text in national code pages, the 1991 missing-value markers,
// rate tables that the timestamps contradict, scales past any real value.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/comtrade/comtrade.h"

namespace {

using namespace varnel_host;

// One analogue and one status channel, three samples at 1 kHz.
std::string small_cfg(const std::string &type, const std::string &station = "Station") {
  // The raw range is 16-bit, primary and secondary are both 1, and a is 0.5, so a raw 10 reads as
  // 5 in any units. FollowTheRevisionsMarkers relies on the tail being exactly three characters
  // when `type` is empty.
  return station +
         ",relay,1999\n"
         "2,1A,1D\n"
         "1,IA,A,line,A,0.5,0,0,-32767,32767,1,1,P\n"
         "1,TRIP,,,0\n"
         "50\n"
         "1\n"
         "1000,3\n"
         "01/02/2020,10:00:00.000000\n"
         "01/02/2020,10:00:00.001000\n" +
         type + "\n1\n";
}

const std::string small_ascii = "1,0,10,0\r\n2,1000,-20,1\r\n3,2000,30,1\r\n";

// Packs each sample as a 12-byte record: number, timestamp, value, status word. The status is
// clear in the first sample and set afterwards, as in small_ascii, so {10, -20, 30} gives the same
// record in binary. `stamps` needs an entry for each value, since it is indexed without a check.
std::string small_binary(const std::vector<std::int16_t> &values,
                         const std::vector<std::uint32_t> &stamps = {0, 1000, 2000}) {
  std::string out;
  // Low byte first, whatever the byte order of the host: 1000, or 0x3E8, goes out as E8 03 00 00.
  const auto put = [&out](std::uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
  };
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    put(i + 1, 4), put(stamps[i], 4);
    put(static_cast<std::uint16_t>(values[i]), 2), put(i > 0 ? 1 : 0, 2);
  }
  return out;
}

bool has_warning(const comtrade_record &r, const std::string &text) {
  for (const std::string &w : r.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

std::string all_warnings(const comtrade_record &r) {
  std::string text;
  for (const std::string &w : r.warnings) text += "\n  " + w;
  return text;
}

// The comparison is exact, which works because both records go through the same scaling; a NaN
// would fail it, so it suits only records with no missing sample. The ASSERT leaves this helper,
// not the test that called it.
void expect_same_samples(const comtrade_record &expected, const comtrade_record &r) {
  EXPECT_EQ(expected.times, r.times);
  ASSERT_EQ(expected.analog.size(), r.analog.size());
  EXPECT_EQ(expected.analog[0].values, r.analog[0].values);
  EXPECT_EQ(expected.status[0].values, r.status[0].values);
}

TEST(ComtradeSingleFile, ReadsTheSectionsOfACffAsTheTwoFilesWouldBe) {
  const std::string binary_dat = small_binary({10, -20, 30});
  struct cff_case {
    const char *name;
    std::string bytes, cfg, dat;
  };
  const std::string ascii_cfg = small_cfg("ASCII"), binary_cfg = small_cfg("BINARY");
  const std::vector<cff_case> cases = {
      {"ASCII data",
       "--- file type: CFG ---\n" + ascii_cfg + "--- file type: DAT ASCII ---\n" + small_ascii,
       ascii_cfg, small_ascii},
      // The byte count, not a header-like line inside, ends binary data.
      {"binary data with a byte-order mark, CRLF and every section",
       "\xEF\xBB\xBF--- file type: CFG ---\r\n" + binary_cfg +
           "--- file type: INF ---\r\n[Public Record_Information]\r\n"
           "--- file type: HDR ---\r\nLine 7 fault\r\n"
           "--- file type: DAT BINARY: " +
           std::to_string(binary_dat.size()) + " ---\r\n" + binary_dat + "\r\n",
       binary_cfg, binary_dat},
      {"lower case headers",
       "--- File Type: cfg ---\n" + ascii_cfg + "--- file type: dat ascii ---\n" + small_ascii,
       ascii_cfg, small_ascii},
  };
  for (const cff_case &c : cases) {
    SCOPED_TRACE(c.name);
    const comtrade_record expected = parse_comtrade(c.cfg, c.dat, "t.cfg", "t.dat");
    const comtrade_record r = parse_cff(c.bytes, "t.cff");
    EXPECT_TRUE(r.warnings.empty()) << all_warnings(r);
    expect_same_samples(expected, r);
  }
  // Binary data without its byte count runs to the next section.
  const comtrade_record uncounted =
      parse_cff("--- file type: CFG ---\n" + binary_cfg + "--- file type: DAT BINARY ---\n" +
                    binary_dat + "\r\n--- file type: HDR ---\nafter\n",
                "t.cff");
  // Exactly one warning is expected: the CRLF before the HDR line must not be taken as leftover
  // data and bring a second one.
  EXPECT_EQ((std::vector<std::string>{"t.cff: DAT section 'BINARY' gives no byte count; its data "
                                      "taken up to the line before the next section"}),
            uncounted.warnings);
  EXPECT_EQ("after\n", uncounted.header);

  // Index 1 is the binary case with every section, so the order of `cases` matters here. Raw 10,
  // -20, 30 times 0.5 give 5, -10, 15.
  const comtrade_record r = parse_cff(cases[1].bytes, "t.cff");
  EXPECT_EQ("Line 7 fault\r\n", r.header);
  EXPECT_EQ((std::vector<double>{5, -10, 15}), r.analog[0].values);

  // From disk, by extension, the same bytes.
  const auto dir = std::filesystem::temp_directory_path() / "varnel_cff_test";
  std::filesystem::create_directories(dir);
  // The unnamed stream closes at the end of the statement, so the bytes are written before the
  // read. Without binary mode, newline translation could shift the data away from its declared
  // byte count. The upper-case extension must still select the single-file reader.
  std::ofstream(dir / "fault.CFF", std::ios::binary) << cases[1].bytes;
  expect_same_samples(r, read_comtrade(dir / "fault.CFF"));
  std::filesystem::remove_all(dir);
}

TEST(ComtradeSingleFile, RefusesWhatCannotBeRead) {
  const std::string cfg = small_cfg("ASCII");
  // Each input comes with the whole message expected for it. The header is reported in upper case,
  // hence MANY for 'many'. The last case turns '2,1A,1D' into '2,1x,1D', the second line of the
  // CFG section.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--- file type: CFG ---\n" + cfg, "t.cff: no '--- file type: DAT ... ---' section"},
      {"--- file type: DAT ASCII ---\n" + small_ascii,
       "t.cff: no '--- file type: CFG ---' section"},
      {"--- file type: CFG ---\n" + small_cfg("BINARY") + "--- file type: DAT BINARY: many ---\n",
       "t.cff: DAT section: 'BINARY: MANY' does not give a byte count"},
      // Errors inside a section name it, with the line within it.
      {"--- file type: CFG ---\n" + cfg.substr(0, cfg.find("1A")) + "1x" +
           cfg.substr(cfg.find("1A") + 2) + "--- file type: DAT ASCII ---\n" + small_ascii,
       "t.cff (CFG):2: ##A: '1x' does not end in A"},
  };
  for (const auto &[bytes, message] : cases) {
    try {
      parse_cff(bytes, "t.cff");
      ADD_FAILURE() << "accepted: " << message;
    } catch (const comtrade_error &error) {
      EXPECT_EQ(message, std::string(error.what()));
    }
  }
}

TEST(ComtradeText, DetectsTheCodePageOrTakesTheOneAskedFor) {
  struct text_case {
    const char *name;
    std::string station;  // bytes as written
    std::string encoding;
    std::string expected;  // UTF-8
    std::vector<std::string> warnings;
  };
  // One literal is split after \xdf because a hex escape takes in every hex digit that follows,
  // and 'e' is one. In the undecodable case CP1251 has no 0x98, 0x81 before a space is no GBK
  // character, and CP1252 lacks 0x81 but reads 0x98 as a small tilde, so one U+FFFD remains.
  const std::vector<text_case> cases = {
      {"UTF-8", "M\xc3\xbcller", "auto", "M\xc3\xbcller", {}},
      {"Russian in CP1251",
       "\xcf\xee\xe4\xf1\xf2\xe0\xed\xf6\xe8\xff \xde\xe6\xed\xe0\xff",
       "auto",
       "\xd0\x9f\xd0\xbe\xd0\xb4\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd1\x86\xd0\xb8\xd1\x8f "
       "\xd0\xae\xd0\xb6\xd0\xbd\xd0\xb0\xd1\x8f",
       {"t.cfg:1: text is not UTF-8; read as CP1251 (of CP1251, GBK and CP1252 it reads best"}},
      {"Chinese in GBK",
       "\xcf\xdf\xc2\xb7\xb1\xa3\xbb\xa4\xd7\xb0\xd6\xc3",
       "auto",
       "\xe7\xba\xbf\xe8\xb7\xaf\xe4\xbf\x9d\xe6\x8a\xa4\xe8\xa3\x85\xe7\xbd\xae",
       {"read as GBK"}},
      {"German in CP1252",
       "M\xfcller Stra\xdf"
       "e",
       "auto",
       "M\xc3\xbcller Stra\xc3\x9f"
       "e",
       {"read as CP1252"}},
      // Four Cyrillic letters are also two GBK characters; a tie goes to
      // the first code page.
      {"a short Cyrillic word",
       "\xcf\xf3\xf1\xea",
       "auto",
       "\xd0\x9f\xd1\x83\xd1\x81\xd0\xba",
       {"read as CP1251"}},
      {"bytes no code page decodes",
       "St\x98tion \x81 x",
       "auto",
       "St\xcb\x9ction \xef\xbf\xbd x",
       {"read as CP1252 (no code page decodes it cleanly)",
        "t.cfg: 1 bytes that CP1252 does not define read as U+FFFD"}},
      {"named encoding", "\xf0\xd5\xd3\xcb", "KOI8-R", "\xd0\x9f\xd1\x83\xd1\x81\xd0\xba", {}},
  };
  for (const text_case &c : cases) {
    SCOPED_TRACE(c.name);
    read_options options;
    options.encoding = c.encoding;
    const comtrade_record r =
        parse_comtrade(small_cfg("ASCII", c.station), small_ascii, "t.cfg", "t.dat", options);
    EXPECT_EQ(c.expected, r.station);
    // has_warning alone would let an extra warning pass; with the count, the UTF-8 and
    // named-encoding cases must give none at all.
    EXPECT_EQ(c.warnings.size(), r.warnings.size()) << all_warnings(r);
    for (const std::string &w : c.warnings) EXPECT_TRUE(has_warning(r, w)) << all_warnings(r);
  }
  // The .cfg here is plain ASCII and needs no conversion, yet an unknown name is refused all the
  // same.
  read_options unknown;
  unknown.encoding = "NO-SUCH-CODE-PAGE";
  EXPECT_THROW(parse_comtrade(small_cfg("ASCII"), small_ascii, "t.cfg", "t.dat", unknown),
               comtrade_error);
}

// 1991 marks a missing value 999999 (ASCII) or 0xFFFF (BINARY); 1999 on,
// 99999 and 0x8000. Under a 1991 header the 1999 markers count as well.
TEST(ComtradeMissingValues, FollowTheRevisionsMarkers) {
  // The first line has no revision field, which is what makes this 1991. The channel has a = 1 and
  // no primary, secondary or PS fields.
  const std::string cfg_1991 =
      "Old,relay\n2,1A,1D\n1,IA,A,,A,1,0,0,-32767,32767\n1,TRIP,0\n50\n1\n1000,3\n"
      "01/02/2020,10:00:00.000000\n01/02/2020,10:00:00.000000\n";
  // Drops the last three characters, the newline after the empty type and the timemult line, so
  // that the loop can append a type to either header. The 1999 header is thus read without a
  // timemult.
  const std::string cfg_1999 = small_cfg("").substr(0, small_cfg("").size() - 3);
  const double nan = std::nan("");
  struct marker_case {
    const char *name;
    std::string cfg, type, dat;
    std::vector<double> x;  // expected, NaN where missing
  };
  // As 16-bit words -1 is 0xFFFF and -32768 is 0x8000. So a binary -1 is missing under 1991 but a
  // value under 1999, while an ASCII -1 is a value under both.
  const std::vector<marker_case> cases = {
      {"1991 ASCII", cfg_1991, "ASCII", "1,0,999999,0\n2,1,99999,0\n3,2,-1,0\n", {nan, nan, -1}},
      {"1999 ASCII", cfg_1999, "ASCII", "1,0,999999,0\n2,1,99999,0\n3,2,-1,0\n", {999999, nan, -1}},
      {"1991 BINARY", cfg_1991, "BINARY", small_binary({-1, -32768, 7}), {nan, nan, 7}},
      {"1999 BINARY", cfg_1999, "BINARY", small_binary({-1, -32768, 7}), {-1, nan, 7}},
  };
  for (const marker_case &c : cases) {
    SCOPED_TRACE(c.name);
    read_options recorded;
    recorded.units = value_units::recorded;
    const comtrade_record r =
        parse_comtrade(c.cfg + c.type + "\n", c.dat, "t.cfg", "t.dat", recorded);
    // Units `recorded` still apply a: under the 1999 header 999999 reads as 499999.5 and -1 as
    // -0.5, both exact in a double.
    const double scale = c.cfg == cfg_1991 ? 1 : 0.5;
    ASSERT_EQ(c.x.size(), r.analog[0].values.size());
    for (std::size_t i = 0; i < c.x.size(); ++i) {
      if (std::isnan(c.x[i])) {
        EXPECT_TRUE(std::isnan(r.analog[0].values[i])) << i;
      } else {
        EXPECT_EQ(scale * c.x[i], r.analog[0].values[i]) << i;
      }
    }
  }
}

// Two rates, and timestamps that show a gap the table cannot express.
TEST(ComtradeTimes, ARateTableTheTimestampsContradictIsWarnedAndTheyCanBeTheTimeBase) {
  std::string cfg = small_cfg("BINARY");
  // The replaced text is nine characters long. Sample 1 is now at 1000 Hz and samples 2 and 3 at
  // 500 Hz, so the table gives 0, 2 and 4 ms.
  cfg.replace(cfg.find("1\n1000,3\n"), 9, "2\n1000,1\n500,3\n");
  // The stamps are in microseconds: `gap` puts sample 2 at 50 ms where the table says 2 ms, hence
  // -48 ms; `even` agrees with the table.
  const std::string gap = small_binary({1, 2, 3}, {0, 50000, 52000});
  const std::string even = small_binary({1, 2, 3}, {0, 2000, 4000});

  const comtrade_record r = parse_comtrade(cfg, gap, "t.cfg", "t.dat");
  EXPECT_EQ((std::vector<double>{0, 0.002, 0.004}), r.times);
  // Sample 3 is off by the same 48 ms, but only the first sample that disagrees is reported.
  ASSERT_EQ(1u, r.warnings.size()) << all_warnings(r);
  EXPECT_EQ(
      "t.dat: sample 2: the rate table puts it -48 ms from where its timestamp does, more "
      "than a sample; times follow the rate table (the timestamps can be the time base "
      "instead)",
      r.warnings[0]);
  EXPECT_TRUE(parse_comtrade(cfg, even, "t.cfg", "t.dat").warnings.empty());

  read_options by_stamps;
  by_stamps.times = time_base::timestamps;
  const comtrade_record s = parse_comtrade(cfg, gap, "t.cfg", "t.dat", by_stamps);
  // Written as products because the comparison is exact, and 50000 * 1e-6 need not round to the
  // same double as 0.05.
  EXPECT_EQ((std::vector<double>{0, 50000 * 1e-6, 52000 * 1e-6}), s.times);
  EXPECT_TRUE(s.warnings.empty()) << all_warnings(s);
}

TEST(ComtradeScaling, ValuesPastTheRangeOfADoubleAreNaNNotInfinite) {
  std::string cfg = small_cfg("ASCII");
  // With a = 1e308 even the raw 10 gives 1e309, past the largest double of about 1.8e308. All
  // three samples overflow, which is the 3 in the warning.
  cfg.replace(cfg.find("A,0.5,0"), 7, "A,1e308,0");
  const comtrade_record r = parse_comtrade(cfg, small_ascii, "t.cfg", "t.dat");
  EXPECT_TRUE(std::isnan(r.analog[0].values[0]));
  EXPECT_TRUE(
      has_warning(r, "t.dat: 3 analog values scale beyond the range of a double; kept as NaN"))
      << all_warnings(r);
  EXPECT_TRUE(has_warning(r, "a and b scale min..max beyond 1e15")) << all_warnings(r);
}

}  // namespace
