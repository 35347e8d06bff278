// The setting check on two pinned relays: the README's forward settings,
// which operate for reverse three-phase faults under export and fail, and
// the relay derived from the 220 kV line checked at its reference source
// under import, which passes.
#include <gtest/gtest.h>

#include <string>

#include "tests/command_fixture.h"

namespace {

// Runs the check command on example relays and holds its exit status, printed lines and HTML page
// to pinned text. Most tests read an example scenario, change a few keys by text replacement,
// write the result into the fixture's folder and run the command there by file name. The exit
// status carries the verdict: 0 when the criteria pass, 1 when one fails, 2 when the input is
// refused. Expected lines are searched as substrings, so their order is not held, but their
// spacing and numbers are.
class CheckCommand : public varnel_test::CommandFolder {};

TEST_F(CheckCommand, ForwardSettingsOperateForReverseThreePhaseFaults) {
  const varnel_test::outcome o = varnel("check '" EXAMPLES_DIR
                                        "/check_forward.toml' --page check.html --jobs 4 "
                                        "--no-progress");
  // Status 1 means that the check ran and a criterion failed; 2 would mean that the scenario was
  // refused before any verdict.
  EXPECT_EQ(o.status, 1) << o.err;
  for (const char *line :
       {// Zone 1 set for 80 % at SIR 1 reaches 15 % at SIR 0.2 and past the bus at 2.
        "  z1    L1E               15         35-40            80       115-125\n",
        "  forward zone 1 operates for 193 reverse faults: L123 (193); from a load angle of 10 "
        "deg (L123 5 % behind, SIR 0.2, load 10 deg)\n",
        "  FAIL reverse_secure_export = 30: zone 1 operates for the reverse fault L123 5 % "
        "behind, SIR 0.2, load 10 deg (from 10 deg)",
        "  FAIL zone1_max_reach = 90: zone 1 operates 135 % out",
        "check failed: 2 of 3 criteria\n"}) {
    // The two FAIL texts end without a newline, so the command may add words after them; the
    // others are held to the end of their line.
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
  const std::string page = varnel_test::read_text(dir / "check.html");
  EXPECT_NE(page.find("<li class='fail'>FAIL reverse_secure_export = 30"), std::string::npos);
  EXPECT_NE(page.find("<h3>Zone 1</h3><svg"), std::string::npos);
  // The page must work as a plain document: the zone drawing is inline svg and no script may
  // appear.
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(CheckCommand, DerivedRelayPassesAtItsReferenceUnderImport) {
  std::string text = varnel_test::read_text(EXAMPLES_DIR "/check_line_220kv.toml");
  const auto replace = [&](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    // ASSERT_NE leaves only the lambda, not the test. A key missing from the example marks the
    // test failed, yet the body runs on with that edit undone, so read the first failure first.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("sir = [0.25, 0.5, 1.0]", "sir = [0.5]");
  // Three source ratios by 13 load angles (-30 to 30 by 5) shrink to one by three. No positive
  // angle is left, which keeps the case to one direction of load flow.
  replace("load_angle = {from = -30, to = 30, step = 5}", "load_angle = [-30, -15, 0]");
  varnel_test::write_text(dir / "secure.toml", text);
  const varnel_test::outcome o = varnel("check secure.toml --jobs 4 --no-progress");
  EXPECT_EQ(o.status, 0) << o.err << o.out;
  for (const char *line : {"  zone 1 stays inside the line: farthest 80 %\n",
                           "  no forward zone operates for a reverse fault\n",
                           "  pass zone1_max_reach = 100: zone 1 operates at most 80 % out\n",
                           "check passed: 3 criteria\n"}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
}

// With 1 ms steps and the host's timers, the check gives the scheme's
// time-distance steps: zone 1 instantly to its 80 %, zone 2 after its
// 300 ms beyond (the reach at every load angle); a fault too short for a
// timer never trips by that zone; and a scheme needs the step length.
TEST_F(CheckCommand, HostSchemeGivesTheTimeDistanceSteps) {
  std::string text = varnel_test::read_text(EXAMPLES_DIR "/check_line_220kv.toml");
  const auto replace = [&](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // The search text starts with the newline so that the new key lands at the end of the table
  // before [fault]. After the header it would become a key of [fault] instead.
  replace("\n[fault]", "\nstep_seconds = 0.001\n[fault]");
  replace("sir = [0.25, 0.5, 1.0]", "sir = [0.5]");
  replace("load_angle = {from = -30, to = 30, step = 5}", "load_angle = [-10, 0]");
  replace("location_step = 5", "location_step = 10\ntypes = [\"L1E\", \"L12\"]");
  // Appended last, the scheme opens a table of its own, so no key of the example can fall into it.
  text += "[relay.scheme]\nt1 = 0\nt2 = 300\n";
  // At 1 ms a step, 320 steps outlast zone 2's latest trip at 311 ms, while 30 steps cover zone
  // 1's 7-11 ms but end long before the 300 ms timer.
  const std::string long_fault = "fault_steps = 320", short_fault = "fault_steps = 30";
  // The replacement works on a copy, so text keeps its 30-step fault for short.toml below.
  varnel_test::write_text(
      dir / "scheme.toml",
      std::string(text).replace(text.find(short_fault), short_fault.size(), long_fault));
  const varnel_test::outcome o = varnel("check scheme.toml --no-progress");
  EXPECT_EQ(o.status, 0) << o.err << o.out;
  for (const char *line :
       {"The host's scheme (t1 0 ms, t2 300 ms), not the relay's: trip times in ms from fault "
        "inception,\n",
        "  L1E   SIR 0.5    0-80 %: z1 (7-11 ms); 90-100 %: z2 (307-311 ms)\n",
        "  L12   SIR 0.5    10-80 %: z1 (7-11 ms); 90-100 %: z2 (307-311 ms)\n",
        "  the scheme trips for no reverse fault\n"}) {
    // Zone 2's times are zone 1's plus t2: 7-11 ms become 307-311 ms. Locations are 10 % apart, so
    // 80 and 90 are neighbouring points and the two ranges leave no gap.
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
  varnel_test::write_text(dir / "short.toml", text);
  const varnel_test::outcome s = varnel("check short.toml --no-progress");
  // The newline straight after zone 1's range is the point of this line: a zone 2 entry would
  // follow on the same line and break the match.
  EXPECT_NE(s.out.find("  L1E   SIR 0.5    0-80 %: z1 (7-11 ms)\n"), std::string::npos) << s.out;
  // The 20 characters are exactly "step_seconds = 0.001", so the whole assignment goes and an
  // empty line stays. This edits text itself, which is not used again.
  varnel_test::write_text(dir / "untimed.toml",
                          text.replace(text.find("step_seconds = 0.001"), 20, ""));
  const varnel_test::outcome u = varnel("check untimed.toml --no-progress");
  EXPECT_EQ(u.status, 2);
  EXPECT_NE(u.err.find("[relay.scheme] timers in ms need step_seconds"), std::string::npos)
      << u.err;
}

TEST_F(CheckCommand, BadChecksAreRefused) {
  // A plain relay to go after each bad [check] text. It starts with its own header, so its keys
  // cannot slip into the table being tested.
  const std::string relay =
      "[[relay]]\nname = \"r\"\nreach_r = 0.5\nreach_x = 0.5\nangle_deg = 80\n"
      "direction_mode = 0\n";
  struct bad_case {
    const char *check, *message;
  } cases[] = {
      {"[check.criteria]\nzone1_max_rech = 90\n",
       "zone1_max_rech' in [check.criteria] (nearest: "
       "zone1_max_reach)"},
      {"[check]\nlocation_step = 0\n", "location_step must be 0.5 to 50 per cent"},
      {"[check]\ntypes = [\"L4E\"]\n", "unknown fault type 'L4E'"},
      {"[check]\nforward_zones = [7]\n", "forward_zones: zones are 0 to 5"},
  };
  for (const bad_case &c : cases) {
    varnel_test::write_text(dir / "bad.toml", std::string(c.check) + relay);
    const varnel_test::outcome o = varnel("check bad.toml --no-progress");
    // Status 2 separates a refused scenario from a check that ran and failed, which gives 1.
    EXPECT_EQ(o.status, 2) << c.check;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

}  // namespace
