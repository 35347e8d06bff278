// The setting check on two pinned relays: the README's forward settings,
// which operate for reverse three-phase faults under export and fail, and
// the relay derived from the 220 kV line checked at its reference source
// under import, which passes.
#include <gtest/gtest.h>

#include <string>

#include "tests/command_fixture.h"

namespace {

class CheckCommand : public varnel_test::CommandFolder {};

TEST_F(CheckCommand, ForwardSettingsOperateForReverseThreePhaseFaults) {
  const varnel_test::outcome o = varnel("check '" EXAMPLES_DIR
                                        "/check_forward.toml' --page check.html --jobs 4 "
                                        "--no-progress");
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
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
  }
  const std::string page = varnel_test::read_text(dir / "check.html");
  EXPECT_NE(page.find("<li class='fail'>FAIL reverse_secure_export = 30"), std::string::npos);
  EXPECT_NE(page.find("<h3>Zone 1</h3><svg"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(CheckCommand, DerivedRelayPassesAtItsReferenceUnderImport) {
  std::string text = varnel_test::read_text(EXAMPLES_DIR "/check_line_220kv.toml");
  const auto replace = [&](const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("sir = [0.25, 0.5, 1.0]", "sir = [0.5]");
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

TEST_F(CheckCommand, BadChecksAreRefused) {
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
    EXPECT_EQ(o.status, 2) << c.check;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

}  // namespace
