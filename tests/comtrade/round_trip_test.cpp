// Records written by the host read back to the same samples, for every data
// type and both revisions the writer produces.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/comtrade/comtrade.h"

namespace {

using namespace varnel_host;

// Builds a synthetic fault record in memory, sends it through the COMTRADE writer and checks what
// the reader returns. fault_record is the common source: the first test compares settings and
// samples across a table of formats, the second renames the files before reading, and the third
// asks for something unwritable in each case and expects a comtrade_error. Each test calls
// fit_scaling before writing, because the analog coefficients start as plain 1 and 0.
constexpr double pi = 3.14159265358979323846;

// A phase-A-to-earth fault as the fault generator emits it: load current,
// then fault current with the decaying DC offset that the inception angle
// and the loop's X/R leave; the voltage collapses at inception. Two rate
// segments (fast around the fault, slow after), 17 status channels so the
// bits spill into a second word, a secondary CT channel and a missing value.
comtrade_record fault_record(bool with_rates) {
  comtrade_record r;
  r.station = "Round trip";
  r.device = "generator";
  r.line_frequency = 50;
  r.start = {2026, 12, 20, 4, 0, 0, 123456000, 6};
  r.trigger = {2026, 12, 20, 4, 0, 0, 173456000, 6};
  r.units = value_units::primary;
  const std::size_t fast = 200, slow = 100, n = fast + slow;
  // endsamp counts from the start of the record, so the entries are 200 and 300, not 200 and 100.
  // Without rates the table stays empty and the times must travel with the samples.
  if (with_rates)
    r.rates = {{4000, static_cast<std::uint32_t>(fast)}, {1000, static_cast<std::uint32_t>(n)}};
  // The slow segment carries on from the last fast sample: index 199 is at 0.04975 s and index 200
  // at 0.05075 s, a full slow step later.
  for (std::size_t i = 0; i < n; ++i)
    r.times.push_back(i < fast ? static_cast<double>(i) / 4000
                               : static_cast<double>(fast - 1) / 4000 +
                                     static_cast<double>(i - fast + 1) / 1000);

  const double w = 2 * pi * 50, x_over_r = 12, inception = 0.02, angle = 0.3;
  const double phi = std::atan(x_over_r), tau = x_over_r / w;
  analog_channel ia{1, "IA", "A", "line 1", "A", 1, 0, 0, 0, 0, 600, 1, 'P', {}};
  // The only channel with ps 'S' and a nonzero skew, so losing either shows up here. Its values
  // are still primary amperes in memory, like IA's.
  analog_channel in{2, "IN", "N", "line 1", "A", 1, 0, 25, 0, 0, 600, 1, 'S', {}};
  analog_channel va{3, "VA", "A", "line 1", "kV", 1, 0, 0, 0, 0, 110, 0.11, 'P', {}};
  for (double t : r.times) {
    double i_a = 400 * std::sin(w * t);
    double v_a = 89.8 * std::sin(w * t + 0.5);
    if (t >= inception) {
      const double s = t - inception;
      // At s = 0 the two sine terms cancel, so the fault current starts from zero. The load
      // current is also zero there, 0.02 s being one full 50 Hz cycle, and the waveform has no
      // jump.
      i_a = 9000 * (std::sin(w * s + angle - phi) - std::sin(angle - phi) * std::exp(-s / tau));
      v_a = 21.0 * std::sin(w * t + 0.5);
    }
    ia.values.push_back(i_a);
    in.values.push_back(0.97 * i_a - 3.5);
    va.values.push_back(v_a);
  }
  // One missing value in the pre-fault part; it accounts for the single reader warning the round
  // trip test expects.
  in.values[7] = std::nan("");
  r.analog = {ia, in, va};
  for (int k = 0; k < 17; ++k) {
    status_channel ch{k + 1, "OUT " + std::to_string(k + 1), "", "", k == 16, {}};
    // Channel k toggles every 2^(k % 5) samples, so neighbouring channels differ and a shifted bit
    // shows. The last, k = 16, is inverted to suit its normal state of 1 and starts 1, 1, 0, 0.
    for (std::size_t i = 0; i < n; ++i)
      ch.values.push_back(static_cast<std::uint8_t>(((i >> (k % 5)) & 1u) ^ (k == 16)));
    r.status.push_back(ch);
  }
  return r;
}

struct round_trip {
  data_type type;
  int revision;
  bool with_rates;
  const char *file;  // upper-case .CFG writes .DAT
};

const std::vector<round_trip> round_trips = {
    {data_type::ascii, 1999, true, "ascii1999.cfg"},
    {data_type::binary, 1999, true, "binary1999.cfg"},
    {data_type::binary, 1999, false, "timestamps1999.cfg"},
    {data_type::ascii, 2013, false, "ASCII2013.CFG"},
    {data_type::binary, 2013, true, "binary2013.cfg"},
    {data_type::binary32, 2013, true, "binary32.cfg"},
    {data_type::float32, 2013, true, "float32.cfg"},
};

TEST(ComtradeRoundTrip, WrittenRecordsReadBackToTheSameSamples) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "varnel_round_trip";
  std::filesystem::create_directories(dir);
  for (const round_trip &c : round_trips) {
    SCOPED_TRACE(c.file);
    comtrade_record written = fault_record(c.with_rates);
    written.revision = c.revision;
    // Has to run before the write and on the record that is compared later: the a and b checks and
    // the tolerance below use the fitted values.
    fit_scaling(written, c.type);
    write_comtrade(written, dir / c.file, c.type);
    const comtrade_record read = read_comtrade(dir / c.file);

    ASSERT_EQ(1u, read.warnings.size());
    EXPECT_NE(std::string::npos, read.warnings[0].find(": 1 analog values missing; kept as NaN"))
        << read.warnings[0];
    EXPECT_EQ(c.revision, read.revision);
    EXPECT_EQ(c.type, read.type);
    EXPECT_EQ(written.station, read.station);
    EXPECT_EQ(written.device, read.device);
    EXPECT_EQ(written.rates.size(), read.rates.size());
    for (std::size_t s = 0; s < read.rates.size(); ++s) {
      EXPECT_EQ(written.rates[s].rate, read.rates[s].rate);
      EXPECT_EQ(written.rates[s].endsamp, read.rates[s].endsamp);
    }
    EXPECT_NEAR(0.05, seconds_between(read.start, read.trigger), 1e-12);
    EXPECT_EQ(written.start.nanosecond, read.start.nanosecond);
    ASSERT_EQ(written.times.size(), read.times.size());
    // Sample times are multiples of 250 microseconds, so whole-microsecond stamps hold them
    // exactly and the tolerance can be this tight with or without a rate table.
    for (std::size_t i = 0; i < read.times.size(); ++i)
      ASSERT_NEAR(written.times[i], read.times[i], 1e-12) << "sample " << i + 1;

    ASSERT_EQ(written.analog.size(), read.analog.size());
    for (std::size_t k = 0; k < read.analog.size(); ++k) {
      const analog_channel &w = written.analog[k], &r = read.analog[k];
      SCOPED_TRACE(w.id);
      EXPECT_EQ(w.id, r.id);
      EXPECT_EQ(w.phase, r.phase);
      EXPECT_EQ(w.circuit, r.circuit);
      EXPECT_EQ(w.unit, r.unit);
      // Exact equality of doubles: the decimal text in the .cfg must carry enough digits to parse
      // back to the same number.
      EXPECT_EQ(w.a, r.a);
      EXPECT_EQ(w.b, r.b);
      EXPECT_EQ(w.skew, r.skew);
      EXPECT_EQ(w.primary, r.primary);
      EXPECT_EQ(w.secondary, r.secondary);
      EXPECT_EQ(w.ps, r.ps);
      // Half a step of x, in primary units; FLOAT32 keeps 24 bits.
      const double to_primary = w.ps == 'S' ? w.primary / w.secondary : 1;
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        const double v = w.values[i];
        if (std::isnan(v)) {
          EXPECT_TRUE(std::isnan(r.values[i])) << "sample " << i + 1;
          continue;
        }
        // For IN, a is in secondary amperes, so one step is worth 600 / 1 = 600 times as much in
        // primary terms. The factor just above 0.5 leaves room for floating-point error when a
        // value falls midway between steps.
        const double tolerance =
            c.type == data_type::float32 ? std::fabs(v) * 0x1p-24 : w.a * to_primary * 0.5000001;
        ASSERT_NEAR(v, r.values[i], tolerance) << "sample " << i + 1;
      }
    }
    ASSERT_EQ(written.status.size(), read.status.size());
    for (std::size_t k = 0; k < read.status.size(); ++k) {
      EXPECT_EQ(written.status[k].id, read.status[k].id);
      EXPECT_EQ(written.status[k].normal, read.status[k].normal);
      EXPECT_EQ(written.status[k].values, read.status[k].values) << "status " << k + 1;
    }
  }
  std::filesystem::remove_all(dir);
}

