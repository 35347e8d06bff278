// Settings derived from line data, held against the generator and the built
// relay: a bolted fault at a zone's asked reach sits on its drop-off edge,
// so the zone operates one location step inside and not one step beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/line/line_settings.h"
#include "host/study/probe.h"
#include "host/toml_text.h"
#include "tests/command_fixture.h"

namespace varnel_host {
namespace {

// Derives relay settings from the 220 kV example line and tests them from three sides: the
// arithmetic of the drop-off values, the built relay's behaviour for faults just inside and just
// beyond each reach, and the settings command. The helpers form a chain: example_line reads the
// data, derived_relay_definition turns it into a relay, and fault_at runs one generated fault
// through that relay. Behaviour is judged at the line's reference source, the one the reaches are
// derived for. The command tests compare whole records and messages instead.
const relay_library &lib() {
  static const relay_library l = load_library(VARNEL_LIBRARY_PATH);
  return l;
}

// The text goes in beside the parsed table, and the file name is given to both calls. Returns a
// new copy each time, so a test may change zones freely.
line_data example_line() {
  const std::string text = varnel_test::read_text(EXAMPLES_DIR "/line_220kv.toml");
  return read_line_data(parse_toml(text, "line_220kv.toml"), text, "line_220kv.toml");
}

// Copies the creation values and each derived entry, so the relay has exactly what derive_settings
// gave and no setting of the test's own.
relay_definition derived_relay_definition(const line_data &line) {
  const derived_relay d = derive_settings(line);
  relay_definition r;
  r.name = "derived";
  r.reach_r = d.reach_r;
  r.reach_x = d.reach_x;
  r.angle_deg = d.angle_deg;
  r.direction_mode = d.direction_mode;
  for (const derived_entry &e : d.entries) r.settings.push_back(e.value);
  return r;
}

// Runs one forward fault at the given per cent of the line, with the line's reference source. The
// location is a fraction, so 80 % becomes 0.8 and 120 % lies beyond the remote bus.
probe_outcome fault_at(const line_data &line, const relay_definition &relay, fault_type type,
                       double percent) {
  fault_case fc;
  fc.type = type;
  fc.location = percent / 100.0;
  const time_profile profile{10, 30, 5};
  return run_probe(lib(), relay,
                   std::make_shared<const phasor_table>(
                       fault_phasor_table(generate(line.reference, fc, profile), "fault")));
}

TEST(LineSettings, BoltedFaultAtTheReachSitsOnTheDropOffEdge) {
  const line_data line = example_line();
  const derived_relay d = derive_settings(line);
  struct reach_case {
    // Zone 1 and the outer zones use different slots for L1E, 0 and 3, while L12 is slot 6 in
    // each. Half 0 is the earth half of a zone's settings, half 1 the phase half.
    int zone;
    fault_type type;
    int half, slot;
  } cases[] = {{1, fault_type::L1E, 0, 0}, {1, fault_type::L12, 1, 6}, {2, fault_type::L1E, 0, 3},
               {2, fault_type::L12, 1, 6}, {3, fault_type::L1E, 0, 3}, {3, fault_type::L12, 1, 6}};
  for (const reach_case &c : cases) {
    // The zones are stored in the order of the example's tables, starting with zone 1, so zone 1
    // is at index 0. A zone 0 in that file would shift this.
    const double reach = line.zones[static_cast<std::size_t>(c.zone - 1)].reach_percent;
    // Zero stands for an entry not found: the tolerance below is then zero too, and the comparison
    // fails rather than passing by accident.
    float x_drop = 0;
    for (const derived_entry &e : d.entries) {
      // Place 3 of each half is the x drop-off. For zone 2 phase the element is 2 * 16 + 1 * 8 + 3
      // = 43.
      if (e.value.field == &zone_settings_field() &&
          e.value.element == static_cast<uint32_t>(c.zone * 16 + c.half * 8 + 3)) {
        x_drop = e.value.f32;
      }
    }
    const std::complex<double> p = reference_loop_point(line, c.type, c.slot, reach, 0.0);
    // The reach is written as 1.05 times the loop's reactive part and the drop-off as the reach
    // divided by 1.05, so the drop-off comes back to the reactive part itself. The relative
    // tolerance leaves room for float rounding.
    EXPECT_NEAR(std::fabs(p.imag()), x_drop, 1e-6 * x_drop)
        << "zone " << c.zone << " " << fault_type_name(c.type);
  }
}

TEST(LineSettings, ZonesOperateWithinOneLocationStepOfTheAskedReach) {
  const line_data line = example_line();
  const relay_definition relay = derived_relay_definition(line);
  for (int zone : {1, 2, 3}) {
    const double reach = line.zones[static_cast<std::size_t>(zone - 1)].reach_percent;
    // The types take in two earth and two phase loops, so the reach must hold in more phases than
    // the L1E and L12 that the derivation's notes name.
    for (fault_type type : {fault_type::L1E, fault_type::L12, fault_type::L2E, fault_type::L31}) {
      const unsigned positions = involved_positions(type);
      // One per cent either side of the asked reach: zone 1 must operate at 79 % and not at 81 %,
      // zone 2 at 119 % and not at 121 %.
      EXPECT_TRUE(zone_operated(fault_at(line, relay, type, reach - 1.0), zone, positions))
          << "zone " << zone << " " << fault_type_name(type) << " 1 % inside";
      EXPECT_FALSE(zone_operated(fault_at(line, relay, type, reach + 1.0), zone, positions))
          << "zone " << zone << " " << fault_type_name(type) << " 1 % beyond";
    }
  }
  // At 200 % the loop voltage no longer grows with distance, and the
  // derivation says so.
  line_data far = line;
  // Index 2 is zone 3. The change is made on a copy, because line is used again below with its own
  // 160 %.
  far.zones[2].reach_percent = 200.0;
  const derived_relay d = derive_settings(far);
  bool noted = false;
  for (const std::string &note : d.notes) {
    // Comparing find with 0 asks for the note to begin with this text, so a mention further inside
    // another note does not count.
    noted = noted || note.find("zone 3 earth: |loop_im| of L1E no longer grows") == 0;
  }
  EXPECT_TRUE(noted);
  // Farther out the reactive part turns back under zone 3's reach (160 %):
  // the note names where, and the relay operates there again.
  bool back = false;
  // The loop reads a member of a temporary directly, which the language keeps alive to the end of
  // the loop. Through a function returning a reference, that would not hold before C++23.
  for (const std::string &note : derive_settings(line).notes) {
    back = back || note.find(
                       "zone 3 earth: beyond 160 % |loop_im| of L1E falls back under the "
                       "reach from 185 %") == 0;
  }
  EXPECT_TRUE(back);
  // The two faults lie either side of the 185 % named in the note, so the note is held to the
  // relay's behaviour and not only to its wording. The mask 1u selects position 0, the L1E loop.
  EXPECT_FALSE(zone_operated(fault_at(line, relay, fault_type::L1E, 184.0), 3, 1u));
  EXPECT_TRUE(zone_operated(fault_at(line, relay, fault_type::L1E, 186.0), 3, 1u));
  // The forward zones stay quiet for a reverse fault at the reference.
  fault_case reverse;
  reverse.type = fault_type::L12;
  reverse.location = 0.2;
  reverse.reverse = true;
  const probe_outcome o =
      run_probe(lib(), relay,
                std::make_shared<const phasor_table>(fault_phasor_table(
                    generate(line.reference, reverse, time_profile{10, 30, 5}), "reverse")));
  // The mask 0x3f has six bits, one for each position, so no loop of the zone may operate,
  // whatever the fault type involves.
  EXPECT_FALSE(zone_operated(o, 1, 0x3f));
  EXPECT_FALSE(zone_operated(o, 2, 0x3f));
}

TEST(LineSettings, CircleZonesReachTheAskedPerCentToo) {
  line_data line = example_line();
  line.zones[1].circle = true;  // zone 2, 120 %
  const relay_definition relay = derived_relay_definition(line);
  for (fault_type type : {fault_type::L1E, fault_type::L12, fault_type::L31}) {
    const unsigned positions = involved_positions(type);
    EXPECT_TRUE(zone_operated(fault_at(line, relay, type, 119.0), 2, positions))
        << fault_type_name(type);
    EXPECT_FALSE(zone_operated(fault_at(line, relay, type, 121.0), 2, positions))
        << fault_type_name(type);
  }
  const derived_relay d = derive_settings(line);
  bool circle = false;
  for (const derived_entry &e : d.entries) {
    // Without this the reach checks above could pass on an ordinary zone: it shows that the
    // derivation really switched zone 2 to a circle.
    circle = circle || (e.value.field == find_field("zone_circle") && e.value.element == 2 &&
                        e.value.integer == 1);
  }
  EXPECT_TRUE(circle);
}

class LineCommand : public varnel_test::CommandFolder {};

TEST_F(LineCommand, PrintedSettingsMakeTheSameRecordAsTheLineTable) {
  // The printed section, given an input, is a scenario; so is the line
  // table. Both must write the same record.
  const varnel_test::outcome printed =
      varnel("settings --from-line '" EXAMPLES_DIR "/line_220kv.toml'");
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("x_reach = "), std::string::npos);
  EXPECT_NE(printed.out.find("# 1.05 x |loop_im| of bolted L1E at 80 %"), std::string::npos);
  const std::string input =
      "[input]\nkind = \"fault\"\ntype = \"L1E\"\nlocation = 50.0\n"
      "prefault_steps = 2\nfault_steps = 2\npostfault_steps = 0\n";
  varnel_test::write_text(dir / "printed.toml", input + printed.out);
  std::string line = varnel_test::read_text(EXAMPLES_DIR "/line_220kv.toml");
  std::string table;
  std::string prefix;
  // Turns the line file into a [relay.line] table line by line. The name is dropped, since the
  // relay's own header below carries it, and "[zone.1]" becomes "[relay.line.zone.1]".
  for (std::size_t start = 0; start < line.size();) {
    std::size_t end = line.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = line.size();
    std::string l = line.substr(start, end - start);
    // Advanced before the continue below, which would otherwise read the same name line for ever.
    start = end + 1;
    if (l.rfind("name", 0) == 0) continue;
    if (l.rfind("[zone.", 0) == 0) l = "[relay.line." + l.substr(1);
    table += l + "\n";
  }
  varnel_test::write_text(dir / "line.toml", input +
                                                 "[[relay]]\nname = \"line_220kv\"\n"
                                                 "[relay.line]\n" +
                                                 table);
  const varnel_test::outcome a = varnel("run printed.toml --dump-record 2");
  const varnel_test::outcome b = varnel("run line.toml --dump-record 2");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const auto settings_part = [](const std::string &dump) {
    // Addresses differ between runs; the settings and state do not.
    std::string kept;
    for (std::size_t start = 0; start < dump.size();) {
      std::size_t end = dump.find('\n', start);
      if (end == std::string::npos) end = dump.size();
      const std::string l = dump.substr(start, end - start);
      start = end + 1;
      // Drops the whole line, so whatever else stands beside an address is not compared.
      if (l.find("0x") == std::string::npos) kept += l + "\n";
    }
    return kept;
  };
  // Comparing the dumps also tests the printed numbers: a value printed with too few digits would
  // read back as another float and show up here.
  EXPECT_EQ(settings_part(a.out), settings_part(b.out));
}

TEST_F(LineCommand, RawEntriesOverrideTheDerivedOnes) {
  // A line table and two raw entries for the same relay. 0.5 and 0.125 are exact in binary, so the
  // dump prints them just as written.
  const std::string scenario =
      "[input]\nkind = \"fault\"\ntype = \"L1E\"\nlocation = 50.0\n"
      "prefault_steps = 1\nfault_steps = 1\npostfault_steps = 0\n"
      "[[relay]]\nname = \"r\"\n[relay.line]\nz1_pu = [0.04, 0.25]\nz0_pu = [0.12, 0.8]\n"
      "sir = 1.0\n[relay.line.zone.1]\nreach = 80.0\n"
      "[relay.settings]\nef_i0_min = 0.5\n[relay.zone.1.earth]\nx_reach = 0.125\n";
  varnel_test::write_text(dir / "s.toml", scenario);
  const varnel_test::outcome o = varnel("run s.toml --dump-record 1");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("ef_i0_min = 0.5\n"), std::string::npos);
  EXPECT_NE(o.out.find("zone_settings = [[0.0"), std::string::npos);
  // The bracket and comma before the value mark the start of the second row, zone 1, whose first
  // place is the earth x reach.
  EXPECT_NE(o.out.find("], [0.125, "), std::string::npos) << o.out;
  // The derived drop-off entry now belongs to another reach.
  EXPECT_NE(o.err.find("warning: relay r: zone 1 earth: stale derived entries: x_reach_drop"),
            std::string::npos)
      << o.err;
}

