// varnel sweep and search end to end: the built program on study files,
// against the built relay library.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/library.h"
#include "host/record_fields.h"
#include "host/run.h"
#include "host/study/probe.h"
#include "host/study/sweep.h"
#include "tests/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using varnel_host::complex_d;
using varnel_test::outcome;
using varnel_test::read_text;
using varnel_test::write_text;

using csv_rows = std::vector<std::map<std::string, std::string>>;

csv_rows read_csv(const fs::path &file) {
  std::istringstream in(read_text(file));
  std::string line;
  // Fields may be quoted ("a, b"), quotes doubled inside.
  const auto split = [](const std::string &l) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < l.size(); ++i) {
      const char c = l[i];
      if (c == '"' && quoted && i + 1 < l.size() && l[i + 1] == '"') {
        fields.back() += c;
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    return fields;
  };
  std::getline(in, line);
  const std::vector<std::string> header = split(line);
  csv_rows rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split(line);
    EXPECT_EQ(fields.size(), header.size()) << line;
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

class StudyCommand : public varnel_test::CommandFolder {};

const std::string example_sweep = EXAMPLES_DIR "/sweep.toml";

// The example's relay, with direction mode 1 (its zones release only while
// a module-wide negative-sequence countdown is zero) and long timing (the
// longest loads), on faults that follow each other without load before or
// after: the setting most sensitive to state carried from point to point.
std::string directional_sweep() {
  std::string text = read_text(example_sweep);
  const auto replace = [&](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace("direction_mode = 0", "direction_mode = 1\n[relay.inputs]\nlong_timing = true");
  replace("direction = \"forward\"", "direction = [\"reverse\", \"forward\"]");
  replace("load_angle = 0.0", "load_angle = [0.0, 25.0]");
  replace("prefault_steps = 10", "prefault_steps = 0");
  replace("postfault_steps = 10", "postfault_steps = 0");
  return text;
}

TEST_F(StudyCommand, SweepCsvIsTheSameForAnyNumberOfWorkers) {
  write_text(dir / "sweep.toml", directional_sweep());
  const outcome one = varnel("sweep sweep.toml --out one.csv --jobs 1");
  ASSERT_EQ(one.status, 0) << one.err;
  const outcome four = varnel("sweep sweep.toml --out four.csv --jobs 4");
  ASSERT_EQ(four.status, 0) << four.err;
  const std::string csv = read_text(dir / "one.csv");
  EXPECT_EQ(csv, read_text(dir / "four.csv"));
  // 4 types x 3 SIR x 2 load angles x 2 directions x 25 locations, and the
  // header.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 4 * 3 * 2 * 2 * 25);
  // Rows in grid order (location innermost), and the relay did operate.
  const csv_rows rows = read_csv(dir / "one.csv");
  ASSERT_EQ(rows.size(), 1200u);
  EXPECT_EQ(rows[0].at("type"), "L1E");
  EXPECT_EQ(rows[0].at("direction"), "reverse");
  EXPECT_EQ(rows[1].at("location"), "5");
  EXPECT_EQ(rows[25].at("direction"), "forward");
  EXPECT_EQ(rows[1199].at("type"), "L123");
  const bool any_trip = std::any_of(rows.begin(), rows.end(),
                                    [](const auto &row) { return !row.at("trip").empty(); });
  EXPECT_TRUE(any_trip);
}

// Each point is the fault the [fault] input of `varnel run` describes with
// the same keys: type, location, fault resistance, load angle and direction
// reach the generator as a scenario gives them.
TEST_F(StudyCommand, SweepRowsAreTheRunsOfTheSameFaults) {
  std::string text = read_text(example_sweep);
  const std::string relay = text.substr(text.find("[[relay]]"));
  const std::string sweep =
      "[fault]\n"
      "type = [\"L1E\", \"L23E\"]\n"
      "location = [30, 90]\n"
      "r_fault = [0.0, 0.03]\n"
      "load_angle = 15\n"
      "direction = [\"forward\", \"reverse\"]\n"
      "postfault_steps = 5\n\n" +
      relay;
  write_text(dir / "sweep.toml", sweep);
  ASSERT_EQ(varnel("sweep sweep.toml --out sweep.csv").status, 0);
  const csv_rows rows = read_csv(dir / "sweep.csv");
  ASSERT_EQ(rows.size(), 16u);
  bool any_operated = false;
  for (const auto &row : rows) {
    const std::string scenario = "[input]\nkind = \"fault\"\ntype = \"" + row.at("type") +
                                 "\"\nlocation = " + row.at("location") +
                                 "\nr_fault = " + row.at("r_fault") +
                                 "\nload_angle = " + row.at("load_angle") + "\ndirection = \"" +
                                 row.at("direction") + "\"\npostfault_steps = 5\n\n" + relay;
    write_text(dir / "run.toml", scenario);
    ASSERT_EQ(varnel("run run.toml --out run.csv").status, 0);
    std::map<std::string, std::string> first;           // column: first step it was 1
    std::map<std::string, std::string> from_inception;  // step: the run's steps_from_inception
    for (const auto &step : read_csv(dir / "run.csv")) {
      from_inception[step.at("step")] = step.at("steps_from_inception");
      for (const auto &[column, value] : step) {
        if (value == "1" && column != "step" && !first.count(column))
          first[column] = step.at("step");
      }
    }
    SCOPED_TRACE(row.at("type") + " at " + row.at("location") + " r_fault " + row.at("r_fault") +
                 " " + row.at("direction"));
    for (const auto &[column, value] : row) {
      if (column.size() < 3 || column[0] != 'z' || column[2] != '_' ||
          column.find("_from_inception") != std::string::npos)
        continue;
      EXPECT_EQ(value, first.count(column) ? first[column] : "") << column;
      any_operated = any_operated || !value.empty();
    }
    EXPECT_EQ(row.at("trip"), first.count("trip") ? first["trip"] : "");
    // The sweep counts from the fault's inception as the run does.
    EXPECT_EQ(row.at("trip_steps_from_inception"),
              first.count("trip") ? from_inception[first["trip"]] : "");
  }
  EXPECT_TRUE(any_operated);
}

// A probe of constant inputs steps through the generated sets themselves;
// the table of the same rows, run as a scenario, is the check: every first
// step, the trip and the host's scheme, with each kind of constant input, a
// profile without load before or after, and faults that operate. A relay
// that follows a column, or no rows at all, fails as the table's run does.
TEST(Probe, StepsOfTheSetsAreTheTablesRun) {
  using namespace varnel_host;
  const relay_library lib = load_library(VARNEL_LIBRARY_PATH);
  const sweep s = read_sweep(load_study_file(example_sweep));
  const auto run_both = [&](const relay_definition &relay, const fault_input &in,
                            double step_seconds) {
    const fault_sets sets = generate_sets(in.system, in.fault, in.profile);
    const time_profile &t = in.profile;
    const phasor_run runs[3] = {{sets.prefault, static_cast<std::size_t>(t.prefault_steps)},
                                {sets.fault, static_cast<std::size_t>(t.fault_steps)},
                                {sets.post_fault, static_cast<std::size_t>(t.postfault_steps)}};
    const probe_outcome direct = run_probe(lib, relay, runs, 3, "probe", step_seconds);
    const probe_outcome table = run_probe(lib, relay,
                                          std::make_shared<const phasor_table>(fault_phasor_table(
                                              generate(in.system, in.fault, in.profile), "probe")),
                                          step_seconds);
    return std::make_pair(direct, table);
  };
  struct relay_case {
    const char *what;
    void (*change)(relay_definition &);
    double step_seconds;
  };
  const relay_case relays[] = {
      {"as read", [](relay_definition &) {}, 0.0},
      {"scheme",
       [](relay_definition &r) {
         r.scheme = {{1, 0.0}, {2, 15.0}, {3, 30.0}};
       },
       0.001},
      {"scheme without a step length",
       [](relay_definition &r) {
         r.scheme = {{1, 0.0}};
       },
       0.0},
      {"block", [](relay_definition &r) { r.block.value = true; }, 0.0},
      {"long timing, directional",
       [](relay_definition &r) {
         r.long_timing.value = true;
         r.direction_mode = 1;
       },
       0.0},
      {"bypass", [](relay_definition &r) { r.bypass.value = true; }, 0.0},
      {"output block", [](relay_definition &r) { r.output_block.value = true; }, 0.0},
      {"parallel line",
       [](relay_definition &r) {
         r.parallel_i0_re.value = 2.5f;
         r.parallel_i0_im.value = -1.5f;
         r.settings.push_back(f32_setting("parallel_k_re", 0.8f));
         r.settings.push_back(f32_setting("parallel_k_im", 0.1f));
         r.settings.push_back(f32_setting("parallel_scale", 1.0f));
       },
       0.0},
  };
  const sweep_point points[] = {
      {fault_type::L1E, 50.0, 0.0, 1.0, 0.0, false},
      {fault_type::L23, 90.0, 0.02, 0.5, 20.0, false},
      {fault_type::L31E, 110.0, 0.05, 4.0, -10.0, false},
      {fault_type::L123, 10.0, 0.0, 1.0, 0.0, false},
      {fault_type::L12E, 30.0, 0.0, 2.0, 0.0, true},
  };
  const time_profile profiles[] = {{10, 40, 10}, {0, 25, 0}, {3, 0, 5}};
  std::size_t tripped = 0, scheme_tripped = 0;
  for (const relay_case &c : relays) {
    relay_definition relay = s.relay;
    c.change(relay);
    for (const sweep_point &p : points) {
      for (const time_profile &t : profiles) {
        fault_input in = point_input(s, p);
        in.profile = t;
        SCOPED_TRACE(std::string(c.what) + ", " + std::string(fault_type_name(p.type)) + " at " +
                     std::to_string(p.location) + " %, steps " + std::to_string(t.prefault_steps) +
                     "/" + std::to_string(t.fault_steps) + "/" + std::to_string(t.postfault_steps));
        const auto [direct, table] = run_both(relay, in, c.step_seconds);
        for (int i = 0; i < VARNEL_OUTPUTS; ++i) EXPECT_EQ(direct.first[i], table.first[i]) << i;
        EXPECT_EQ(direct.trip, table.trip);
        EXPECT_EQ(direct.scheme_trip, table.scheme_trip);
        EXPECT_EQ(direct.scheme_zone, table.scheme_zone);
        tripped += table.trip != 0;
        scheme_tripped += table.scheme_trip != 0;
      }
    }
  }
  EXPECT_GT(tripped, 0u);
  EXPECT_GT(scheme_tripped, 0u);

  const auto message = [&](const relay_definition &relay, const time_profile &t) {
    fault_input in = point_input(s, points[0]);
    in.profile = t;
    const fault_sets sets = generate_sets(in.system, in.fault, in.profile);
    const phasor_run runs[3] = {{sets.prefault, static_cast<std::size_t>(t.prefault_steps)},
                                {sets.fault, static_cast<std::size_t>(t.fault_steps)},
                                {sets.post_fault, static_cast<std::size_t>(t.postfault_steps)}};
    try {
      run_probe(lib, relay, runs, 3, "probe");
    } catch (const host_error &e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  relay_definition column = s.relay;
  column.long_timing.column = "long_timing";
  EXPECT_EQ(message(column, {10, 40, 10}),
            "probe: no column long_timing for relay " + s.relay.name + "'s bit input");
  relay_definition parallel = s.relay;
  parallel.parallel_i0_im.column = "i0_im";
  EXPECT_EQ(message(parallel, {10, 40, 10}), "probe: no column i0_im for relay " + s.relay.name);
  EXPECT_EQ(message(s.relay, {0, 0, 0}), "probe: no rows of data");
}

// A relay whose zones release in direction mode 2 only while the
// module-wide lead countdown is zero, operating on a three-phase fault: a
// forward earth fault on another relay with long timing loads that
// countdown for seven steps and holds the first relay's outputs back, until
// settle_countdowns clears it, also with the instance it keeps from a
// settling before.
TEST(Probe, SettlingEndsTheCountdownsOfEarlierRelays) {
  using namespace varnel_host;
  const relay_library lib = load_library(VARNEL_LIBRARY_PATH);
  const sweep s = read_sweep(load_study_file(example_sweep));
  const auto fault = [&](fault_type type) {
    const fault_input in = point_input(s, {type, 30.0, 0.0, 1.0, 0.0, false});
    return generate_sets(in.system, in.fault, in.profile).fault;
  };
  const phasor_set three_phase = fault(fault_type::L123), earth = fault(fault_type::L1E);
  relay_definition held = s.relay;
  held.direction_mode = 2;
  connected_relay operating(lib, held);
  const auto step = [&](connected_relay &r, const phasor_set &p) {
    return lib.step(r.record, p.v_re, p.v_im, p.i_re, p.i_im);
  };
  settle_countdowns(lib, held);
  int32_t trip = 0;
  for (int n = 0; n < 30; ++n) trip = step(operating, three_phase);
  ASSERT_NE(trip, 0);
  connected_relay loading(lib, s.relay);
  loading.memory.inputs = bit_inputs[1].mask;  // long timing
  step(loading, earth);
  EXPECT_EQ(step(operating, three_phase), 0);
  for (int settling = 0; settling < 2; ++settling) {
    SCOPED_TRACE(settling);
    step(loading, earth);
    settle_countdowns(lib, held);
    EXPECT_NE(step(operating, three_phase), 0);
  }
}

// The loop point conj(V) * I / |I| of a bolted fault, in double precision.
complex_d loop_point(const varnel_host::fault_solution &r, complex_d k0, bool earth) {
  const complex_d i0 = (r.i_relay[0] + r.i_relay[1] + r.i_relay[2]) / 3.0;
  const complex_d v = earth ? r.v_relay[0] : r.v_relay[0] - r.v_relay[1];
  const complex_d i = earth ? r.i_relay[0] + k0 * i0 : r.i_relay[0] - r.i_relay[1];
  return std::conj(v) * i / std::abs(i);
}

// Zone 1 of the example's relay operates inside its drop-off hexagon (every
// pick limit / 1.05). The reach computed here from the settings and the
// source is the farthest per cent at which the loop point lies inside; the
// sweep, at 5 % steps, must find it within one step.
TEST_F(StudyCommand, BoltedZoneOneReachMatchesTheSettings) {
  ASSERT_EQ(varnel("sweep '" + example_sweep + "' --out sweep.csv").status, 0);
  const csv_rows rows = read_csv(dir / "sweep.csv");
  const double reach_r = 0.2, reach_x = 0.55, angle = 80.9 * std::acos(-1.0) / 180.0;
  const complex_d k0(2.195, 0.0312);
  const double x = reach_x / 1.05, r = reach_r / 1.05, t = std::tan(angle);
  const auto inside = [&](complex_d p) {
    const double xl = p.imag() - t * p.real();
    const bool bounds = p.imag() >= 0 ? xl > -t * r && p.real() > -r : t * r > xl && r > p.real();
    return bounds && std::fabs(p.imag()) < x;
  };
  struct reach_case {
    const char *type;
    double sir;
  };
  const reach_case cases[] = {{"L1E", 0.5}, {"L1E", 1.0}, {"L12", 0.5}, {"L12", 1.0}, {"L12", 4.0}};
  for (const reach_case &c : cases) {
    varnel_host::fault_system system;
    const double scale = c.sir * std::abs(system.z1 * system.length) / std::abs(system.zs1);
    system.zs1 *= scale;
    system.zs0 *= scale;
    varnel_host::fault_case fault;
    fault.type = *varnel_host::parse_fault_type(c.type);
    const bool earth = c.type[2] == 'E';
    double computed = -1;
    for (int per_cent = 0; per_cent <= 120; ++per_cent) {
      fault.location = per_cent / 100.0;
      if (!inside(loop_point(varnel_host::solve_fault(system, fault), k0, earth))) break;
      computed = per_cent;
    }
    double measured = -1;
    const std::string loop = earth ? "z1_L1E" : "z1_L12";
    for (const auto &row : rows) {
      if (row.at("type") == c.type && std::stod(row.at("sir")) == c.sir && !row.at(loop).empty()) {
        measured = std::max(measured, std::stod(row.at("location")));
      }
    }
    SCOPED_TRACE(std::string(c.type) + " SIR " + std::to_string(c.sir));
    ASSERT_GE(computed, 0);
    ASSERT_LT(computed, 120) << "the reach lies beyond the swept locations";
    EXPECT_LE(measured, computed);
    EXPECT_GT(measured, computed - 5.0);
  }
}

TEST_F(StudyCommand, SweepSummaryGivesReachPerTypeAndSir) {
  const outcome o = varnel("sweep '" + example_sweep + "' --jobs 2");
  ASSERT_EQ(o.status, 0) << o.err;
  // The earth half is set for 80 % at SIR 1; zone 1 operates after 14 steps.
  EXPECT_NE(o.out.find("L1E         1        0      0 forward               -        80 (13)"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("300 points in"), std::string::npos);
  EXPECT_EQ(o.err, "") << "no progress bar when standard error is not a terminal";
}

// The start of a summary line of examples/sweep_scheme.toml's forward L12
// faults, bolted, at this SIR.
std::string fmt_group(const std::string &sir) {
  std::string line =
      "L12   " + std::string(7 - sir.size(), ' ') + sir + "        0      0 forward ";
  return line;
}

// With a step length the sweep's times count in ms from the fault's first
// step, as `varnel run` counts them; the summary shows what the CSV holds;
// the host's scheme trips once a zone's output has held for its timer;
// shards still merge into the unsharded sweep.
TEST_F(StudyCommand, SweepTimesCountFromInceptionWithTheHostsScheme) {
  write_text(dir / "sweep.toml", read_text(EXAMPLES_DIR "/sweep_scheme.toml"));
  const outcome o = varnel("sweep sweep.toml --out sweep.csv --report sweep.html --jobs 2");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("ms from fault inception\n(step 11, the fault's first; steps of 1 ms)"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("scheme: the host's scheme (t1 0 ms, t2 300 ms, t3 350 ms), not the "
                       "relay's"),
            std::string::npos);
  const csv_rows rows = read_csv(dir / "sweep.csv");
  ASSERT_EQ(rows.size(), 2u * 21u);
  std::map<int, int> scheme_zones;  // zone: rows it tripped the scheme
  for (const auto &row : rows) {
    SCOPED_TRACE("SIR " + row.at("sir") + " at " + row.at("location"));
    for (const char *what : {"z1", "z2", "z3", "trip"}) {
      const std::string steps = row.at(std::string(what) + "_steps_from_inception");
      EXPECT_EQ(row.at(std::string(what) + "_ms_from_inception"), steps) << what;
    }
    if (!row.at("trip").empty()) {
      EXPECT_EQ(std::stoi(row.at("trip_steps_from_inception")), std::stoi(row.at("trip")) - 11);
    }
    if (row.at("scheme_zone").empty()) {
      EXPECT_EQ(row.at("scheme_trip_ms_from_inception"), "");
      continue;
    }
    // The zone's first output (any loop) after inception, plus its timer.
    const int zone = std::stoi(row.at("scheme_zone"));
    int first = 0;
    for (const auto &[column, value] : row) {
      if (column.rfind("z" + std::to_string(zone) + "_L", 0) == 0 && !value.empty() &&
          (!first || std::stoi(value) < first))
        first = std::stoi(value);
    }
    ASSERT_GT(first, 0);
    const double timer[] = {0, 0.0, 300.0, 350.0};
    EXPECT_EQ(std::stod(row.at("scheme_trip_ms_from_inception")), first - 11 + timer[zone]);
    ++scheme_zones[zone];
  }
  EXPECT_GT(scheme_zones[1], 0);
  EXPECT_GT(scheme_zones[2], 0) << "zone 2 beyond zone 1 trips after t2";
  // Each summary cell: the farthest location with a time, and the range of
  // the times, from the CSV's columns.
  for (const char *sir : {"1", "4"}) {
    std::string line = fmt_group(sir);
    for (const char *what : {"z0", "z1", "z2", "z3", "z4", "z5", "trip", "scheme"}) {
      const std::string column = std::string(what) == "scheme"
                                     ? "scheme_trip_ms_from_inception"
                                     : std::string(what) + "_ms_from_inception";
      double farthest = -1, lo = 1e9, hi = -1;
      for (const auto &row : rows) {
        if (row.at("sir") != sir || row.at(column).empty()) continue;
        farthest = std::max(farthest, std::stod(row.at("location")));
        lo = std::min(lo, std::stod(row.at(column)));
        hi = std::max(hi, std::stod(row.at(column)));
      }
      std::ostringstream cell;
      if (farthest < 0) {
        cell << "-";
      } else {
        cell << farthest << " (" << lo;
        if (hi != lo) cell << "-" << hi;
        cell << ")";
      }
      line +=
          " " + std::string(14 - std::min<std::size_t>(14, cell.str().size()), ' ') + cell.str();
    }
    EXPECT_NE(o.out.find(line + "\n"), std::string::npos) << line << "\n" << o.out;
  }
  const std::string page = read_text(dir / "sweep.html");
  EXPECT_NE(page.find("\"step_ms\":1,\"scheme\":\"t1 0 ms, t2 300 ms, t3 350 ms\""),
            std::string::npos);
  EXPECT_NE(page.find("the host's scheme trip"), std::string::npos);

  for (const char *shard : {"1/2", "2/2"}) {
    const std::string part = std::string("part") + shard[0] + ".csv";
    ASSERT_EQ(
        varnel("sweep sweep.toml --no-progress --shard " + std::string(shard) + " --out " + part)
            .status,
        0);
  }
  const outcome merged = varnel("merge part2.csv part1.csv --out all.csv --report all.html");
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(read_text(dir / "all.csv"), read_text(dir / "sweep.csv"));
  EXPECT_EQ(read_text(dir / "all.html"), page);
  EXPECT_EQ(merged.out.substr(0, merged.out.find("\n\n42 points merged")),
            o.out.substr(0, o.out.find("\n\n42 points in")));
}

const std::string example_plane = EXAMPLES_DIR "/search_plane.toml";
const std::string example_location = EXAMPLES_DIR "/search_location.toml";

TEST_F(StudyCommand, SearchCsvIsTheSameForAnyNumberOfWorkers) {
  for (const std::string &file : {example_plane, example_location}) {
    ASSERT_EQ(varnel("search '" + file + "' --out one.csv --jobs 1").status, 0);
    ASSERT_EQ(varnel("search '" + file + "' --out four.csv --jobs 4").status, 0);
    EXPECT_EQ(read_text(dir / "one.csv"), read_text(dir / "four.csv")) << file;
  }
}

// The edge of the drop-off hexagon along a ray from the origin: each half of
// the loop plane is convex, so the edge is the nearest of that half's three
// sides. x, r: reaches / 1.05; t: tan of the characteristic angle.
double hexagon_edge(double angle_deg, double x, double r, double t) {
  const double c = std::cos(angle_deg * std::acos(-1.0) / 180.0),
               s = std::sin(angle_deg * std::acos(-1.0) / 180.0);
  // Sides n . p < limit of the upper half; the lower half is its mirror
  // through the origin.
  const double sign = s >= 0 ? 1.0 : -1.0;
  const double dc = sign * c, ds = sign * s;
  double edge = 1e9;
  const double sides[3][3] = {{0, 1, x}, {-1, 0, r}, {t, -1, t * r}};
  for (const auto &side : sides) {
    const double along = side[0] * dc + side[1] * ds;
    if (along > 0) edge = std::min(edge, side[2] / along);
  }
  return edge;
}

// Rays of the loop plane: the measured edge lies within the resolution of
// the hexagon computed from the settings. Zone 1's phase loops, alone and
// in a three-phase test, and zone 2's earth loops (the extra line cuts only
// zone 0 and 1 earth loops).
TEST_F(StudyCommand, PlaneSearchFindsTheHexagonOfTheSettings) {
  ASSERT_EQ(varnel("search '" + example_plane + "' --out edges.csv").status, 0);
  const double t = std::tan(80.9 * std::acos(-1.0) / 180.0);
  struct zone_case {
    const char *output;
    double x_reach, r_reach;
  };
  const zone_case cases[] = {
      {"z1_L12", 0.55, 0.2}, {"z2_L1EB", 0.825, 0.3}, {"z1_L12+L23+L31", 0.55, 0.2}};
  for (const zone_case &c : cases) {
    int rays = 0;
    for (const auto &row : read_csv(dir / "edges.csv")) {
      if (row.at("output") != c.output) continue;
      ++rays;
      const double angle = std::stod(row.at("angle"));
      SCOPED_TRACE(std::string(c.output) + " at " + row.at("angle"));
      ASSERT_EQ(row.at("status"), "found");
      const double expected = hexagon_edge(angle, c.x_reach / 1.05, c.r_reach / 1.05, t);
      EXPECT_NEAR(std::stod(row.at("radius")), expected, 0.001);
      EXPECT_NEAR(std::stod(row.at("computed_radius")), expected, 1e-6);
    }
    EXPECT_EQ(rays, 24) << c.output;
  }
}

// Along the line: bolted earth faults reach zone 1 up to 80 % as set (the
// earth half at 1.05 times the loop point there), found to 0.1 %.
TEST_F(StudyCommand, LocationSearchFindsTheReachOfTheSettings) {
  ASSERT_EQ(varnel("search '" + example_location + "' --out reach.csv").status, 0);
  const varnel_host::fault_system system;
  const complex_d k0(2.195, 0.0312);
  const double x = 0.55 / 1.05;
  // The loop point's reactive part grows with the distance: bisect it.
  double lo = 0, hi = 1.5;
  for (int n = 0; n < 60; ++n) {
    varnel_host::fault_case fault;
    fault.location = (lo + hi) / 2;
    const double im = loop_point(varnel_host::solve_fault(system, fault), k0, true).imag();
    (std::fabs(im) < x ? lo : hi) = fault.location;
  }
  bool seen = false;
  for (const auto &row : read_csv(dir / "reach.csv")) {
    if (row.at("type") != "L1E" || row.at("zone") != "1" || row.at("r_fault") != "0") continue;
    seen = true;
    EXPECT_NEAR(std::stod(row.at("location")), 100 * lo, 0.1);
    EXPECT_NEAR(std::stod(row.at("location")), 80.0, 0.5);
  }
  EXPECT_TRUE(seen);
}

// A search with a tolerance judges every edge: the directional example
// fails the rays its direction release holds back, each with the decision
// its record shows, and exits 1; the non-directional plane example holds
// 0.01 pu on every ray and exits 0.
// The example's plane search on a few rays of zone 1, with a test model.
std::string model_search(const std::string &model_keys) {
  std::string text = read_text(example_plane);
  const auto replace = [&](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace("[\"L1E\", \"L12\", \"L123\"]", "[\"L1E\", \"L12\"]");
  replace("zone = [1, 2]", "zone = 1");
  replace("{from = -180, to = 165, step = 15}", "[-80.9, 0, 120]");
  replace("test_current = 1.0", "test_current = 1.0\n" + model_keys);
  return text;
}

// A shot's loop impedance reaches the relay as conj(Z) |I_loop|: the test
// models put it at different points of the relay's plane. Where a model
// reaches the characteristic, the relay's edge there is the same for all
// (the characteristic alone decides); a source without impedance holds the
// voltage; a held loop voltage is the loop point's radius, so that model
// reaches no edge on a ray, nor does a source whose EMF lies below the
// edge, and the summary says so.
TEST_F(StudyCommand, SearchTestModelsMeetTheSameEdgeWhereTheyReachIt) {
  const auto search = [&](const std::string &name, const std::string &keys) {
    write_text(dir / (name + ".toml"), model_search(keys));
    const outcome o = varnel("search " + name + ".toml --out " + name + ".csv --no-progress");
    EXPECT_EQ(o.status, 0) << o.err;
    return std::make_pair(o.out, read_csv(dir / (name + ".csv")));
  };
  const auto current = search("current", "");
  write_text(dir / "source.toml", read_text(EXAMPLES_DIR "/search_source_impedance.toml"));
  const outcome source_run = varnel("search source.toml --out source.csv --no-progress");
  ASSERT_EQ(source_run.status, 0) << source_run.err;
  const auto source = std::make_pair(source_run.out, read_csv(dir / "source.csv"));
  const auto stiff = search("stiff",
                            "test_model = \"constant_source_impedance\"\n"
                            "source_impedance = [0.0, 0.0]\nsource_emf = 0.3");
  const auto voltage = search("voltage", "test_model = \"constant_voltage\"\ntest_voltage = 0.3");
  const auto weak = search("weak",
                           "test_model = \"constant_source_impedance\"\n"
                           "source_impedance = [0.02, 0.2]\nsource_emf = 0.4");
  ASSERT_EQ(current.second.size(), 6u);
  ASSERT_EQ(source.second.size(), 6u);
  EXPECT_NE(source.first.find("every edge as set lies within the model's reach"), std::string::npos)
      << source.first;
  for (std::size_t k = 0; k < 6; ++k) {
    const auto &c = current.second[k], &z = source.second[k];
    SCOPED_TRACE(c.at("type") + " at " + c.at("angle"));
    ASSERT_EQ(c.at("status"), "found");
    ASSERT_EQ(z.at("status"), "found");
    const complex_d at_current(std::stod(c.at("loop_re")), std::stod(c.at("loop_im")));
    const complex_d at_source(std::stod(z.at("loop_re")), std::stod(z.at("loop_im")));
    EXPECT_LT(std::abs(at_current - at_source), 0.002) << "the relay's edge";
    EXPECT_LT(std::stod(z.at("radius")), std::stod(c.at("radius")) - 0.01)
        << "the source's current shrinks with the shot's impedance: the shot lies closer in";
    EXPECT_LT(std::fabs(std::stod(z.at("deviation"))), 0.001);
  }
  EXPECT_EQ(read_text(dir / "stiff.csv"), read_text(dir / "voltage.csv"));
  for (const auto &row : voltage.second) {
    EXPECT_EQ(row.at("computed_radius"), "") << "the characteristic has no edge on the ray";
    if (row.at("status") == "found") {  // where the current fades: not the characteristic
      const complex_d at(std::stod(row.at("loop_re")), std::stod(row.at("loop_im")));
      EXPECT_NEAR(std::abs(at), 0.3, 1e-9);
    }
  }
  EXPECT_NE(voltage.first.find("out of reach: L1E zone 1 at -80.9 deg: the edge lies at loop "
                               "radius 0.5305; the model reaches 0.3 to 0.3 on this ray (a held "
                               "loop voltage is the loop point's radius)"),
            std::string::npos)
      << voltage.first;
  EXPECT_NE(weak.first.find("out of reach: L12 zone 1 at -80.9 deg: the edge lies at loop radius "
                            "0.5305; the model reaches"),
            std::string::npos)
      << weak.first;
  EXPECT_EQ(weak.second[3].at("computed_radius"), "");
  EXPECT_EQ(weak.second[3].at("status"), "operating at to");
  // Shots at 90 degrees meet the source's reactance head on: near the
  // series resonance the loop radius overshoots the edge and falls back.
  std::string resonant = read_text(EXAMPLES_DIR "/search_source_impedance.toml");
  resonant.replace(resonant.find("[-80.9, 0, 120]"), 15, "[0, 90]");
  resonant.replace(resonant.find("source_emf = 1.0"), 16, "source_emf = 0.4");
  write_text(dir / "resonant.toml", resonant);
  const outcome r = varnel("search resonant.toml --no-progress");
  EXPECT_NE(r.out.find("resonance: L1E zone 1 at 90 deg"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("resonance: L1E zone 1 at 0 deg"), std::string::npos) << r.out;
}

TEST_F(StudyCommand, SearchToleranceJudgesEachEdgeWithItsReason) {
  const outcome failing =
      varnel("search " EXAMPLES_DIR "/search_tolerance.toml --out v.csv --no-progress");
  EXPECT_EQ(failing.status, 1) << failing.err;
  EXPECT_NE(failing.out.find("FAIL L1E zone 1 at angle -90: missing edge"), std::string::npos)
      << failing.out;
  EXPECT_NE(failing.out.find("reason: at 0.01 pu the characteristic as set operates; the relay's "
                             "record: direction release: mode 1 holds zone 1"),
            std::string::npos)
      << failing.out;
  EXPECT_NE(failing.out.find("12 of 24 edges outside their tolerance"), std::string::npos);
  std::size_t passed = 0, failed = 0;
  for (const auto &row : read_csv(dir / "v.csv")) {
    const std::string &verdict = row.at("verdict");
    passed += verdict == "pass";
    failed += verdict == "fail";
    if (verdict == "pass") {
      EXPECT_LE(std::fabs(std::stod(row.at("deviation"))), 0.01) << row.at("angle");
    }
  }
  EXPECT_EQ(passed, 12u);
  EXPECT_EQ(failed, 12u);

  std::string text = read_text(EXAMPLES_DIR "/search_plane.toml");
  text.replace(text.find("resolution = 0.001"), 18,
               "resolution = 0.001\ntolerance = {1 = {absolute = 0.01}, 2 = {relative = 2.0}}");
  write_text(dir / "plane.toml", text);
  const outcome passing = varnel("search plane.toml --no-progress");
  EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
  EXPECT_NE(passing.out.find("edges within their tolerance"), std::string::npos) << passing.out;
}

// A probe written as a scenario replays what the search saw: held back on
// a failing ray, zone 1 operating just inside a measured edge.
TEST_F(StudyCommand, ProbeScenarioReplaysTheProbe) {
  const std::pair<int, bool> cases[] = {{4, false}, {5, true}};  // -90 and -60 degrees, L1E
  for (const auto &[line, operates] : cases) {
    SCOPED_TRACE(line);
    const std::string n = std::to_string(line);
    const outcome search =
        varnel("search " EXAMPLES_DIR "/search_tolerance.toml --no-progress --probe-scenario " + n);
    EXPECT_EQ(search.status, 1);
    EXPECT_NE(search.out.find("probe scenario written to probe_" + n + ".toml (input probe_" + n +
                              ".csv)"),
              std::string::npos)
        << search.out;
    const outcome run = varnel("run probe_" + n + ".toml");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("z1_L1E") != std::string::npos, operates) << run.out;
  }
  EXPECT_NE(varnel("search " EXAMPLES_DIR "/search_tolerance.toml --probe-scenario 25")
                .err.find("--probe-scenario 25: the search has lines 1 to 24"),
            std::string::npos);
}

// The worker processes of a running sweep, by its /proc entry.
std::vector<pid_t> children_of(pid_t pid) {
  std::istringstream in(
      read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Gone, or a zombie waiting for whoever inherited it.
bool ended(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

// SIGTERM or SIGINT on a sweep ends its workers with it, instead of leaving
// them to run the grid out.
TEST_F(StudyCommand, SignalEndsTheWorkersToo) {
  std::string text = read_text(example_sweep);
  text.replace(text.find("step = 5}"), 9, "step = 0.01}");
  write_text(dir / "big.toml", text);
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGINT, SIG_DFL);  // a background shell's ignored SIGINT is inherited
      signal(SIGTERM, SIG_DFL);
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
      execl(VARNEL_EXE, "varnel", "sweep", "big.toml", "--jobs", "2", "--no-progress",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    std::vector<pid_t> workers;
    for (int k = 0; k < 300 && workers.size() < 2; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      workers = children_of(pid);
    }
    ASSERT_EQ(workers.size(), 2u);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // SIGTERM is caught to clean up (no partial output, exit 2); SIGINT
    // ends the sweep by the signal. Either way the workers go with it.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                (sig == SIGTERM && WIFEXITED(status) && WEXITSTATUS(status) == 2))
        << status;
    for (const pid_t w : workers) {
      bool gone = false;
      for (int k = 0; k < 100 && !gone; ++k) {
        gone = ended(w);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(gone) << "worker " << w << " still runs";
      if (!gone) kill(w, SIGKILL);
    }
  }
}

// --jobs defaults to the processors the process may use.
TEST_F(StudyCommand, JobsDefaultToTheAffinityMask) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  const outcome o = varnel("sweep " + example_sweep + " --no-progress", "taskset -c 0");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("with 1 worker(s)"), std::string::npos) << o.out;
}

struct bad_input {
  const char *name;
  const char *replace;  // text of the example to replace ...
  const char *with;     // ... with this
  const char *args;     // extra arguments
  const char *message;  // what the error must say
  const char *example = "sweep.toml";
};

class StudyBadInput : public StudyCommand, public ::testing::WithParamInterface<bad_input> {};

TEST_P(StudyBadInput, FailsWithItsMessageAndNoOutput) {
  const bad_input &c = GetParam();
  std::string text = read_text(std::string(EXAMPLES_DIR "/") + c.example);
  if (*c.replace) {
    const std::size_t at = text.find(c.replace);
    ASSERT_NE(at, std::string::npos) << c.replace;
    text.replace(at, std::string(c.replace).size(), c.with);
  }
  write_text(dir / "study.toml", text);
  const outcome o = varnel(std::string(c.args) + " --out out.csv");
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir / "out.csv"));
}

const bad_input bad_inputs[] = {
    {"missing_file", "", "", "sweep nothing.toml", "cannot open nothing.toml"},
    {"unknown_fault_key", "r_fault = 0.0", "r_faul = 0.0", "sweep study.toml",
     "unknown key 'r_faul'; did you mean 'r_fault'?"},
    {"unknown_type", "\"L12E\"", "\"L12X\"", "sweep study.toml", "unknown fault type 'L12X'"},
    {"negative_location", "{from = 0, to = 120, step = 5}", "[-5, 10]", "sweep study.toml",
     "location must be >= 0"},
    {"zero_step", "step = 5}", "step = 0}", "sweep study.toml", "step must be positive"},
    {"range_upside_down", "{from = 0, to = 120", "{from = 130, to = 120", "sweep study.toml",
     "to lies below from"},
    {"negative_sir", "[0.5, 1.0, 4.0]", "[-1.0]", "sweep study.toml", "sir must be >= 0"},
    {"sir_of_no_source", "load_angle = 0.0", "load_angle = 0.0\nzs1 = [0.0, 0.0]",
     "sweep study.toml", "sir scales zs1, which is zero"},
    {"bad_direction", "\"forward\"\n", "\"sideways\"\n", "sweep study.toml",
     "direction 'sideways' must be \"forward\" or \"reverse\""},
    {"location_text", "{from = 0, to = 120, step = 5}", "\"far\"", "sweep study.toml",
     "location must be a number, a list of numbers or {from, to, step}"},
    {"unknown_top_key", "description", "descripton", "sweep study.toml",
     "unknown key 'descripton' in a sweep (nearest: description)"},
    {"relay_with_expect", "direction_mode = 0", "direction_mode = 0\n[relay.expect]\ntrip = true",
     "sweep study.toml", "a study relay takes no expect"},
    {"unknown_setting", "ef_v0_min", "ef_v0_mim", "sweep study.toml", "ef_v0_mim"},
    {"two_relays", "[[relay]]", "[[relay]]\nname = \"a\"\n[[relay]]", "sweep study.toml",
     "a study has exactly one [[relay]]"},
    {"bolted_through_nothing", "[0.5, 1.0, 4.0]", "[0.0]", "sweep study.toml",
     "point 1 (L1E at 0 %"},
    {"jobs_zero", "", "", "sweep study.toml --jobs 0", "--jobs"},
    {"grid_too_large", "step = 5}  # per cent of the line\nsir = [0.5, 1.0, 4.0]",
     "step = 0.0001}\nsir = {from = 0.001, to = 200, step = 0.0005}", "sweep study.toml",
     "more than 1000000000000: split the sweep"},
    {"shard_beyond_count", "", "", "sweep study.toml --shard 4/3", "--shard '4/3' must be I/N"},
    {"shard_zero", "", "", "sweep study.toml --shard 0/3", "--shard '0/3' must be I/N"},
    {"shard_not_a_fraction", "", "", "sweep study.toml --shard 2", "--shard '2' must be I/N"},
    {"missing_library", "", "", "sweep study.toml --lib nothing.so",
     "cannot load the relay library nothing.so"},
    {"search_method", "\"plane\"", "\"spiral\"", "search study.toml",
     "method 'spiral' must be \"plane\" or \"location\"", "search_plane.toml"},
    {"plane_of_two_loops", "[\"L1E\", \"L12\", \"L123\"]", "[\"L12E\"]", "search study.toml",
     "a plane search measures one loop: L12E involves several", "search_plane.toml"},
    {"zone_out_of_range", "zone = [1, 2]", "zone = [1, 6]", "search study.toml",
     "zone 6 is not one of 0 to 5", "search_plane.toml"},
    {"zone_not_whole", "zone = [1, 2]", "zone = 1.5", "search study.toml",
     "zone 1.5 is not one of 0 to 5", "search_plane.toml"},
    {"zero_resolution", "resolution = 0.001", "resolution = 0", "search study.toml",
     "resolution must be positive", "search_plane.toml"},
    {"empty_range", "to = 3.0", "to = 0.01", "search study.toml", "to must lie above from",
     "search_plane.toml"},
    {"angle_in_location_search", "resolution = 0.1", "resolution = 0.1\nangle = 0",
     "search study.toml", "angle belongs to method \"plane\"", "search_location.toml"},
    {"search_too_large", "step = 15}", "step = 0.0001}", "search study.toml",
     "3 types x 2 zones x 3450001 angles are 20700006 searches, more than a million",
     "search_plane.toml"},
    {"search_key", "test_current", "test_curent", "search study.toml",
     "unknown key 'test_curent' in [search] (nearest: test_current)", "search_plane.toml"},
    {"no_search_table", "[search]", "[serch]", "search study.toml",
     "unknown key 'serch' in a search (nearest: search)", "search_plane.toml"},
    {"resolution_below_single_precision", "resolution = 0.1", "resolution = 1e-8",
     "search study.toml",
     "resolution 1e-08 is finer than single precision resolves at to = 200 (at least 0.00019)",
     "search_location.toml"},
    {"tolerance_key", "resolution = 0.001", "resolution = 0.001\ntolerance = {relativ = 5}",
     "search study.toml",
     "tolerance takes relative, absolute or zones 0 to 5, not 'relativ' (nearest: relative)",
     "search_plane.toml"},
    {"tolerance_zone", "resolution = 0.001", "resolution = 0.001\ntolerance = {7 = {relative = 5}}",
     "search study.toml", "tolerance takes relative, absolute or zones 0 to 5, not '7'",
     "search_plane.toml"},
    {"model_key_of_another_model", "test_current = 1.0", "test_current = 1.0\ntest_voltage = 2",
     "search study.toml", "test_voltage belongs to test_model = \"constant_voltage\"",
     "search_plane.toml"},
    {"unknown_test_model", "test_current = 1.0", "test_model = \"constant_power\"",
     "search study.toml", "test_model 'constant_power' must be \"constant_current\"",
     "search_plane.toml"},
    {"held_voltage_from_zero", "from = 0.01", "from = 0.0\ntest_model = \"constant_voltage\"",
     "search study.toml", "test_model = \"constant_voltage\" needs from > 0", "search_plane.toml"},
    {"source_impedance_not_a_pair", "test_current = 1.0",
     "test_model = \"constant_source_impedance\"\nsource_impedance = 0.2", "search study.toml",
     "source_impedance takes [r, x], pu", "search_plane.toml"},
    {"test_model_of_a_location_search", "resolution = 0.1",
     "resolution = 0.1\ntest_model = \"constant_voltage\"", "search study.toml",
     "test_model belongs to method \"plane\"", "search_location.toml"},
    {"scheme_without_step_length", "ef_v0_min = 0.01", "ef_v0_min = 0.01\n[relay.scheme]\nt1 = 0.0",
     "sweep study.toml", "[relay.scheme] timers in ms need step_seconds"},
    {"step_length_not_positive", "\n[fault]", "step_seconds = 0\n[fault]", "sweep study.toml",
     "step_seconds must be one positive number"},
    // Outputs are checked before any point runs.
    {"report_over_the_study", "", "", "sweep study.toml --report study.toml",
     "--report study.toml would overwrite the input study.toml"},
    {"report_over_the_csv", "", "", "search study.toml --report out.csv",
     "--out and --report name the same file out.csv", "search_plane.toml"},
    {"report_without_folder", "", "", "sweep study.toml --report none/r.html",
     "--report none/r.html: the folder none does not exist"},
    {"absurd_location", "{from = 0, to = 120, step = 5}", "[50, 1e9]", "sweep study.toml",
     "1e+09 % lies more than 10 line lengths away"},
};

INSTANTIATE_TEST_SUITE_P(Sweep, StudyBadInput, ::testing::ValuesIn(bad_inputs),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
