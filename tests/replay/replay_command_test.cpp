// varnel replaying records through the built relay library: a record
// written from the line-fault generator's waveforms against the generator's
// own phasors, and the real 330 kV record of the shared folder.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/shared_folder.h"
#include "host/comtrade/comtrade.h"
#include "host/fault/fault_generator.h"
#include "tests/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using varnel_test::outcome;
using varnel_test::read_text;
using varnel_test::write_text;
using namespace varnel_host;

constexpr double pi = 3.14159265358979323846;

// Named columns of a CSV, as doubles.
struct csv {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  double at(std::size_t row, const std::string &name) const {
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (names[c] == name) return rows.at(row).at(c);
    }
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
  std::complex<double> phasor(std::size_t row, const std::string &name) const {
    return {at(row, name + "_re"), at(row, name + "_im")};
  }
};

csv read_csv(const fs::path &file) {
  std::ifstream in(file);
  csv table;
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, ',')) fields.push_back(field);
    if (header) {
      table.names = fields;
      header = false;
      continue;
    }
    std::vector<double> row;
    for (const std::string &f : fields) row.push_back(std::strtod(f.c_str(), nullptr));
    table.rows.push_back(row);
  }
  return table;
}

class ReplayCommand : public varnel_test::CommandFolder {};

// The generated fault as a record: 1 kHz (20 samples per 50 Hz cycle),
// prefault_ms of load, fault_ms of fault, then the breaker open; primary
// values of a 110 kV, 1000 A feeder. Each fault current carries the offset
// that keeps it continuous at inception, decaying with `tau`.
constexpr int prefault_ms = 100, fault_ms = 100, open_ms = 40;
constexpr double volts_per_pu = 110e3 / 1.7320508075688772, amps_per_pu = 1000.0;

struct generated {
  phasor_set prefault, fault, open;
};

generated generated_fault() {
  fault_system system;
  system.load_angle = 10.0;
  fault_case fault;
  fault.type = fault_type::L1E;
  fault.location = 0.3;
  return {prefault_phasors(system), fault_phasors(system, fault), post_fault_phasors(system)};
}

std::complex<double> voltage(const phasor_set &p, int k) {
  return {p.v_re[k], p.v_im[k]};
}
std::complex<double> current(const phasor_set &p, int k) {
  return {p.i_re[k], p.i_im[k]};
}

double wave(std::complex<double> phasor, double t) {
  return std::sqrt(2.0) * std::abs(phasor) * std::cos(2.0 * pi * 50.0 * t + std::arg(phasor));
}

void write_fault_record(const generated &g, double tau, const fs::path &cfg) {
  comtrade_record r;
  r.station = "generated";
  r.device = "line fault L1E 30 %";
  r.revision = 2013;
  r.line_frequency = 50;
  r.start = {2026, 12, 20, 5, 0, 0, 0, 6};
  r.trigger = {2026, 12, 20, 5, 0, 0, 100000000, 6};
  r.units = value_units::primary;
  const int n = prefault_ms + fault_ms + open_ms;
  r.rates = {{1000.0, static_cast<std::uint32_t>(n)}};
  const char *phases[3] = {"A", "B", "C"};
  for (int k = 0; k < 3; ++k) {
    r.analog.push_back({k + 1,
                        std::string("I") + phases[k],
                        phases[k],
                        "line",
                        "A",
                        1,
                        0,
                        0,
                        0,
                        0,
                        1000,
                        1,
                        'P',
                        {}});
  }
  for (int k = 0; k < 3; ++k) {
    r.analog.push_back({k + 4,
                        std::string("V") + phases[k],
                        phases[k],
                        "line",
                        "kV",
                        1,
                        0,
                        0,
                        0,
                        0,
                        110000,
                        100,
                        'P',
                        {}});
  }
  const double inception = prefault_ms * 1e-3;
  for (int m = 0; m < n; ++m) {
    const double t = m * 1e-3;
    r.times.push_back(t);
    const phasor_set &p = m < prefault_ms              ? g.prefault
                          : m < prefault_ms + fault_ms ? g.fault
                                                       : g.open;
    for (int k = 0; k < 3; ++k) {
      double i = wave(current(p, k), t);
      if (m >= prefault_ms && m < prefault_ms + fault_ms) {
        const double step =
            wave(current(g.prefault, k), inception) - wave(current(g.fault, k), inception);
        i += step * std::exp(-(t - inception) / tau);
      }
      r.analog[k].values.push_back(i * amps_per_pu);
      r.analog[3 + k].values.push_back(wave(voltage(p, k), t) * volts_per_pu * 1e-3);
    }
  }
  fit_scaling(r, data_type::float32);
  write_comtrade(r, cfg, data_type::float32);
}

