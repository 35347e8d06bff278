// From a record to the relay's phasor table: channel choice, per-unit
// scaling, resampling of a rate that is not a whole number of samples per
// cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/host_error.h"
#include "host/numbers.h"
#include "host/replay/replay.h"
#include "host/replay/resample.h"

namespace {

using namespace varnel_host;

struct channel_desc {
  const char *id, *phase, *unit;
};

analog_channel channel(int index, const channel_desc &desc) {
  analog_channel ch;
  ch.index = index;
  ch.id = desc.id;
  ch.phase = desc.phase;
  ch.unit = desc.unit;
  return ch;
}

comtrade_record record_of(const std::vector<channel_desc> &descs) {
  comtrade_record r;
  for (std::size_t k = 0; k < descs.size(); ++k) {
    r.analog.push_back(channel(static_cast<int>(k) + 1, descs[k]));
  }
  return r;
}

struct mapping_case {
  const char *name;
  std::vector<channel_desc> channels;
  channel_names names;
  std::vector<int> expected;  // v1..v3, i1..i3 as channel numbers (from 1); empty: refused
  std::string message;        // part of the error when refused
};

TEST(ChannelMapping, MatchesByPhaseAndUnitOrRefusesNamingTheCandidates) {
  const std::vector<channel_desc> abc = {{"IA", "A", "A"}, {"IB", "B", "A"}, {"IC", "C", "A"},
                                         {"IG", "G", "A"}, {"VA", "A", "V"}, {"VB", "B", "V"},
                                         {"VC", "C", "V"}, {"VN", "N", "V"}, {"Vag", "_", "kV"}};
  channel_names v2_named;
  v2_named.v[1] = "VB2";
  channel_names v1_missing;
  v1_missing.v[0] = "VX";
  channel_names current_as_voltage;
  current_as_voltage.v[0] = "IA";
  channel_names i1_given;
  i1_given.units[3] = "A";
  channel_names twice;
  twice.v[0] = "VA";
  twice.v[1] = "VA";
  const mapping_case cases[] = {
      {"A, B, C with V and A", abc, {}, {5, 6, 7, 1, 2, 3}, ""},
      {"R, S, T in kV and kA, to neutral",
       {{"UR", "RN", "kV"},
        {"US", "SN", "kV"},
        {"UT", "TN", "kV"},
        {"IR", "R", "kA"},
        {"IS", "S", "kA"},
        {"IT", "T", "kA"}},
       {},
       {1, 2, 3, 4, 5, 6},
       ""},
      {"L1, L2, L3 in lower case",
       {{"i1", "l1", "A"},
        {"i2", "l2", "A"},
        {"i3", "l3", "A"},
        {"u1", "l1e", "V"},
        {"u2", "l2e", "V"},
        {"u3", "l3e", "V"}},
       {},
       {4, 5, 6, 1, 2, 3},
       ""},
      {"two phase-B voltages",
       {{"IA", "A", "A"},
        {"IB", "B", "A"},
        {"IC", "C", "A"},
        {"VA", "A", "V"},
        {"VB", "B", "V"},
        {"VC", "C", "V"},
        {"VB2", "B", "kV"}},
       {},
       {},
       "v2: ambiguous, 2 channels have phase 2 (B) and a voltage unit: channel 5 (VB, phase 'B', "
       "V), channel 7 (VB2, phase 'B', kV)"},
      {"two phase-B voltages, one named",
       {{"IA", "A", "A"},
        {"IB", "B", "A"},
        {"IC", "C", "A"},
        {"VA", "A", "V"},
        {"VB", "B", "V"},
        {"VC", "C", "V"},
        {"VB2", "B", "kV"}},
       v2_named,
       {4, 7, 6, 1, 2, 3},
       ""},
      {"no phase fields",
       {{"HV IR", "", "A"}, {"HV VR", "", "V"}},
       {},
       {},
       "v1: no channel has phase 1 (A) and a voltage unit; name the channel for v1"},
      {"phase-to-phase voltages only",
       {{"I1", "A", "A"}, {"I2", "B", "A"}, {"I3", "C", "A"}, {"U21", "AB", "V"}},
       {},
       {},
       "v1: no channel has phase 1 (A)"},
      {"named id missing",
       abc,
       v1_missing,
       {},
       "v1: the record has no analogue channel 'VX' (nearest: VA)"},
      {"current named for a voltage",
       abc,
       current_as_voltage,
       {},
       "v1: channel 1 (IA, phase 'A', A) is not a voltage channel"},
      {"one channel for two inputs", abc, twice, {}, "v1 and v2 both name channel 5"},
      {"unit spellings in any case",
       {{"IA", "A", "Amps"},
        {"IB", "B", "ampere"},
        {"IC", "C", "KA"},
        {"VA", "A", "volt"},
        {"VB", "B", "\xd0\xba\xd0\x92"},
        {"VC", "C", "Kv"}},
       {},
       {4, 5, 6, 1, 2, 3},
       ""},
      {"units given for channels the record leaves without",
       {{"IA", "A", ""},
        {"IB", "B", "A"},
        {"IC", "C", "A"},
        {"VA", "A", "V"},
        {"VB", "B", "V"},
        {"VC", "C", "V"}},
       i1_given,
       {4, 5, 6, 1, 2, 3},
       ""},
      {"unit the host does not know",
       {{"IA", "A", "none"},
        {"IB", "B", "A"},
        {"IC", "C", "A"},
        {"VA", "A", "V"},
        {"VB", "B", "V"},
        {"VC", "C", "V"}},
       {},
       {},
       "i1: no channel has phase 1 (A) and a current unit"},
  };
  for (const mapping_case &c : cases) {
    SCOPED_TRACE(c.name);
    const comtrade_record r = record_of(c.channels);
    if (c.expected.empty()) {
      try {
        map_channels(r, c.names);
        ADD_FAILURE() << "accepted";
      } catch (const host_error &e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      continue;
    }
    const channel_map m = map_channels(r, c.names);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m.v[k] + 1, c.expected[k]) << "v" << k + 1;
      EXPECT_EQ(m.i[k] + 1, c.expected[3 + k]) << "i" << k + 1;
    }
    EXPECT_EQ(m.parallel_i0, -1);
    // Every choice is reported, so the user can check it.
    ASSERT_EQ(m.notes.size(), 6u);
    for (const char *input : {"v1 = ", "v2 = ", "v3 = ", "i1 = ", "i2 = ", "i3 = "}) {
      bool told = false;
      for (const std::string &note : m.notes) told = told || note.rfind(input, 0) == 0;
      EXPECT_TRUE(told) << input;
    }
  }
}

