// The explanation's recomputations against the model's own stored decisions,
// bit for bit over many generated faults, and the explain command on the
// case that puzzled engineers: a bolted L12 fault at the remote bus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <varnel/loop_map.h>
#include "host/explain/explain.h"
#include "host/fault/fault_input.h"
#include "host/line/line_settings.h"
#include "host/run.h"
#include "host/study/probe.h"
#include "host/toml_text.h"
#include "tests/command_fixture.h"

namespace varnel_host {
namespace {

// Steps a built relay through generated faults and, after each step, recomputes its decisions from
// the record it left, holding them to the stored ones. The sweep runs over two relays that between
// them cover box and circle zones and several direction modes. Timers depend on their value before
// the step, so the test saves the counters first and works out the expected new ones itself. The
// later tests run the explain command, and run with --explain, on pinned examples and look for the
// reasons they print. The relay library is loaded once, on first use, and shared.
const relay_library &lib() {
  static const relay_library l = load_library(VARNEL_LIBRARY_PATH);
  return l;
}

// Builds one raw setting by field name. For an array field, element is the flat index into it, so
// zone_settings takes zone * 16 plus the place within the zone; a scalar field uses the default 0.
setting_value f32_setting(const char *name, float v, uint32_t element = 0) {
  setting_value s;
  s.field = find_field(name);
  s.element = element;
  s.f32 = v;
  return s;
}

// The demo's relay with zones 1 and 2 forward, and the relay derived from
// the 220 kV line (floors, detector, extra line and load area all set).
std::vector<relay_definition> relays() {
  relay_definition demo;
  demo.name = "demo";
  demo.reach_r = demo.reach_x = 0.55;
  demo.angle_deg = 80.91;
  demo.settings = {
      f32_setting("k0_a_re", 2.195f),          f32_setting("k0_a_im", 0.031f),
      f32_setting("k0_b_re", 2.195f),          f32_setting("k0_b_im", 0.031f),
      f32_setting("ef_i0_min", 0.1f),          f32_setting("ef_v0_min", 0.01f),
      f32_setting("ef_i0_ratio", 0.1f),        f32_setting("sector_slope_1", -28.6f),
      f32_setting("sector_slope_2", -1000.0f), f32_setting("sector_2_reset_factor", 1.0f)};
  // The mode is an integer setting, so it is filled by hand rather than through f32_setting, with
  // the zone number as its element.
  for (uint32_t z : {1u, 2u}) {
    setting_value m;
    m.field = find_field("zone_direction_mode");
    m.element = z;
    m.integer = 1;
    demo.settings.push_back(m);
  }
  // The second relay takes the path a user's line file takes: parse, read as line data, derive,
  // then copy the creation values and each derived entry.
  const std::string text = varnel_test::read_text(EXAMPLES_DIR "/line_220kv.toml");
  const line_data line = read_line_data(parse_toml(text, "line"), text, "line");
  const derived_relay d = derive_settings(line);
  relay_definition derived;
  derived.name = "derived";
  derived.reach_r = d.reach_r;
  derived.reach_x = d.reach_x;
  derived.angle_deg = d.angle_deg;
  for (const derived_entry &e : d.entries) derived.settings.push_back(e.value);
  // A circle zone, so that both characteristics are held.
  derived.settings.push_back(f32_setting("zone_settings", 0.6f, 4 * 16 + 2));
  derived.settings.push_back(f32_setting("zone_settings", 0.5f, 4 * 16 + 5));
  // Places 0 and 1 of a zone's 16 values are the earth x and r reach, so 4 * 16 + 0 = 64 sets zone
  // 4's x reach to 0.3 and 65 its r reach to 0.1.
  derived.settings.push_back(f32_setting("zone_settings", 0.3f, 4 * 16 + 0));
  derived.settings.push_back(f32_setting("zone_settings", 0.1f, 4 * 16 + 1));
  setting_value circle;
  circle.field = find_field("zone_circle");
  circle.element = 4;
  circle.integer = 1;
  derived.settings.push_back(circle);
  return {demo, derived};
}

TEST(Explain, RecomputedDecisionsMatchTheModelBitForBit) {
  const fault_type types[] = {fault_type::L1E,  fault_type::L2E, fault_type::L3E,  fault_type::L12,
                              fault_type::L23,  fault_type::L31, fault_type::L12E, fault_type::L23E,
                              fault_type::L31E, fault_type::L123};
  // Counted over the whole sweep, so that the end of the test can show that the compared branches
  // were really taken.
  long steps = 0, picks = 0, selected = 0, resets = 0, directional_releases = 0;
  for (const relay_definition &def : relays()) {
    for (fault_type type : types) {
      for (double location : {0.01, 0.3, 0.8, 1.0, 1.3, 2.0}) {
        for (double load : {-20.0, 0.0, 15.0}) {
          for (double r_fault : {0.0, 0.05}) {
            for (bool reverse : {false, true}) {
              fault_system sys;
              sys.load_angle = load;
              const fault_case fc{type, location, r_fault, 0.0, reverse};
              const std::vector<phasor_set> sets = generate(sys, fc, time_profile{6, 16, 4});
              // A new relay for each case: timers and latches start fresh, and no case depends on
              // the one before it.
              connected_relay relay(lib(), def);
              const Varnel_instance &r = *relay.record;
              for (phasor_set p : sets) {
                // The counters are copied before the step because the step overwrites them, and
                // the rule checked below needs the old value.
                const int16_t ef_count = r.earth_fault_count;
                int16_t counts[36];
                // Copies the two-dimensional counters into a flat array, read below as counts[z *
                // 6 + q]. The sizes must agree: 6 zones by 6 positions of int16_t. A change of
                // VARNEL_ZONES or VARNEL_POSITIONS has to reach this array too.
                std::memcpy(counts, r.zone_count, sizeof counts);
                lib().step(relay.record, p.v_re, p.v_im, p.i_re, p.i_im);
                ++steps;
                // Called only after the step, since the recomputation reads the record as the step
                // left it.
                const phase_selection_decision ps = recompute_phase_selection(r);
                for (int l = 0; l < 3; ++l) {
                  // The stored byte is compared as zero or not zero, so a flag value other than 1
                  // still counts as set. A failed ASSERT ends the whole sweep at the first
                  // mismatch.
                  ASSERT_EQ(ps.selected[l], r.phase_loop_selected[l] != 0) << "loop " << l;
                  selected += ps.selected[l];
                }
                for (int z = 0; z < VARNEL_ZONES; ++z) {
                  const int limit = zone_limit(r, z, false);
                  for (int q = 0; q < VARNEL_POSITIONS; ++q) {
                    const zone_decision d = recompute_zone(r, z, q);
                    ASSERT_EQ(d.pick, r.zone_pick[z][q] != 0) << "zone " << z << " position " << q;
                    // The timer follows the recomputed conditions.
                    const int before = counts[z * 6 + q];
                    // Reset wins over pick, pick counts up to the limit and holds there, and
                    // without either the count falls by one to no less than 0. With limit 5, a
                    // count of 4 goes to 5 and stays; one step without pick gives 4, and a reset
                    // gives 0 at once.
                    int expected = before;
                    if (d.reset) {
                      expected = 0;
                    } else if (d.pick) {
                      expected = before < limit ? before + 1 : before;
                    } else if (before > 0) {
                      expected = before - 1;
                    }
                    ASSERT_EQ(r.zone_count[z][q], expected) << "zone " << z << " position " << q;
                    if (d.reset) {
                      // A reset must clear the operate output in the same step, not merely start
                      // the timer running down.
                      ASSERT_EQ(r.zone_operate[z][q], 0);
                    }
                    // Direction release as the explanation reads it: mode 0
                    // passes the result; modes 1 and 2 release only with the
                    // result and their direction flag (a countdown may still
                    // hold it, which the record does not show).
                    const int mode = r.zone_direction_mode[z];
                    // Results and counters are indexed by the zone's position q, but voltage and
                    // sector flags by the measured loop m. Mixing the two would read another
                    // loop's flag.
                    const int m = varnel::measured_slot[z][q];
                    const bool released = r.released_result[z * 6 + q] != 0;
                    if (mode == 0) {
                      ASSERT_EQ(released, r.zone_result[z][q] != 0);
                    }
                    if (mode == 1 || mode == 2) {
                      // At low loop voltage the direction comes from the one sequence flag shared
                      // by all zones; otherwise from the sector flag of this zone and loop. Mode 1
                      // takes the first flag of each pair, mode 2 the second.
                      const bool low = r.loop_low_voltage[m] != 0;
                      const bool dir = mode == 1 ? (low ? r.seq_dir_1 : r.sector_1[z][m])
                                                 : (low ? r.seq_dir_2 : r.sector_2[z][m]);
                      // Checked one way only: a release needs the result and the flag, but both
                      // together need not give a release while a countdown holds it.
                      if (released) {
                        ASSERT_TRUE(r.zone_result[z][q] && dir);
                      }
                      directional_releases += released;
                    }
                    picks += d.pick;
                    // Only resets with the geometry flag also set are counted, so resets without
                    // it cannot satisfy the floor of 10 below.
                    resets += d.reset && d.geometry;
                  }
                }
                const earth_fault_decision e = recompute_earth_fault(r);
                // The earth-fault counter keeps the same order as the zone timers, reset before
                // pick before countdown, with a fixed limit of 3.
                int ef_expected = ef_count;
                if (e.reset) {
                  ef_expected = 0;
                } else if (e.pick) {
                  ef_expected = ef_count < 3 ? ef_count + 1 : ef_count;
                } else if (ef_count > 0) {
                  ef_expected = ef_count - 1;
                }
                ASSERT_EQ(r.earth_fault_count, ef_expected);
              }
            }
          }
        }
      }
    }
  }
  // The cases reach every branch: picks, selections and edge resets occur.
  EXPECT_GT(picks, 1000);
  // These floors keep the test from passing on nothing: without picks, selections or releases the
  // comparisons above would agree trivially.
  EXPECT_GT(selected, 1000);
  EXPECT_GT(resets, 10);
  EXPECT_GT(directional_releases, 100);
  // Two relays, 10 fault types, 6 locations, 3 load angles, 2 resistances, 2 directions and 6 + 16
  // + 4 = 26 steps make 37440. Whoever changes a list above must change its factor here.
  EXPECT_EQ(steps, 2L * 10 * 6 * 3 * 2 * 2 * 26);
}

class ExplainCommand : public varnel_test::CommandFolder {};

TEST_F(ExplainCommand, NamesPhaseSelectionForTheBoltedL12FaultAtTheRemoteBus) {
  const varnel_test::outcome o =
      varnel("explain '" EXAMPLES_DIR "/explain_l12_100.toml' --zone 2 --loop L12");
  ASSERT_EQ(o.status, 0) << o.err;
  // Steps that share a reason are folded into one range, so this also holds the place where the
  // reason changes: step 11 begins the run and step 40 ends it.
  EXPECT_NE(o.out.find("    steps 11-40: released 0: phase selection selected L23: "
                       "L12 failed the earth test: phase 1 has the smallest earth loop_sq"),
            std::string::npos)
      << o.out;
  // The same as a page, each run with its steps' chains folded under it.
  const varnel_test::outcome page = varnel("explain '" EXAMPLES_DIR
                                           "/explain_l12_100.toml' --zone 2 --loop L12 --page "
                                           "why.html");
  ASSERT_EQ(page.status, 0) << page.err;
  const std::string html = varnel_test::read_text(dir / "why.html");
  EXPECT_NE(html.find("<h3>Zone 2 L12</h3><table><tr><td>steps 1-10</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>steps 11-40</td><td class='no'>released 0: phase selection "
                      "selected L23"),
            std::string::npos);
  // Steps count from 1 and time from 0, so with 1 ms steps step 20 stands at 19 ms.
  EXPECT_NE(html.find("<b>step 20 (19 ms)</b><pre>loop L12 point"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // Step by step, the whole chain of one step.
  const varnel_test::outcome chain =
      varnel("explain '" EXAMPLES_DIR "/explain_l12_100.toml' --zone 2 --loop L12 --steps 20");
  ASSERT_EQ(chain.status, 0) << chain.err;
  // One line from each stage of the chain for a single step: phase selection, timer, direction and
  // output. The timer text shows the count both after and before the step.
  for (const char *line : {"release byte: phase_loop_selected[L12] = 0",
                           "timer: count 0 (0 before the step) of limit 5, operate 0",
                           "direction: mode 1: sector_1 of zone 2 on L12", "output block: off"}) {
    EXPECT_NE(chain.out.find(line), std::string::npos) << line << "\n" << chain.out;
  }
}

TEST_F(ExplainCommand, RunExplainsTripsAndRefusesBadRequests) {
  const varnel_test::outcome o = varnel("run '" EXAMPLES_DIR "/fault_earth_zone1.toml' --explain");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("  zone 1 L1E:\n"), std::string::npos) << o.out;
  // The text starts at the colon, leaving the step range before it free. Mode 0 has no direction
  // condition, so a full timer, 10 of 10, is enough for the trip.
  EXPECT_NE(o.out.find(": operated (timer 10 of 10, mode 0: the zone result passes)"),
            std::string::npos)
      << o.out;
  // The arguments cover an unknown loop name, a zone outside 0 to 5, a reversed range, a range
  // with no number at its end, and a step past the end of the run. The last message is cut before
  // the number of steps, so the example may change its length.
  struct bad_case {
    const char *args, *message;
  } cases[] = {{"--loop L4E", "--loop L4E: a loop is"},
               {"--zone 7", "--zone 7: zones are 0 to 5"},
               {"--steps 9..3", "--steps 9..3: steps count from 1"},
               {"--steps 1..x", "--steps 1..x: give a step or a range"},
               {"--steps 500", "--steps: the run has steps 1 to"}};
  for (const bad_case &c : cases) {
    // The std::string around the first literal is needed: c.args is a plain pointer, and two
    // character pointers cannot be joined with +.
    const varnel_test::outcome bad =
        varnel(std::string("explain '" EXAMPLES_DIR "/fault_earth_zone1.toml' ") + c.args);
    EXPECT_EQ(bad.status, 2) << c.args;
    EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace varnel_host