const std::string relay_table =
    "[[relay]]\nname = 'r'\nreach_r = 0.3\nreach_x = 0.4\nangle_deg = 80.0\n"
    "direction_mode = 0\n[relay.settings]\nk0_a_re = 2.2\nef_i0_min = 0.05\n"
    "ef_i0_ratio = 0.1\nef_v0_min = 0.01\n";

const std::string comtrade_input =
    "[input]\nkind = 'comtrade'\nfile = 'fault.cfg'\nrated_voltage = 110e3\n"
    "rated_current = 1000.0\nmimic_tau = 0.04\n";

std::size_t first_trip(const csv &results) {
  for (std::size_t row = 0; row < results.rows.size(); ++row) {
    if (results.at(row, "trip") != 0) return static_cast<std::size_t>(results.at(row, "step"));
  }
  return 0;
}

// Replay step k ends its window at sample 19 + k (a cycle and the sample
// before it, which the mimic filter needs): the first fault sample, 100,
// ends step 81, and from step 101 on the windows hold only the fault.
constexpr std::size_t first_fault_step = 81, first_whole_fault_step = 101;

TEST_F(ReplayCommand, GeneratedFaultTripsZoneOneWithinACycleOfThePhasorInput) {
  const generated g = generated_fault();
  write_fault_record(g, 0.04, dir / "fault.cfg");

  // The estimated phasors: the generator's, once a window holds one state.
  const outcome p = varnel(
      "comtrade fault.cfg --phasors phasors.csv --rated-voltage 110e3 --rated-current 1000 "
      "--mimic-tau 0.04");
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_NE(p.out.find("v1 = channel 4 (VA, phase 'A', kV) (matched by phase and unit)"),
            std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("trigger at 100 ms: step 81"), std::string::npos) << p.out;
  const csv phasors = read_csv(dir / "phasors.csv");
  ASSERT_EQ(phasors.rows.size(), 240u - 20u);
  struct span {
    std::size_t first, last;  // steps, from 1
    const phasor_set *state;
  };
  for (const span &s : {span{1, first_fault_step - 1, &g.prefault},
                        span{first_whole_fault_step, 180, &g.fault}, span{201, 220, &g.open}}) {
    for (std::size_t step = s.first; step <= s.last; ++step) {
      for (int k = 0; k < 3; ++k) {
        const std::string phase = std::to_string(k + 1);
        ASSERT_LT(std::abs(phasors.phasor(step - 1, "v" + phase) - voltage(*s.state, k)), 2e-6)
            << "step " << step << " v" << phase;
        ASSERT_LT(std::abs(phasors.phasor(step - 1, "i" + phase) - current(*s.state, k)), 2e-5)
            << "step " << step << " i" << phase;
      }
    }
  }
  // Without the mimic filter the offset shows in the first fault cycles.
  ASSERT_EQ(varnel("comtrade fault.cfg --phasors plain.csv --rated-voltage 110e3 "
                   "--rated-current 1000")
                .status,
            0);
  const csv plain = read_csv(dir / "plain.csv");
  double worst = 0;
  for (std::size_t step = first_whole_fault_step; step < first_whole_fault_step + 40; ++step) {
    worst = std::max(worst, std::abs(plain.phasor(step - 1, "i1") - current(g.fault, 0)));
  }
  EXPECT_GT(worst, 0.005 * std::abs(current(g.fault, 0)));

  // The relay on the replay and on the generator's phasors, fault from step 81.
  write_text(dir / "replay.toml", comtrade_input + relay_table);
  const outcome replay = varnel("run replay.toml --out replay.csv");
  ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
  write_text(dir / "phasor.toml",
             "[input]\nkind = 'fault'\ntype = 'L1E'\nlocation = 30.0\nload_angle = 10.0\n"
             "prefault_steps = 80\nfault_steps = 100\npostfault_steps = 40\n" +
                 relay_table);
  const outcome direct = varnel("run phasor.toml --out phasor.csv");
  ASSERT_EQ(direct.status, 0) << direct.out << direct.err;
  const std::size_t replay_trip = first_trip(read_csv(dir / "replay.csv"));
  const std::size_t phasor_trip = first_trip(read_csv(dir / "phasor.csv"));
  ASSERT_GT(phasor_trip, first_fault_step);
  EXPECT_GE(replay_trip, phasor_trip);
  EXPECT_LE(replay_trip, phasor_trip + 20) << "more than a cycle after the phasor input";
  const csv results = read_csv(dir / "replay.csv");
  EXPECT_EQ(results.at(replay_trip - 1, "z1_L1E"), 1.0);
  for (const char *other : {"z1_L2E", "z1_L3E", "z1_L12", "z1_L23", "z1_L31"}) {
    for (std::size_t row = 0; row < results.rows.size(); ++row) {
      ASSERT_EQ(results.at(row, other), 0.0) << other << " at step " << row + 1;
    }
  }

  // The phasor CSV through `varnel run` gives the relay the same floats.
  write_text(dir / "csv.toml", "[input]\nfile = 'phasors.csv'\n" + relay_table);
  ASSERT_EQ(varnel("run csv.toml --out csv.csv").status, 0);
  // Column for column: the replay knows the record's trigger and adds the
  // times from it, which the phasor CSV does not carry.
  const csv from_csv = read_csv(dir / "csv.csv");
  ASSERT_EQ(from_csv.rows.size(), results.rows.size());
  for (const std::string &name : from_csv.names) {
    for (std::size_t row = 0; row < from_csv.rows.size(); ++row) {
      ASSERT_EQ(from_csv.at(row, name), results.at(row, name)) << name << " at step " << row + 1;
    }
  }
  EXPECT_EQ(results.names.back(), "steps_from_inception");
}

