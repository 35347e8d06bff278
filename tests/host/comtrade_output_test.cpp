// COMTRADE records that the varnel command writes, read back with the
// reader: the generator's waveforms against its own phasors, and the relays'
// results against the results CSV of the same run.
#include <gtest/gtest.h>

#include <algorithm>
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

#include "host/comtrade/comtrade.h"
#include "host/fault/fault_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace varnel_host;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRatedVoltage = 110e3, kRatedCurrent = 1000;  // the command's defaults
const double kVoltageBase = kRatedVoltage / std::sqrt(3.0);

std::string read_text(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ComtradeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varnel_record_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs varnel in the folder; the exit status, with standard error on failure.
  void varnel(const std::string &args) const {
    const std::string command =
        "cd '" + dir.string() + "' && '" VARNEL_EXE "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
        << args << "\n"
        << read_text(dir / "out.txt") << read_text(dir / "err.txt");
  }

  // Runs varnel expecting exit code 2 with `message` on standard error.
  void varnel_fails(const std::string &args, const std::string &message) const {
    const std::string command =
        "cd '" + dir.string() + "' && '" VARNEL_EXE "' " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 2) << args;
    EXPECT_NE(read_text(dir / "err.txt").find(message), std::string::npos)
        << args << "\n"
        << read_text(dir / "err.txt");
  }

  fs::path dir;
};

// The RMS phasor over the whole cycles from sample `first`, against a cosine
// at time 0 of the record: x(t) = sqrt(2) |X| cos(w t + arg X).
std::complex<double> phasor(const comtrade_record &r, const analog_channel &ch, std::size_t first,
                            std::size_t count) {
  const double w = 2 * kPi * r.line_frequency;
  std::complex<double> sum = 0;
  for (std::size_t n = first; n < first + count; ++n)
    sum += ch.values[n] * std::polar(1.0, -w * r.times[n]);
  return sum * (std::sqrt(2.0) / static_cast<double>(count));
}

// The steady sinusoid of phasor x at time t.
double at(std::complex<double> x, double w, double t) {
  return std::sqrt(2.0) * std::real(x * std::polar(1.0, w * t));
}

std::complex<double> as_complex(float re, float im) {
  return {re, im};
}

// The command's options for a system and a fault.
std::string fault_args(const fault_system &s, const fault_case &f) {
  const auto z = [](const char *key, complex_d v) {
    return std::string(" --") + key + " " + std::to_string(v.real()) + " " +
           std::to_string(v.imag());
  };
  return std::string("fault --type ") + std::string(fault_type_name(f.type)) + " --location " +
         std::to_string(f.location * 100) + " --load-angle " + std::to_string(s.load_angle) +
         z("zs1", s.zs1) + z("zs0", s.zs0) + z("zr1", s.zr1) + z("zr0", s.zr0) + z("z1", s.z1) +
         z("z0", s.z0);
}

// The change that the fault makes in the current of a phase, and the
// inception angle (degrees on the phase-1 voltage's sine wave) at which that
// change passes its positive peak: the inception of the largest offset.
struct current_change {
  std::complex<double> change;
  double worst_inception;
};

current_change change_at_inception(const fault_system &system, const fault_case &fault, int phase) {
  const phasor_set pre = prefault_phasors(system), during = fault_phasors(system, fault);
  const std::complex<double> v1 = as_complex(pre.v_re[0], pre.v_im[0]);
  const std::complex<double> change = as_complex(pre.i_re[phase], pre.i_im[phase]) -
                                      as_complex(during.i_re[phase], during.i_im[phase]);
  // Phase-1 voltage at angle a on its sine wave is at a - 90 on its cosine
  // wave, and the change then at a - 90 + arg(change) - arg(v1).
  return {change, 90 + (std::arg(v1) - std::arg(change)) * 180 / kPi};
}

struct generated {
  const char *type;
  double location;  // per cent
  double load_angle;
  const char *data_type;
  int rate;
};