// sqrt(2) |X| cos(w t + arg X) at 50 Hz.
double wave_at(std::complex<double> phasor, double t) {
  return std::sqrt(2.0) * std::abs(phasor) * std::cos(2.0 * pi * 50.0 * t + std::arg(phasor));
}

// A three-phase record of balanced sinusoids: voltage phasors v (pu of the
// phase voltage), currents i (pu), phase 1 at the given angles, phases 2
// and 3 120 degrees behind and ahead.
comtrade_record balanced_record(double rate, double seconds, std::complex<double> v,
                                std::complex<double> i, double volts_per_pu, double amps_per_pu,
                                const char *voltage_unit = "V") {
  comtrade_record r = record_of({{"VA", "A", voltage_unit},
                                 {"VB", "B", voltage_unit},
                                 {"VC", "C", voltage_unit},
                                 {"IA", "A", "A"},
                                 {"IB", "B", "A"},
                                 {"IC", "C", "A"},
                                 {"IN2", "N", "A"}});
  r.line_frequency = 50;
  r.rates = {{rate, static_cast<std::uint32_t>(std::lround(rate * seconds))}};
  const std::size_t n = r.rates[0].endsamp;
  r.units = value_units::secondary;
  for (std::size_t m = 0; m < n; ++m) {
    const double t = static_cast<double>(m) / rate;
    r.times.push_back(t);
    for (int k = 0; k < 7; ++k) {
      const std::complex<double> p =
          (k < 3 ? v * volts_per_pu : i * amps_per_pu * (k == 6 ? 0.5 : 1.0)) *
          std::polar(1.0, -2.0 * pi / 3.0 * (k % 3));
      r.analog[k].values.push_back(wave_at(p, t));
    }
  }
  return r;
}

void expect_phasors(const phasor_table &t, std::size_t from, std::complex<double> v,
                    std::complex<double> i, double tolerance) {
  for (std::size_t row = from; row < t.rows(); ++row) {
    for (int k = 0; k < 3; ++k) {
      const std::complex<double> turn = std::polar(1.0, -2.0 * pi / 3.0 * k);
      const std::complex<double> got_v(t.at(row, t.column("v" + std::to_string(k + 1) + "_re")),
                                       t.at(row, t.column("v" + std::to_string(k + 1) + "_im")));
      const std::complex<double> got_i(t.at(row, t.column("i" + std::to_string(k + 1) + "_re")),
                                       t.at(row, t.column("i" + std::to_string(k + 1) + "_im")));
      ASSERT_LT(std::abs(got_v - v * turn), tolerance) << "row " << row << " v" << k + 1;
      ASSERT_LT(std::abs(got_i - i * turn), tolerance) << "row " << row << " i" << k + 1;
    }
  }
}