struct bad_replay {
  const char *name;
  std::string input;
  std::string message;
};

TEST_F(ReplayCommand, BadComtradeInputGetsItsMessage) {
  write_fault_record(generated_fault(), 0.04, dir / "fault.cfg");
  // A second phase-A voltage makes matching by phase ambiguous.
  comtrade_record twice = read_comtrade(dir / "fault.cfg");
  analog_channel extra = twice.analog[3];
  extra.index = 7;
  extra.id = "VA bus 2";
  twice.analog.push_back(extra);
  write_comtrade(twice, dir / "twice.cfg", data_type::float32);
  const std::string base = "rated_voltage = 110e3\nrated_current = 1000.0\n";
  const bad_replay cases[] = {
      {"no rated current", "file = 'fault.cfg'\nrated_voltage = 110e3\n",
       "a comtrade input needs rated_current"},
      {"negative rated voltage", "file = 'fault.cfg'\nrated_voltage = -1.0\nrated_current = 1.0\n",
       "s.toml:4:17: rated_voltage must be positive"},
      {"misspelt key", "file = 'fault.cfg'\n" + base + "mimic_ta = 0.04\n",
       "unknown key 'mimic_ta' in a comtrade input (nearest: mimic_tau)"},
      {"unknown relay input", "file = 'fault.cfg'\n" + base + "channels = { v4 = 'VA' }\n",
       "unknown channel 'v4'"},
      {"missing channel id", "file = 'fault.cfg'\n" + base + "channels = { v1 = 'VAA' }\n",
       "v1: the record has no analogue channel 'VAA' (nearest: VA)"},
      {"ambiguous match", "file = 'twice.cfg'\n" + base,
       "v1: ambiguous, 2 channels have phase 1 (A) and a voltage unit"},
      {"rated side", "file = 'fault.cfg'\n" + base + "rated_side = 'tertiary'\n",
       "rated_side is \"primary\" or \"secondary\""},
      {"no such record", "file = 'nothing.cfg'\n" + base,
       "s.toml:1:1: input: cannot open nothing.cfg (" +
           (fs::canonical(dir) / "nothing.cfg").string() + "): No such file or directory"},
      {"unit of the other quantity", "file = 'fault.cfg'\n" + base + "units = { i1 = 'kV' }\n",
       "'kV' is not a unit of current"},
      {"unknown encoding", "file = 'fault.cfg'\n" + base + "encoding = 'NO-SUCH'\n",
       "iconv does not know the code page 'NO-SUCH'"},
  };
  for (const bad_replay &c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "s.toml", "[input]\nkind = 'comtrade'\n" + c.input + relay_table);
    const outcome o = varnel("run s.toml");
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // The same settings on the command line; a failed run writes no file.
  const std::pair<std::string, std::string> commands[] = {
      {"comtrade fault.cfg --phasors p.csv", "--phasors needs --rated-voltage and --rated-current"},
      {"comtrade fault.cfg --phasors p.csv --rated-voltage 110e3 --rated-current 1000 "
       "--channel v7=VA",
       "--channel v7=VA: takes NAME=ID"},
      {"comtrade twice.cfg --phasors p.csv --rated-voltage 110e3 --rated-current 1000",
       "v1: ambiguous"},
  };
  for (const auto &[args, message] : commands) {
    SCOPED_TRACE(args);
    const outcome o = varnel(args);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "p.csv"));
  }
  // Named, the second voltage is fine.
  write_text(dir / "s.toml", "[input]\nkind = 'comtrade'\nfile = 'twice.cfg'\n" + base +
                                 "channels = { v1 = 'VA bus 2' }\n" + relay_table);
  const outcome named = varnel("run s.toml");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("v1 = channel 7 (VA bus 2, phase 'A', kV) (named)"), std::string::npos)
      << named.out;
}