// Every segment of the record holds the generator's phasors: a cycle just
// before the fault, one at the end of the fault (the offset has decayed),
// one at the end of the record (breaker open).
TEST_F(ComtradeOutput, GeneratorRecordCarriesThePhasorsOfEachSegment) {
  const std::vector<generated> cases = {
      {"L1E", 50, 10, "binary", 1000},  {"L1E", 50, 10, "ascii", 4000},
      {"L23", 30, -15, "binary", 4000}, {"L31E", 70, 5, "ascii", 1000},
      {"L123", 20, 20, "binary", 2400},
  };
  for (const generated &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data_type + " " + std::to_string(c.rate));
    fault_system system;
    system.load_angle = c.load_angle;
    fault_case fault;
    fault.type = *parse_fault_type(c.type);
    fault.location = c.location / 100;
    varnel(fault_args(system, fault) +
           " --prefault-steps 60 --fault-steps 400 --postfault-steps 60 --inception 30"
           " --comtrade f.cfg --comtrade-type " +
           c.data_type + " --rate " + std::to_string(c.rate));
    const comtrade_record r = read_comtrade(dir / "f.cfg");
    ASSERT_EQ(r.analog.size(), 6u);
    ASSERT_EQ(r.times.size(), 520u * c.rate / 1000);
    EXPECT_EQ(r.line_frequency, 50);
    EXPECT_NEAR(seconds_between(r.start, r.trigger), 0.060, 1e-9);

    const phasor_set sets[3] = {prefault_phasors(system), fault_phasors(system, fault),
                                post_fault_phasors(system)};
    const std::size_t cycle = static_cast<std::size_t>(c.rate / 50);
    const std::size_t ends[3] = {60u * c.rate / 1000, 460u * c.rate / 1000, r.times.size()};
    for (int segment = 0; segment < 3; ++segment) {
      SCOPED_TRACE("segment " + std::to_string(segment));
      const phasor_set &p = sets[segment];
      const std::size_t first = ends[segment] - cycle;
      // Against phase-1 voltage: the rotation that sets the inception cancels.
      const std::complex<double> v1 = phasor(r, r.analog[0], first, cycle) / kVoltageBase;
      const std::complex<double> ref = as_complex(p.v_re[0], p.v_im[0]);
      ASSERT_NEAR(std::abs(v1), std::abs(ref), 1e-4);
      for (int k = 0; k < 3; ++k) {
        const std::complex<double> v = phasor(r, r.analog[k], first, cycle) / kVoltageBase;
        const std::complex<double> i = phasor(r, r.analog[3 + k], first, cycle) / kRatedCurrent;
        const std::complex<double> want_v = as_complex(p.v_re[k], p.v_im[k]);
        const std::complex<double> want_i = as_complex(p.i_re[k], p.i_im[k]);
        EXPECT_NEAR(std::abs(v), std::abs(want_v), 1e-4) << "V" << k + 1;
        EXPECT_NEAR(std::abs(i), std::abs(want_i), 1e-4 * (1 + std::abs(want_i))) << "I" << k + 1;
        EXPECT_NEAR(std::abs(v * std::abs(ref) / v1 - want_v * std::abs(ref) / ref), 0, 2e-4)
            << "angle of V" << k + 1;
        EXPECT_NEAR(std::abs(i * std::abs(ref) / v1 - want_i * std::abs(ref) / ref), 0,
                    2e-4 * (1 + std::abs(want_i)))
            << "angle of I" << k + 1;
      }
    }
  }
}

