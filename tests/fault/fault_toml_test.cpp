// Reading a fault scenario from TOML: values, defaults and the messages of
// bad input.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/fault/fault_toml.h"

namespace varnel_host {
namespace {

// Shared entry for the tests below: parses the text as TOML and hands it to the reader. Keys
// listed in `other` are accepted although the fault reader does not know them; by default there
// are none, so an extra key is an error.
fault_input read(const std::string &text, const std::vector<std::string_view> &other = {}) {
  return read_fault_input(toml::parse(text), other);
}

TEST(FaultToml, ReadsEveryKey) {
  const fault_input in = read(R"(
zs1 = [0.01, 0.2]
zs0 = [0.03, 0.4]
zr1 = [0, 1]
zr0 = [0.5, 2.5]
z1 = [0.0002, 0.003]
z0 = [0.0007, 0.009]
length = 80
es = 1.02
er = 0.98
load_angle = -7.5
current_reference = "line_to_bus"
type = "l23e"
location = 125
direction = "reverse"
r_fault = 0.02
r_earth = 3
prefault_steps = 4
fault_steps = 0
postfault_steps = 7
)");
  const fault_system &s = in.system;
  // Exact comparison holds because the TOML text and the literal here are the same decimal and
  // round to the same double. Only the location needs a tolerance, since it is rescaled on
  // reading.
  EXPECT_EQ(s.zs1, complex_d(0.01, 0.2));
  EXPECT_EQ(s.zs0, complex_d(0.03, 0.4));
  // The file writes this pair as the integers 0 and 1, so whole numbers must be accepted where a
  // double is stored.
  EXPECT_EQ(s.zr1, complex_d(0, 1));
  EXPECT_EQ(s.zr0, complex_d(0.5, 2.5));
  EXPECT_EQ(s.z1, complex_d(0.0002, 0.003));
  EXPECT_EQ(s.z0, complex_d(0.0007, 0.009));
  EXPECT_EQ(s.length, 80.0);
  EXPECT_EQ(s.es, 1.02);
  EXPECT_EQ(s.er, 0.98);
  EXPECT_EQ(s.load_angle, -7.5);
  EXPECT_EQ(s.reference, current_reference::line_to_bus);
  // Written "l23e" in the file: fault type names are matched whatever their case.
  EXPECT_EQ(in.fault.type, fault_type::L23E);
  EXPECT_DOUBLE_EQ(in.fault.location, 1.25);  // per cent in the file
  EXPECT_TRUE(in.fault.reverse);
  EXPECT_EQ(in.fault.r_fault, 0.02);
  EXPECT_EQ(in.fault.r_earth, 3.0);
  EXPECT_EQ(in.profile.prefault_steps, 4);
  // Zero is a legal step count; only negative counts are refused, as the bad input below shows.
  EXPECT_EQ(in.profile.fault_steps, 0);
  EXPECT_EQ(in.profile.postfault_steps, 7);
}

TEST(FaultToml, MissingKeysTakeTheDefaults) {
  // Type and location are the two keys without a default, so the shortest valid input has to hold
  // both. "kind" passes only because it is named as a foreign key; the same line without that list
  // is refused in the next test.
  const fault_input in = read("type = \"L12\"\nlocation = 0\nkind = \"fault\"", {"kind"});
  // Most expectations compare with a default-constructed system, so they follow a change of its
  // defaults. Those written as literals, such as bus_to_line and the zero fault resistance, pin
  // the default itself.
  const fault_system d;
  EXPECT_EQ(in.system.zs1, d.zs1);
  EXPECT_EQ(in.system.z0, d.z0);
  EXPECT_EQ(in.system.length, d.length);
  EXPECT_EQ(in.system.reference, current_reference::bus_to_line);
  EXPECT_EQ(in.fault.type, fault_type::L12);
  EXPECT_EQ(in.fault.location, 0.0);
  EXPECT_FALSE(in.fault.reverse);
  EXPECT_EQ(in.fault.r_fault, 0.0);
  EXPECT_EQ(in.profile.fault_steps, time_profile{}.fault_steps);
}

TEST(FaultToml, BadInputNamesTheKey) {
  struct bad {
    std::string text;
    std::string message;
  };
  const std::string ok = "type = \"L1E\"\nlocation = 50\n";
  // The two sums test the limit on the total. 2147483647 + 2147483647 plus the default
  // postfault_steps of 10 is 4294967304, which no 32-bit integer holds, so the sum has to be
  // formed in a wider type. 999950 + 40 + 11 = 1000001 is one step over the limit, although each
  // count is valid alone.
  const bad cases[] = {
      {ok + "lenght = 100", "unknown key 'lenght' (line 3); did you mean 'length'?"},
      {ok + "r_fualt = 1", "unknown key 'r_fualt' (line 3); did you mean 'r_fault'?"},
      {ok + "kind = \"fault\"", "unknown key 'kind'"},
      {ok + "zs1 = 0.1", "'zs1' (line 3): expected [re, im], an array of two numbers"},
      {ok + "z0 = [1, 2, 3]", "'z0' (line 3): expected [re, im]"},
      {ok + "zr1 = [1, \"2\"]", "'zr1' (line 3): expected [re, im]"},
      {ok + "zr0 = [1, inf]", "'zr0' (line 3): must be finite numbers"},
      {ok + "length = \"100\"", "'length' (line 3): expected a number"},
      {ok + "length = 0", "'length' (line 3): must be positive"},
      {ok + "es = nan", "'es' (line 3): must be a finite number"},
      {ok + "r_fault = -0.1", "'r_fault' (line 3): must not be negative"},
      {ok + "r_earth = true", "'r_earth' (line 3): expected a number"},
      {ok + "direction = \"back\"", "'direction' (line 3): expected \"forward\" or \"reverse\""},
      {ok + "current_reference = \"in\"", "'current_reference' (line 3): expected \"bus_to_line\""},
      {ok + "fault_steps = 1.5", "'fault_steps' (line 3): expected an integer"},
      {ok + "prefault_steps = -1", "'prefault_steps' (line 3): must lie in 0 to 2147483647"},
      {ok + "postfault_steps = 3000000000", "'postfault_steps' (line 3): must lie in 0"},
      {ok + "fault_steps = 2147483647\nprefault_steps = 2147483647",
       "prefault_steps + fault_steps + postfault_steps = 4294967304, more than 1000000"},
      {ok + "prefault_steps = 999950\nfault_steps = 40\npostfault_steps = 11",
       "postfault_steps = 1000001, more than 1000000"},
      {"type = \"L4E\"\nlocation = 5", "'type' (line 1): unknown fault type \"L4E\""},
      {"type = 1\nlocation = 5", "'type' (line 1): expected a string"},
      {"type = \"L1E\"\nlocation = -20", "'location' (line 2): must not be negative"},
      {"location = 20", "missing key 'type'"},
      {"type = \"L1E\"", "missing key 'location'"},
  };
  for (const bad &b : cases) {
    try {
      read(b.text);
      // A non-fatal failure, so the remaining cases still run when one input is wrongly accepted.
      ADD_FAILURE() << "no error for: " << b.text;
    } catch (const std::runtime_error &e) {
      // Searches for a part of the message, so an entry may stop early, but the key and line
      // number it quotes must match exactly.
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos)
          << "input: " << b.text << "\nmessage: " << e.what();
    }
  }
}

// Segments take their defaults from the segment before; the CT table and
// the reverse clearing are read, and their mistakes named.
TEST(FaultToml, ReadsSegmentsTheCtAndTheClearing) {
  // The top-level keys have to stand before the first [[segments]] header, because TOML assigns
  // every key after a header to that table. The start steps 40, 60 and 70 rise and stay below the
  // 100 fault steps, as the reader demands.
  const fault_input in = read(R"(
type = "L1E"
location = 70
r_fault = 0.01
reverse_clearing = "none"
fault_steps = 100
[[segments]]
start_step = 40
type = "L12E"
r_earth = 0.2
[[segments]]
start_step = 60
type = "none"
[[segments]]
start_step = 70
type = "l2e"
location = 30
direction = "Reverse"
[ct]
ratio = 600
burden_r = 1.5
burden_x = 0.25
saturation_voltage = 80
exponent = 18
remanence = [0.5, 0, -0.25]
)");
  EXPECT_EQ(in.system.clearing, reverse_clearing::none);
  // The top-level fault comes back as the first segment, at step 0, followed by the three from the
  // file: four in all.
  const std::vector<fault_segment> all = fault_segments(in);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].start_step, 0);
  EXPECT_EQ(all[1].start_step, 40);
  EXPECT_EQ(all[1].fault->type, fault_type::L12E);
  // Segment 1 gives only a type and r_earth; location 70 % and r_fault 0.01 carry over from the
  // top-level fault.
  EXPECT_DOUBLE_EQ(all[1].fault->location, 0.7);
  EXPECT_EQ(all[1].fault->r_fault, 0.01);
  EXPECT_EQ(all[1].fault->r_earth, 0.2);
  // Type "none" makes a stretch without a fault: the segment exists and has a start step, but its
  // fault is empty and must not be dereferenced.
  EXPECT_FALSE(all[2].fault.has_value());
  EXPECT_EQ(all[3].fault->type, fault_type::L2E);
  EXPECT_DOUBLE_EQ(all[3].fault->location, 0.3);
  EXPECT_TRUE(all[3].fault->reverse);
  EXPECT_EQ(all[3].fault->r_earth, 0.2);  // from the last segment with a fault
  ASSERT_TRUE(in.ct.has_value());
  EXPECT_EQ(in.ct->ratio, 600);
  EXPECT_EQ(in.ct->burden_r, 1.5);
  EXPECT_EQ(in.ct->burden_x, 0.25);
  EXPECT_EQ(in.ct->saturation_voltage, 80);
  EXPECT_EQ(in.ct->exponent, 18);
  EXPECT_EQ(in.ct->remanence[0], 0.5);
  EXPECT_EQ(in.ct->remanence[2], -0.25);
  // The [ct] table does not mention saturation, so this is its default.
  EXPECT_TRUE(in.ct->saturation);
  // Without a [ct] table the optional stays empty, rather than holding a CT with default values.
  EXPECT_FALSE(read("type = \"L1E\"\nlocation = 5").ct.has_value());

  const std::string ok = "type = \"L1E\"\nlocation = 50\nfault_steps = 20\n";
  // The start step cases mark both ends of the range. Step 0 is already taken by the top-level
  // fault, so a segment there is refused, as is one that repeats the step before it. Step 20 is
  // refused because 20 fault steps are numbered 0 to 19. A missing key has no line of its own, so
  // the message gives that of the segment's header.
  const std::pair<std::string, std::string> bad[] = {
      {ok + "reverse_clearing = \"remote\"", "'reverse_clearing' (line 4): expected \"behind\""},
      {ok + "segments = 3", "'segments' (line 4): expected an array of tables"},
      {ok + "[[segments]]\ntype = \"L12\"", "a segment misses key 'start_step' (line 4)"},
      {ok + "[[segments]]\nstart_step = 5", "a segment misses key 'type'"},
      {ok + "[[segments]]\nstart_step = 0\ntype = \"L12\"",
       "'start_step' (line 5): must come after the segment before (step 0)"},
      {ok + "[[segments]]\nstart_step = 5\ntype = \"L12\"\n[[segments]]\nstart_step = 5\ntype = "
            "\"L1E\"",
       "must come after the segment before (step 5)"},
      {ok + "[[segments]]\nstart_step = 20\ntype = \"L12\"", "start_step 20 is not within the 20"},
      {ok + "[[segments]]\nstart_step = 5\ntype = \"L4\"", "unknown fault type \"L4\""},
      {ok + "[[segments]]\nstart_step = 5\ntype = \"L12\"\nlocaton = 3",
       "unknown key segments.'locaton' (line 7); did you mean 'location'?"},
      {ok + "[[segments]]\nstart_step = 5\ntype = \"L12\"\ndirection = \"back\"",
       "'direction' (line 7): expected \"forward\" or \"reverse\", not \"back\""},
      {ok + "ct = 5", "'ct' (line 4): expected a table"},
      {ok + "[ct]\nburden = 2", "unknown key ct.'burden' (line 5); did you mean 'burden_r'?"},
      {ok + "[ct]\nratio = 0", "'ratio' (line 5): must be positive"},
      {ok + "[ct]\nremanence = 1.2", "'remanence' (line 5): must lie in -1 to 1"},
      {ok + "[ct]\nremanence = [0.1, 0.2]", "expected one number or three"},
      {ok + "[ct]\nsaturation = 1", "'saturation' (line 5): expected true or false"},
  };
  for (const auto &[text, message] : bad) {
    try {
      read(text);
      ADD_FAILURE() << "no error for: " << text;
    } catch (const std::runtime_error &e) {
      // Compares by substring as in the test above, so a case can quote just the telling part of a
      // long message.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << "input: " << text << "\nmessage: " << e.what();
    }
  }
}

}  // namespace
}  // namespace varnel_host