TEST(Replay, ScalesToPerUnitOfTheRatedValues) {
  const std::complex<double> v = std::polar(0.97, 0.3), i = std::polar(1.8, -0.9);
  struct scaling_case {
    const char *unit;
    double volts_per_pu;
    const char *given;  // the unit the scenario gives the voltage inputs, or ""
  };
  // 110 V secondary phase to phase: 63.5 V per phase is 1 pu; the same in kV,
  // however spelt, or with no unit in the record and kV given.
  const double phase_volts = 110.0 / std::sqrt(3.0);
  for (const scaling_case &c :
       {scaling_case{"V", phase_volts, ""}, scaling_case{"kV", phase_volts / 1e3, ""},
        scaling_case{"volt", phase_volts, ""}, scaling_case{"KV", phase_volts / 1e3, ""},
        scaling_case{"\xd0\xba\xd0\x92", phase_volts / 1e3, ""},
        scaling_case{"", phase_volts / 1e3, "kV"}, scaling_case{"V", phase_volts / 1e3, "kV"}}) {
    SCOPED_TRACE(std::string(c.unit) + " " + c.given);
    const comtrade_record r = balanced_record(1000.0, 0.1, v, i, c.volts_per_pu, 5.0, c.unit);
    replay_settings s;
    for (int k = 0; k < 3; ++k) s.channels.units[k] = c.given;
    s.rated_side = value_units::secondary;
    s.rated_voltage = 110.0;
    s.rated_current = 5.0;
    s.channels.parallel_i0 = "IN2";
    s.parallel_i0_factor = 2.0;
    const replay_result result = replay_record(r, s, "test.cfg");
    EXPECT_FALSE(result.resampled);
    EXPECT_EQ(result.samples_per_cycle, 20);
    EXPECT_EQ(result.step_samples, 1);  // 1 ms at 1 kHz
    ASSERT_EQ(result.phasors.rows(), 100u - 19u);
    expect_phasors(result.phasors, 0, v, i, 2e-6);
    const phasor_table &t = result.phasors;
    // The parallel-line channel at half the phase-1 current, times its factor.
    const std::complex<double> p0(t.at(5, t.column("parallel_i0_re")),
                                  t.at(5, t.column("parallel_i0_im")));
    EXPECT_LT(std::abs(p0 - i), 2e-6);
    // Time of the sample that ends each window.
    EXPECT_FLOAT_EQ(t.at(0, t.column("time")), 0.019f);
    EXPECT_FLOAT_EQ(t.at(10, t.column("time")), 0.029f);
  }
}

TEST(Replay, RefusesARecordReadOnTheOtherSide) {
  comtrade_record r = balanced_record(1000.0, 0.1, 1.0, 1.0, 57.7, 1.0);
  replay_settings s;
  s.rated_side = value_units::primary;
  s.rated_voltage = 100.0;
  s.rated_current = 1.0;
  EXPECT_THROW(replay_record(r, s, "test.cfg"), host_error);
  s.rated_side = value_units::secondary;
  s.rated_current = 0.0;
  EXPECT_THROW(replay_record(r, s, "test.cfg"), host_error);
}

// 1234 Hz is 24.68 samples per 50 Hz cycle: the record is resampled to
// 25 per cycle, and the phasors are those of the signal.
TEST(Replay, ResamplesARateOfNoWholeNumberOfSamplesPerCycle) {
  const std::complex<double> v = std::polar(1.0, -0.4), i = std::polar(0.25, 1.1);
  const comtrade_record r = balanced_record(1234.0, 0.4, v, i, 100.0 / std::sqrt(3.0), 1.0);
  replay_settings s;
  s.rated_side = value_units::secondary;
  s.rated_voltage = 100.0;
  s.rated_current = 1.0;
  const replay_result result = replay_record(r, s, "test.cfg");
  EXPECT_TRUE(result.resampled);
  EXPECT_EQ(result.samples_per_cycle, 25);
  EXPECT_DOUBLE_EQ(result.rate, 1250.0);
  EXPECT_EQ(result.step_samples, 1);
  // 0.4 s at 1250 Hz: 500 samples, the first window ends at sample 24.
  ASSERT_EQ(result.phasors.rows(), 500u - 24u);
  bool told = false;
  for (const std::string &note : result.notes) {
    told = told || note.find("resampled from 1234 Hz") != std::string::npos;
  }
  EXPECT_TRUE(told);
  // The converter's filter rings for about 100 samples at the record's two
  // ends; between them the phasors hold to the converter's single precision.
  phasor_table middle = result.phasors;
  middle.values.resize(middle.columns.size() * (result.phasors.rows() - 150));
  expect_phasors(middle, 150, v, i, 1e-5);
  // The resampled waveform itself starts at the same instant.
  std::vector<double> x(1234);
  for (std::size_t m = 0; m < x.size(); ++m)
    x[m] = std::sin(2.0 * pi * 50.0 * static_cast<double>(m) / 1234.0);
  const std::vector<double> y = resample(x, 1250.0 / 1234.0);
  ASSERT_EQ(y.size(), 1250u);
  for (std::size_t m = 150; m < 1100; ++m) {
    ASSERT_NEAR(y[m], std::sin(2.0 * pi * 50.0 * static_cast<double>(m) / 1250.0), 1e-6) << m;
  }
}