// The DC offset at inception is the step the fault makes in the current's
// steady value at that instant: the most where the change of the current
// passes its peak (near a voltage zero for an inductive loop), none where it
// passes zero. Measured as the first fault sample less the steady fault
// sinusoid that a late cycle gives.
TEST_F(ComtradeOutput, OffsetAtInceptionFollowsTheInceptionAngle) {
  struct offset_case {
    const char *type;
    int phase;  // 0 to 2: the faulted phase whose current is looked at
    double load_angle;
    bool worst;
    const char *data_type;
  };
  const std::vector<offset_case> cases = {
      {"L1E", 0, 0, true, "binary"},  {"L1E", 0, 0, false, "binary"},
      {"L1E", 0, 15, true, "ascii"},  {"L1E", 0, 15, false, "ascii"},
      {"L23", 1, 10, true, "binary"}, {"L23", 2, 10, false, "ascii"},
      {"L123", 2, 0, true, "ascii"},  {"L12E", 1, 5, false, "binary"},
  };
  constexpr int rate = 4000;
  for (const offset_case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " phase " + std::to_string(c.phase + 1) +
                 (c.worst ? " worst" : " best") + " " + c.data_type);
    fault_system system;
    system.load_angle = c.load_angle;
    fault_case fault;
    fault.type = *parse_fault_type(c.type);
    fault.location = 0.4;
    const phasor_set during = fault_phasors(system, fault);
    const auto [change, worst] = change_at_inception(system, fault, c.phase);
    const double inception = c.worst ? worst : worst + 90;

    varnel(fault_args(system, fault) +
           " --prefault-steps 20 --fault-steps 400 --postfault-steps 0 --comtrade f.cfg"
           " --comtrade-type " +
           c.data_type + " --rate " + std::to_string(rate) + " --inception " +
           std::to_string(inception));
    const comtrade_record r = read_comtrade(dir / "f.cfg");
    const analog_channel &current = r.analog[3 + c.phase];
    const std::size_t inception_sample = 20 * rate / 1000, cycle = rate / 50;
    const std::complex<double> steady = phasor(r, current, r.times.size() - cycle, cycle);
    ASSERT_NEAR(std::abs(steady) / kRatedCurrent,
                std::abs(as_complex(during.i_re[c.phase], during.i_im[c.phase])), 1e-4);
    const double w = 2 * kPi * 50;
    const double offset =
        (current.values[inception_sample] - at(steady, w, r.times[inception_sample])) /
        kRatedCurrent;
    const double expected = c.worst ? std::sqrt(2.0) * std::abs(change) : 0.0;
    EXPECT_NEAR(offset, expected, 2e-3 * std::abs(change));
    // And the current is continuous: the first fault sample continues the
    // pre-fault sinusoid.
    const std::complex<double> before = phasor(r, current, inception_sample - cycle, cycle);
    EXPECT_NEAR(current.values[inception_sample], at(before, w, r.times[inception_sample]),
                1e-3 * kRatedCurrent * std::abs(change));
  }
}

// In a system whose impedances all have the same X/R, every loop has it, so
// the offset decays with tau = (X/R) / w whatever the fault type.
TEST_F(ComtradeOutput, OffsetDecaysWithTheLoopTimeConstant) {
  struct decay_case {
    const char *type;
    int phase;
    double x_over_r;
  };
  const std::vector<decay_case> cases = {
      {"L1E", 0, 5}, {"L1E", 0, 15}, {"L23", 1, 8}, {"L123", 0, 20}, {"L31E", 2, 12}};
  constexpr int rate = 4000;
  const double w = 2 * kPi * 50;
  for (const decay_case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " X/R " + std::to_string(c.x_over_r));
    const auto z = [&](double x) { return complex_d(x / c.x_over_r, x); };
    fault_system system;
    system.zs1 = z(0.25), system.zs0 = z(0.4), system.zr1 = z(0.4), system.zr0 = z(0.6);
    system.z1 = z(0.0025), system.z0 = z(0.008);
    fault_case fault;
    fault.type = *parse_fault_type(c.type);
    fault.location = 0.6;
    varnel(fault_args(system, fault) +
           " --prefault-steps 20 --fault-steps 600 --postfault-steps 0 --comtrade f.cfg"
           " --comtrade-type binary --rate " +
           std::to_string(rate) + " --inception " +
           std::to_string(change_at_inception(system, fault, c.phase).worst_inception));
    const comtrade_record r = read_comtrade(dir / "f.cfg");
    const analog_channel &current = r.analog[3 + c.phase];
    const std::size_t cycle = rate / 50, start = 20 * rate / 1000;
    const std::complex<double> steady = phasor(r, current, r.times.size() - cycle, cycle);
    const auto offset = [&](std::size_t n) {
      return current.values[n] - at(steady, w, r.times[n]);
    };
    const double tau = c.x_over_r / w;
    const std::size_t later = start + static_cast<std::size_t>(std::lround(tau * rate));
    ASSERT_GT(std::fabs(offset(start)), std::abs(steady));
    EXPECT_NEAR(offset(later) / offset(start), std::exp(-(r.times[later] - r.times[start]) / tau),
                5e-3);
  }
}

