// The warnings a careful engineer's queries become: each fires on a relay
// that has just that problem, a relay derived from line data raises none,
// and derive_stale = true makes the stale entries follow their reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "host/line/line_settings.h"
#include "host/toml_text.h"
#include "host/warnings/setting_warnings.h"
#include "tests/command_fixture.h"

namespace varnel_host {
namespace {

// Takes a relay derived from line data, which raises no warning, spoils one setting at a time and
// expects the matching warning. relay_warnings is called directly for these cases, and run through
// the command to see that warnings go to the error stream without failing the run. The last test
// also turns on derive_stale and reads the corrected values from the record dump. Each case starts
// from a new derived relay, so one change cannot reach another case.
const relay_library &lib() {
  static const relay_library l = load_library(VARNEL_LIBRARY_PATH);
  return l;
}

// Builds one float setting. For zone_settings the element is zone * 16, plus 8 for the phase half,
// plus the place: 0 and 1 are the x and r reach, 3 and 4 their drop-offs.
setting_value f32_setting(const char *name, float v, uint32_t element = 0) {
  setting_value s;
  s.field = find_field(name);
  s.element = element;
  s.f32 = v;
  return s;
}

// Derives the relay anew on each call, so the caller may append entries to its own copy.
relay_definition derived() {
  const std::string text = varnel_test::read_text(EXAMPLES_DIR "/line_220kv.toml");
  const line_data line = read_line_data(parse_toml(text, "line"), text, "line");
  const derived_relay d = derive_settings(line);
  relay_definition r;
  r.name = "r";
  r.reach_r = d.reach_r;
  r.reach_x = d.reach_x;
  r.angle_deg = d.angle_deg;
  for (const derived_entry &e : d.entries) r.settings.push_back(e.value);
  return r;
}

TEST(SettingWarnings, EachQueryFiresOnItsOwnProblem) {
  // Must come first: if the unchanged relay already raised a warning, a case below could find it
  // and pass without its change.
  EXPECT_TRUE(relay_warnings(lib(), derived()).empty());
  struct warning_case {
    const char *what, *code, *text;
    // The lambdas capture nothing, which lets them convert to this plain function pointer; one
    // that captured a variable would not compile here.
    void (*change)(relay_definition &);
  } cases[] = {
      {"angle", "angle", "creation angle 95 deg is outside (0, 90)",
       [](relay_definition &r) { r.angle_deg = 95; }},
      {"NaN reach", "reach", "zone 2 earth: x_reach is nan",
       [](relay_definition &r) {
         // Element 2 * 16 = 32 is zone 2's earth x reach.
         r.settings.push_back(
             f32_setting("zone_settings", std::numeric_limits<float>::quiet_NaN(), 2 * 16));
       }},
      {"negative reach", "reach", "zone 3 phase: r_reach is -0.5",
       [](relay_definition &r) {
         // 3 * 16 + 9 = 57 is zone 3, phase half, place 1: the r reach.
         r.settings.push_back(f32_setting("zone_settings", -0.5f, 3 * 16 + 9));
       }},
      {"held mode", "mode", "zone 4 has direction mode 3, which the model treats as held",
       [](relay_definition &r) {
         setting_value m;
         m.field = find_field("zone_direction_mode");
         m.element = 4;
         m.integer = 3;
         r.settings.push_back(m);
       }},
      {"load point", "load", "zone 5 earth: the zone holds the pre-fault load point",
       [](relay_definition &r) {
         // Sets both reaches and then each value that depends on them, so that the large zone is
         // consistent and the load warning does not rest on stale entries. The drop-offs are 1.5 /
         // 1.05, about 1.4286.
         for (uint32_t e : {0u, 1u})
           r.settings.push_back(f32_setting("zone_settings", 1.5f, 5 * 16 + e));
         for (uint32_t e : {3u, 4u}) {
           r.settings.push_back(f32_setting("zone_settings", 1.5f / 1.05f, 5 * 16 + e));
         }
         const float t = 13.333333f;
         // Places 6 and 7 are the reach and the drop-off times t, about 20 and 19.05.
         r.settings.push_back(f32_setting("zone_settings", 1.5f * t, 5 * 16 + 6));
         r.settings.push_back(f32_setting("zone_settings", (1.5f / 1.05f) * t, 5 * 16 + 7));
       }},
      {"stale", "stale", "zone 2 phase: stale derived entries: x_reach_drop",
       [](relay_definition &r) {
         // 2 * 16 + 8 = 40 is zone 2's phase x reach. Written alone, it leaves the drop-off of the
         // old reach behind, which is the problem wanted.
         r.settings.push_back(f32_setting("zone_settings", 2.0f, 2 * 16 + 8));
       }},
  };
  for (const warning_case &c : cases) {
    relay_definition r = derived();
    c.change(r);
    const std::vector<setting_warning> w = relay_warnings(lib(), r);
    bool found = false;
    for (const setting_warning &one : w) {
      // Code and text must match in the same warning; a right code on another zone does not count.
      found = found || (one.code == c.code && one.text.find(c.text) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.what;
    // Nothing else: each case has its own problem only (a reach written
    // alone also leaves its derived entries stale).
    for (const setting_warning &one : w) {
      EXPECT_TRUE(one.code == c.code || one.code == "stale") << c.what << ": " << one.text;
    }
  }
}

class WarningCommand : public varnel_test::CommandFolder {};

TEST_F(WarningCommand, StaleEntriesAndKilovoltsAreReportedAndDerivedOnRequest) {
  // The zone's reaches differ from the creation reaches, 0.4 against 0.3 and 0.25 against 0.2, so
  // entries derived at creation no longer fit them.
  const std::string relay =
      "[input]\nkind = \"fault\"\ntype = \"L1E\"\nlocation = 50.0\nload_angle = 10\n"
      "prefault_steps = 2\nfault_steps = 2\npostfault_steps = 0\n"
      "[[relay]]\nname = \"r\"\nreach_r = 0.2\nreach_x = 0.3\nangle_deg = 75\ndirection_mode = 0\n"
      "[relay.zone.1.earth]\nx_reach = 0.4\nr_reach = 0.25\n";
  varnel_test::write_text(dir / "stale.toml", relay);
  const varnel_test::outcome stale = varnel("run stale.toml");
  EXPECT_EQ(stale.status, 0);
  // The drop-off still comes from the creation reach, 0.3 / 1.05 = 0.2857143, while the zone's own
  // 0.4 would give 0.38095242.
  EXPECT_NE(stale.err.find("warning: relay r: zone 1 earth: stale derived entries: x_reach_drop "
                           "0.2857143 (from the reach: 0.38095242)"),
            std::string::npos)
      << stale.err;
  EXPECT_NE(stale.err.find("zone1_extra_limit"), std::string::npos) << stale.err;

  std::string with_key = relay;
  // Inserted before the zone's header, the key belongs to the relay; after it, TOML would count it
  // to the zone's earth table.
  with_key.insert(with_key.find("[relay.zone.1.earth]"), "derive_stale = true\n");
  varnel_test::write_text(dir / "derive.toml", with_key);
  const varnel_test::outcome fixed = varnel("run derive.toml --dump-record 1");
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_EQ(fixed.err.find("stale"), std::string::npos) << fixed.err;
  // The row now holds 0.4 / 1.05 and 0.25 / 1.05 in places 3 and 4, while the written reaches in
  // places 0 and 1 stay as they were.
  EXPECT_NE(fixed.out.find("[0.4, 0.25, 0.0, 0.38095242, 0.23809525, 0.0, "), std::string::npos)
      << fixed.out;

  varnel_test::write_text(dir / "kv.toml",
                          "[input]\nkind = \"comtrade\"\nfile = \"none.cfg\"\nrated_voltage = 330\n"
                          "rated_current = 1000\n[[relay]]\nname = \"r\"\nreach_r = 0.2\n"
                          "reach_x = 0.3\nangle_deg = 75\ndirection_mode = 0\n");
  // Calls the input check directly rather than running the scenario, so none.cfg is never created
  // by this test. Exactly one warning is allowed: the rated current of 1000 must raise none.
  const std::vector<setting_warning> kv = input_warnings(dir / "kv.toml");
  ASSERT_EQ(kv.size(), 1u);
  EXPECT_EQ(kv[0].code, "rated_voltage");
  EXPECT_NE(kv[0].text.find("rated_voltage = 330 on the primary side looks like kV; volts are "
                            "asked (330000)"),
            std::string::npos);
}

}  // namespace
}  // namespace varnel_host