TEST_F(LineCommand, BadLineDataIsRefusedWithItsPlace) {
  // The three ratio cases step through the conditions: one ratio alone, both without the base
  // values, and a zero ratio with all else given, so that only its sign can be refused.
  struct bad_case {
    const char *text, *message;
  } cases[] = {
      {"z1_pu = [0.04, 0.25]\nz0_pu = [0.12, 0.8]\nsir = 1\nlenght_km = 3\n[zone.1]\nreach = 80\n",
       "unknown key 'lenght_km' in the line (nearest: length_km)"},
      {"z1_ohm_per_km = [0.03, 0.4]\nz0_pu = [0.12, 0.8]\nlength_km = 10\nsir = 1\n[zone.1]\n"
       "reach = 80\n",
       "ohm values need base_kv and base_mva"},
      {"z1_pu = [0.04, 0.25]\nz0_pu = [0.12, 0.8]\nsir = 1\n[zone.1]\nreach = 80\n"
       "direction = \"reverse\"\n",
       "a reverse zone cannot be set beside forward ones"},
      {"z1_pu = [0.04, 0.25]\nz0_pu = [0.12, 0.8]\n[zone.1]\nreach = 80\n",
       "the reference source needs one of sir, zs1_pu, zs1_ohm"},
      {"z1_pu = [0.04, 0.25]\nz0_pu = [0.12, 0.8]\nsir = 1\n[zone.7]\nreach = 80\n",
       "zones are numbered 0 to 5"},
      {"base_kv = 220\nbase_mva = 100\nct_ratio = 1000\nz1_pu = [0.04, 0.25]\n"
       "z0_pu = [0.12, 0.8]\nsir = 1\n[zone.1]\nreach = 80\n",
       "give ct_ratio and vt_ratio together"},
      {"ct_ratio = 1000\nvt_ratio = 2000\nz1_pu = [0.04, 0.25]\nz0_pu = [0.12, 0.8]\nsir = 1\n"
       "[zone.1]\nreach = 80\n",
       "ct_ratio and vt_ratio need base_kv and base_mva"},
      {"base_kv = 220\nbase_mva = 100\nct_ratio = 0\nvt_ratio = 2000\nz1_pu = [0.04, 0.25]\n"
       "z0_pu = [0.12, 0.8]\nsir = 1\n[zone.1]\nreach = 80\n",
       "ct_ratio must be positive"},
  };
  for (const bad_case &c : cases) {
    varnel_test::write_text(dir / "bad.toml", c.text);
    const varnel_test::outcome o = varnel("settings --from-line bad.toml");
    EXPECT_EQ(o.status, 2) << c.text;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // A refusal must leave the output empty, since the printed section is meant to be saved and
    // used as a scenario.
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace varnel_host