// A replay of the record (`varnel comtrade --phasors` with the record's
// ratings) gives back the generator's phasors once its window holds one
// segment only, up to the one rotation that placed the inception.
TEST_F(ComtradeOutput, ReplayOfTheRecordGivesTheGeneratorPhasors) {
  fault_system system;
  system.load_angle = 12;
  fault_case fault;
  fault.type = fault_type::L31;
  fault.location = 0.35;
  varnel(fault_args(system, fault) +
         " --prefault-steps 100 --fault-steps 300 --postfault-steps 0 --inception 50"
         " --comtrade f.cfg --rate 1000");
  varnel("comtrade f.cfg --phasors p.csv --rated-voltage 110000 --rated-current 1000");
  std::vector<std::string> header;
  std::vector<std::pair<double, std::vector<std::string>>> rows;  // with their time
  {
    std::istringstream in(read_text(dir / "p.csv"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::string field;
      std::istringstream split(line);
      while (std::getline(split, field, ',')) fields.push_back(field);
      if (header.empty())
        header = fields;
      else
        rows.emplace_back(std::stod(fields[0]), fields);
    }
  }
  ASSERT_EQ(header.size(), 13u);
  ASSERT_EQ(header[0], "time");
  // Windows ending at 99 ms (before the fault) and 399 ms (end of the fault).
  const std::pair<double, phasor_set> segments[] = {{0.099, prefault_phasors(system)},
                                                    {0.399, fault_phasors(system, fault)}};
  for (const auto &[end, p] : segments) {
    SCOPED_TRACE(end);
    const double time = end;  // a structured binding is no lambda capture in C++17
    const auto found = std::find_if(
        rows.begin(), rows.end(), [&](const auto &r) { return std::fabs(r.first - time) < 1e-6; });
    ASSERT_NE(found, rows.end());
    const std::vector<std::string> &row = found->second;
    const auto read = [&](int column) {
      return std::complex<double>(std::stod(row[1 + 2 * column]), std::stod(row[2 + 2 * column]));
    };
    const std::complex<double> rotation =
        read(0) / as_complex(p.v_re[0], p.v_im[0]);  // the record's phase reference
    EXPECT_NEAR(std::abs(rotation), 1, 1e-4);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(std::abs(read(k) - rotation * as_complex(p.v_re[k], p.v_im[k])), 0, 2e-4)
          << "v" << k + 1;
      EXPECT_NEAR(std::abs(read(3 + k) - rotation * as_complex(p.i_re[k], p.i_im[k])), 0, 2e-4)
          << "i" << k + 1;
    }
  }
}

// Settings the record cannot be made with are refused with a message, and a
// record that cannot be written leaves nothing behind.
TEST_F(ComtradeOutput, BadRecordSettingsAreRefused) {
  struct refused {
    std::string args, message;
  };
  const std::string fault = "fault --type L1E --location 50 --comtrade ";
  const std::vector<refused> cases = {
      {fault + "f.cfg --rate 0", "sampling rate"},
      {fault + "f.cfg --frequency -50", "frequency"},
      {fault + "f.cfg --step-seconds nan", "step length"},
      {fault + "f.cfg --rated-current 0", "ratings"},
      {fault + "f.cfg --comtrade-type binary16", "binary16"},
      {fault + "missing/f.cfg", "missing/f.cfg"},
      {"run '" EXAMPLES_DIR "/earth_fault.toml' --comtrade-out missing/r.cfg", "missing/r.cfg"},
  };
  for (const refused &c : cases) {
    SCOPED_TRACE(c.args);
    varnel_fails(c.args, c.message);
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "out.txt" || name == "err.txt") << name;
    }
  }
}