// A recorder that tracks the system frequency: 16 samples per actual cycle
// of 50.01 Hz are read as 16 per cycle, without resampling.
TEST(Replay, TakesARateWithinATenthPerCentOfWholeAsIs) {
  const comtrade_record r = balanced_record(16 * 50.01, 0.2, 1.0, 1.0, 100.0 / std::sqrt(3.0), 1.0);
  replay_settings s;
  s.rated_side = value_units::secondary;
  s.rated_voltage = 100.0;
  s.rated_current = 1.0;
  const replay_result result = replay_record(r, s, "test.cfg");
  EXPECT_FALSE(result.resampled);
  EXPECT_EQ(result.samples_per_cycle, 16);
  s.samples_per_cycle = 20;  // asked for: resampled to 20 per cycle of 50 Hz
  const replay_result asked = replay_record(r, s, "test.cfg");
  EXPECT_TRUE(asked.resampled);
  EXPECT_DOUBLE_EQ(asked.rate, 1000.0);
}

}  // namespace

namespace {

struct rate_case {
  const char *name;
  std::vector<rate_segment> rates;  // empty: from the timestamps
  double jitter;                    // seconds, alternating, added to the timestamps
  std::size_t gap_at;               // a missing sample before this one (0: none)
  std::string message;              // empty: replayed at 20 samples per cycle
};

TEST(Replay, SamplingRateFromTheRateTableOrEvenTimestamps) {
  const rate_case cases[] = {
      {"rate table", {{1000.0, 300}}, 0.0, 0, ""},
      {"timestamps", {}, 0.0, 0, ""},
      {"timestamps of whole microseconds, jittering", {}, 1e-6, 0, ""},
      {"timestamps with a gap", {}, 0.0, 150, "samples 150 and 151 are 2 ms apart"},
      {"two rates", {{1000.0, 100}, {500.0, 300}}, 0.0, 0, "changes its sampling rate"},
      // Samples per cycle beyond an int once made the window size undefined.
      {"rate beyond any window", {{1e59, 300}}, 0.0, 0, "2e+57 samples per cycle are too many"},
  };
  for (const rate_case &c : cases) {
    SCOPED_TRACE(c.name);
    comtrade_record r = balanced_record(1000.0, 0.3, 1.0, 1.0, 100.0 / std::sqrt(3.0), 1.0);
    r.rates = c.rates;
    for (std::size_t m = 0; m < r.times.size(); ++m) {
      r.times[m] += (m % 2 ? c.jitter : 0.0) + (c.gap_at && m >= c.gap_at ? 1e-3 : 0.0);
    }
    replay_settings s;
    s.rated_side = value_units::secondary;
    s.rated_voltage = 100.0;
    s.rated_current = 1.0;
    if (!c.message.empty()) {
      try {
        replay_record(r, s, "test.cfg");
        ADD_FAILURE() << "accepted";
      } catch (const host_error &e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      continue;
    }
    const replay_result result = replay_record(r, s, "test.cfg");
    EXPECT_EQ(result.samples_per_cycle, 20);
    EXPECT_FALSE(result.resampled);
    expect_phasors(result.phasors, 0, 1.0, 1.0, c.jitter > 0 ? 1e-5 : 2e-6);
  }
}

// A channel sampled later than the record's timestamp by its skew reads the
// signal at that later instant; its phasor is turned back by w * skew.
TEST(Replay, SkewOfAChannelIsTurnedBack) {
  const std::complex<double> v = std::polar(1.0, 0.2);
  comtrade_record r = balanced_record(1000.0, 0.1, v, 0.5, 100.0 / std::sqrt(3.0), 1.0);
  const double skew = 300e-6;
  r.analog[0].skew = skew * 1e6;  // microseconds
  for (std::size_t m = 0; m < r.times.size(); ++m) {
    r.analog[0].values[m] = wave_at(v * (100.0 / std::sqrt(3.0)), r.times[m] + skew);
  }
  replay_settings s;
  s.rated_side = value_units::secondary;
  s.rated_voltage = 100.0;
  s.rated_current = 1.0;
  const phasor_table t = replay_record(r, s, "test.cfg").phasors;
  const std::complex<double> v1(t.at(3, t.column("v1_re")), t.at(3, t.column("v1_im")));
  EXPECT_LT(std::abs(v1 - v), 2e-6) << v1;
}

}  // namespace