// Records copied between file systems come with any mix of cases in their
// extensions; the .dat beside the .cfg is found all the same.
TEST(ComtradeRoundTrip, FindsTheDataFileInAnyCase) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "varnel_case";
  std::filesystem::create_directories(dir);
  comtrade_record written = fault_record(true);
  fit_scaling(written, data_type::binary);
  write_comtrade(written, dir / "Fault.cfg", data_type::binary);
  // The writer made Fault.dat from Fault.cfg; after both renames the two extensions no longer
  // share a case pattern that the reader could copy.
  std::filesystem::rename(dir / "Fault.dat", dir / "Fault.Dat");
  std::filesystem::rename(dir / "Fault.cfg", dir / "Fault.CFG");
  const comtrade_record read = read_comtrade(dir / "Fault.CFG");
  EXPECT_EQ(written.times.size(), read.times.size());
  std::filesystem::remove(dir / "Fault.Dat");
  try {
    read_comtrade(dir / "Fault.CFG");
    ADD_FAILURE() << "read without a data file";
  } catch (const comtrade_error &error) {
    EXPECT_NE(std::string::npos,
              std::string(error.what()).find("Fault.CFG: no data file beside it"))
        << error.what();
  }
  std::filesystem::remove_all(dir);
}

TEST(ComtradeRoundTrip, WriterRefusesWhatTheFormatCannotHold) {
  const std::filesystem::path cfg = std::filesystem::path(testing::TempDir()) / "refused.cfg";
  struct refusal {
    const char *name;
    data_type type;
    void (*edit)(comtrade_record &);
    const char *message;
  };
  // Apart from the first, which relies on the default revision, each case breaks one rule. For
  // BINARY, 65536 steps of 0.01 span about 655 A, while IA already swings 800 A under load, from
  // 400 at index 20 to -400 at index 60.
  const std::vector<refusal> refusals = {
      {"32-bit type in 1999", data_type::float32, [](comtrade_record &) {},
       "FLOAT32 needs revision 2013"},
      {"value beyond BINARY", data_type::binary, [](comtrade_record &r) { r.analog[0].a = 0.01; },
       "cannot write analog channel 1 'IA' sample "},
      {"comma in a name", data_type::binary, [](comtrade_record &r) { r.analog[2].id = "V,A"; },
       "cannot write analog channel 3 text 'V,A': it holds a comma or line break"},
      {"rate table shorter than the samples", data_type::ascii,
       [](comtrade_record &r) { r.rates.back().endsamp = 299; },
       "the rate table ends at sample 299 but the record has 300"},
      {"fewer values than times", data_type::ascii,
       [](comtrade_record &r) { r.status[3].values.pop_back(); },
       "cannot write status channel 4: 299 values for 300 sample times"},
  };
  for (const refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    comtrade_record r = fault_record(true);
    // Fitting comes before the edit so that it cannot undo it, and stands outside the try, so an
    // error raised here would not pass for a refusal by the writer.
    fit_scaling(r, c.type == data_type::float32 ? data_type::binary : c.type);
    c.edit(r);
    try {
      write_comtrade(r, cfg, c.type);
      ADD_FAILURE() << "written";
    } catch (const comtrade_error &error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
    }
  }
  std::filesystem::remove(cfg);
}

}  // namespace