// The results CSV, split into its rows.
struct csv {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  int column(const std::string &name) const {
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (columns[k] == name) return static_cast<int>(k);
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

csv read_csv(const fs::path &file) {
  csv table;
  std::istringstream in(read_text(file));
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream split(line);
    while (std::getline(split, field, ',')) fields.push_back(field);
    if (header) {
      table.columns = fields;
      header = false;
    } else {
      table.rows.push_back(fields);
    }
  }
  return table;
}

// The results record and the results CSV of one run agree step by step:
// every status channel exactly, every analogue output to the step of its
// scaling; one sample per step at the scenario's step length.
TEST_F(ComtradeOutput, ResultsRecordMatchesTheResultsCsv) {
  struct results_case {
    std::string scenario;  // a file of the examples, or the text of one
    const char *data_type;
    double step;  // seconds per sample that the record must have
  };
  const std::string examples = EXAMPLES_DIR;
  const std::string no_step = "[input]\nkind = \"csv\"\nfile = \"" + examples +
                              "/earth_fault.csv\"\n[[relay]]\nname = \"a\"\nreach_r = 0.2\n"
                              "reach_x = 0.3\nangle_deg = 75.0\ndirection_mode = 0\n";
  const std::vector<results_case> cases = {
      {examples + "/three_relays.toml", "ascii", 0.001},
      {examples + "/three_relays.toml", "binary", 0.001},
      {examples + "/fault_earth_zone1.toml", "binary", 0.001},
      {examples + "/fault_earth_zone1.toml", "float32", 0.001},
      {no_step, "ascii", 0.001},
      {"step_seconds = 0.0005\n" + no_step, "binary", 0.0005},
  };
  for (const results_case &c : cases) {
    SCOPED_TRACE(c.scenario.substr(0, 60) + " " + c.data_type);
    std::string file = c.scenario;
    if (c.scenario.find('\n') != std::string::npos) {
      file = (dir / "scenario.toml").string();
      std::ofstream(file) << c.scenario;
    }
    varnel("run '" + file + "' --out r.csv --comtrade-out r.cfg --comtrade-type " + c.data_type);
    const csv table = read_csv(dir / "r.csv");
    const comtrade_record r = read_comtrade(dir / "r.cfg");
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().string().find("partial"), std::string::npos) << e.path();

    // Relays in the order of the CSV's first step.
    std::vector<std::string> relays;
    const int relay_col = table.column("relay");
    for (const auto &row : table.rows) {
      if (row[0] != "1") break;
      relays.push_back(row[relay_col]);
    }
    ASSERT_FALSE(relays.empty());
    const std::size_t steps = table.rows.size() / relays.size();
    ASSERT_EQ(r.times.size(), steps);
    ASSERT_EQ(r.status.size(), 37 * relays.size());
    ASSERT_EQ(r.analog.size(), 6 * relays.size());
    ASSERT_EQ(r.rates.size(), 1u);
    EXPECT_NEAR(r.rates[0].rate * c.step, 1.0, 1e-12);
    EXPECT_NEAR(r.times.back(), static_cast<double>(steps - 1) * c.step, 1e-9);

    std::map<std::string, const status_channel *> status;
    std::map<std::string, const analog_channel *> analog;
    for (const status_channel &ch : r.status) status[ch.id] = &ch;
    for (const analog_channel &ch : r.analog) analog[ch.id] = &ch;
    std::size_t first_trip = steps;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      const std::vector<std::string> &fields = table.rows[row];
      const std::size_t step = row / relays.size();
      const std::string prefix = relays.size() > 1 ? fields[relay_col] + " " : "";
      for (std::size_t col = relay_col + 1; col < table.columns.size(); ++col) {
        const std::string id = prefix + table.columns[col];
        // Times from inception are the CSV's, not channels of the record.
        if (table.columns[col].find("_from_inception") != std::string::npos) continue;
        if (col < relay_col + 1 + 37u) {
          ASSERT_TRUE(status.count(id)) << id;
          ASSERT_EQ(status[id]->values[step], fields[col] == "1" ? 1 : 0)
              << id << " at step " << step + 1;
          if (table.columns[col] == "trip" && fields[col] == "1" && step < first_trip)
            first_trip = step;
        } else {
          ASSERT_TRUE(analog.count(id)) << id;
          const analog_channel &ch = *analog[id];
          const double want = std::stod(fields[col]);
          if (r.type == data_type::float32)  // the float itself
            ASSERT_EQ(static_cast<float>(ch.values[step]), static_cast<float>(want))
                << id << " at step " << step + 1;
          else
            ASSERT_NEAR(ch.values[step], want, ch.a / 2 + 1e-9 * std::fabs(want))
                << id << " at step " << step + 1;
        }
      }
    }
    EXPECT_NEAR(seconds_between(r.start, r.trigger),
                first_trip < steps ? static_cast<double>(first_trip) * c.step : 0.0, 1e-6);
  }
}

}  // namespace
