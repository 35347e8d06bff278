// The memory a read takes, counted by replacing operator new: malformed
// input must be refused without holding more than its text once more, and
// a record read costs its decoded text and samples, not a multiple.
// Its own executable, so the counting touches no other test.
#include <string>

#include <gtest/gtest.h>

#include "allocation_counter.h"
#include "host/comtrade/comtrade.h"

namespace {

using namespace varnel_host;

// Bytes allocated at the peak of `read`, beyond what was live before it.
template <typename F>
std::size_t peak_of(F read) {
  const std::size_t before = allocation_counter::live();
  allocation_counter::reset_peak();
  try {
    read();
  } catch (const comtrade_error &) {
  }
  return allocation_counter::peak() - before;
}

const std::string cfg =
    "Station,relay,1999\n"
    "3,2A,1D\n"
    "1,IA,A,,A,1,0,0,-32767,32767,1,1,P\n"
    "2,VA,A,,V,1,0,0,-32767,32767,1,1,P\n"
    "1,TRIP,,,0\n"
    "50\n"
    "1\n"
    "1000,100000\n"
    "01/02/2020,10:00:00.000000\n"
    "01/02/2020,10:00:00.000000\n"
    "ASCII\n"
    "1\n";

constexpr std::size_t big = std::size_t{8} << 20;

TEST(ComtradeMemory, MalformedInputIsRefusedWithoutSplittingIt) {
  struct malformed {
    const char *name;
    std::string cfg, dat;
    std::size_t bound;  // bytes
  };
  std::string long_cfg_line = cfg;
  long_cfg_line.insert(long_cfg_line.find("50\n"), std::string(big, ','));
  std::string many_cfg_lines = cfg + std::string(big, '\n') + "x\n";
  const malformed cases[] = {
      // The failing line is cut out field by field only up to the count
      // the .cfg declares.
      {"ASCII data line of commas", cfg, "1,0," + std::string(big, ','), 64 << 10},
      // Samples are reserved as the .cfg declares them, never more than
      // the bytes could hold.
      {"ASCII data of empty lines", cfg, std::string(big, '\n'), 100001 * (3 * 8 + 1) + (64 << 10)},
      // The .cfg text is copied once, as UTF-8.
      {".cfg line of commas", long_cfg_line, "", long_cfg_line.size() + (64 << 10)},
      {".cfg of many lines", many_cfg_lines, "", many_cfg_lines.size() + (64 << 10)},
  };
  for (const malformed &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t used = peak_of([&] { parse_comtrade(c.cfg, c.dat, "t.cfg", "t.dat"); });
    EXPECT_LE(used, c.bound);
  }
}

TEST(ComtradeMemory, ARecordCostsItsTextAndSamples) {
  std::string dat;
  for (int i = 1; i <= 100000; ++i)
    dat += std::to_string(i) + "," + std::to_string(i * 1000) + ",-1234,5678,1\n";
  // Per sample: two values and a timestamp of 8 bytes and a status byte;
  // then the times, and the cfg's copy.
  const std::size_t samples = 100000 * (3 * 8 + 1 + 8);
  EXPECT_LE(peak_of([&] { parse_comtrade(cfg, dat, "t.cfg", "t.dat"); }),
            samples + cfg.size() + (64 << 10));

  // A .cfg in a code page: a sample of its lines decoded for each code page
  // tried (64 KiB), then the text decoded, two bytes per letter here.
  // The letters are on a line after the last field: they are decoded,
  // not kept.
  const std::string latin = cfg + std::string(big, '\xe4') + "\n";
  EXPECT_LE(peak_of([&] { parse_comtrade(latin, dat, "t.cfg", "t.dat"); }),
            2 * latin.size() + samples + (512 << 10));
}

}  // namespace