// Records with empty or vendor units replay when the scenario gives the
// unit; text in a national code page reads with the encoding named.
TEST_F(ReplayCommand, UnitsAndEncodingFromTheScenario) {
  write_fault_record(generated_fault(), 0.04, dir / "fault.cfg");
  comtrade_record r = read_comtrade(dir / "fault.cfg");
  for (int k = 0; k < 3; ++k) r.analog[k].unit = "";
  r.station = "\xd0\x9f\xd1\x81";  // Пс
  write_comtrade(r, dir / "vendor.cfg", data_type::float32);
  std::string cfg = read_text(dir / "vendor.cfg");
  cfg.replace(cfg.find("\xd0\x9f\xd1\x81"), 4, "\xcf\xf1");  // the same in CP1251
  write_text(dir / "vendor.cfg", cfg);

  const std::string base = "file = 'vendor.cfg'\nrated_voltage = 110e3\nrated_current = 1000.0\n";
  write_text(dir / "s.toml", "[input]\nkind = 'comtrade'\n" + base + relay_table);
  const outcome without = varnel("run s.toml");
  EXPECT_EQ(without.status, 2);
  EXPECT_NE(without.err.find("i1: no channel has phase 1 (A) and a current unit"),
            std::string::npos)
      << without.err;

  write_text(dir / "s.toml", "[input]\nkind = 'comtrade'\n" + base +
                                 "encoding = 'CP1251'\nunits = { i1 = 'A', i2 = 'Amps', i3 = "
                                 "'ampere' }\n" +
                                 relay_table);
  const outcome given = varnel("run s.toml");
  EXPECT_EQ(given.status, 0) << given.out << given.err;
  EXPECT_NE(
      given.out.find("i1 = channel 1 (IA, phase 'A', no unit taken as A) (matched by phase and "
                     "unit)"),
      std::string::npos)
      << given.out;
  const outcome summary = varnel("comtrade vendor.cfg --encoding CP1251");
  EXPECT_NE(summary.out.find("station    \xd0\x9f\xd1\x81\n"), std::string::npos) << summary.out;
}

// The 330 kV record: a phase-B-to-earth fault from about 465 ms, the breaker
// opening phase B about 55 ms later. The recorder's own magnitude channels
// (SRC 1 Vbg Mag, primary kV) are an independent estimate to hold ours
// against, and the raw samples say when the fault starts.
TEST_F(ReplayCommand, RealRecordShowsThePhaseBDipWhenTheRecordDoes) {
  const std::string cfg = VARNEL_COMTRADE_DIR "/wisp-3.cfg";
  VARNEL_SKIP_WITHOUT_SHARED(cfg);
  const outcome o = varnel("comtrade '" + cfg +
                           "' --phasors p.csv --rated-side secondary --rated-voltage 100 "
                           "--rated-current 1");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("i2 = channel 2 (F2-IB, phase 'B', A)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("taken as 16"), std::string::npos) << o.out;
  const csv p = read_csv(dir / "p.csv");
  read_options options;
  options.units = value_units::primary;
  const comtrade_record r = read_comtrade(cfg, options);
  ASSERT_EQ(p.rows.size(), r.times.size() - 15);

  // Inception: the first sample of phase B that departs from the one a
  // cycle before by a tenth of the pre-fault peak.
  const std::vector<double> &vb = r.analog[5].values;
  std::size_t inception = 0;
  for (std::size_t m = 16; m < vb.size() && inception == 0; ++m) {
    if (std::fabs(vb[m] - vb[m - 16]) > 0.1 * 270e3) inception = m;
  }
  ASSERT_GT(inception, 300u);
  const double t_inception = r.times[inception];

  std::size_t dip = 0,
              rise = 0;  // first rows below half voltage, above three times the load current
  const double load_current = std::abs(p.phasor(10, "i2"));
  for (std::size_t row = 0; row < p.rows.size(); ++row) {
    if (dip == 0 && std::abs(p.phasor(row, "v2")) < 0.5) dip = row;
    if (rise == 0 && std::abs(p.phasor(row, "i2")) > 3 * load_current) rise = row;
  }
  for (const std::size_t row : {dip, rise}) {
    EXPECT_GT(p.at(row, "time"), t_inception);
    EXPECT_LT(p.at(row, "time"), t_inception + 0.02) << "more than a cycle after inception";
  }
  // Phases A and C stay near rated while B dips.
  EXPECT_GT(std::abs(p.phasor(dip + 16, "v1")), 0.9);
  EXPECT_GT(std::abs(p.phasor(dip + 16, "v3")), 0.9);

  // Against the recorder's magnitude (kV primary; 1 pu is 190.74 kV over
  // 57.8 V times 57.735 V): step by step before the fault, and on average
  // once the fault has settled (the recorder's estimate settles about a
  // cycle later than ours).
  const double kv_per_pu = 190.74 / 57.8 * 100.0 / std::sqrt(3.0);
  double ours = 0, theirs = 0;
  int settled = 0;
  for (std::size_t row = 0; row < p.rows.size(); ++row) {
    const double t = p.at(row, "time");
    const double mine = std::abs(p.phasor(row, "v2")) * kv_per_pu;
    const double recorded = r.analog[10].values[row + 15];  // the sample ending the window
    if (t > 0.05 && t < t_inception) {
      ASSERT_NEAR(mine, recorded, 0.01 * recorded) << "t = " << t;
    } else if (t > 0.505 && t < 0.515) {
      ours += mine;
      theirs += recorded;
      ++settled;
    }
  }
  ASSERT_GT(settled, 4);
  EXPECT_NEAR(ours, theirs, 0.02 * theirs);
  EXPECT_LT(theirs / settled, 0.4 * kv_per_pu);  // the dip is there in both
}

TEST_F(ReplayCommand, ExampleReplaysTheRealRecordAndHoldsItsExpectations) {
  VARNEL_SKIP_WITHOUT_SHARED(VARNEL_COMTRADE_DIR "/wisp-3.cfg");
  const outcome o = varnel("run '" EXAMPLES_DIR "/replay_330kv.toml'");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("relay line_330kv: TRIP"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("expectations: all held"), std::string::npos) << o.out;
}

}  // namespace
