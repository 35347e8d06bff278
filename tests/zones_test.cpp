// Sector and load-area timers, the zone characteristics and the zone
// timers, with the loop placed at exact points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/relay_rig.h"

namespace {

using varnel_test::l1e_at;
using varnel_test::Phasors;
using varnel_test::TestRelay;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float above(float f) {
  return std::nextafter(f, kInf);
}
float below(float f) {
  return std::nextafter(f, -kInf);
}

// Like l1e_at, but keeps the sign of a zero X in loop_im. The loop current's
// imaginary part is always +0 after compensation, so -0 has to come from
// (+0 * Vre) - (Ire * Vim) with a negative Vre.
Phasors exact_point(float r, float x) {
  if (x != 0.0f || !std::signbit(x)) return l1e_at(r, x);
  Phasors p;
  const bool flip = r > 0.0f;  // then I1 = -1 and V1 = -R, same loop_re
  p.v_re[0] = flip ? -r : r;
  p.v_im[0] = flip ? -0.0f : 0.0f;
  p.i_re[0] = flip ? -1.0f : 1.0f;
  return p;
}

struct point {
  float r, x;
};

// Creation (1, 1, 45 degrees, mode 0): tan_angle is 1, zone 1 has reaches 1,
// zone 2 has reaches 1.5 and the drop-off reaches 1.5 / 1.05.
struct Zones {
  TestRelay relay{1.0, 1.0, 45.0, 0};

  void at(point q) {
    relay.step(exact_point(q.r, q.x));
    ASSERT_EQ(varnel_test::bits_of(relay.rec->loop_re[0]), varnel_test::bits_of(q.r))
        << "rig did not place the loop";
  }
  // Three steps deep inside, then one at q: the counter tells pick and reset
  // apart (4: pick only, 2: neither, 0: reset).
  void probe(point q) {
    for (int n = 0; n < 3; ++n) relay.step(l1e_at(0.2f, 0.2f));
    relay.step(exact_point(q.r, q.x));
  }
  int count(int z, int p = 0) const { return relay.rec->zone_count[z][p]; }
  int pick(int z, int p = 0) const { return relay.rec->zone_pick[z][p]; }
};

struct edge_case {
  const char *name;
  point q;
  bool pick, reset;
};

int count_after(bool pick, bool reset) {
  return reset ? 0 : (pick ? 4 : 2);
}

TEST(Quadrilateral, EdgesOfZoneTwo) {
  const float d = 1.5f / 1.05f;  // every drop-off bound of zone 2
  const edge_case cases[] = {
      // Upper half: R > -1.5, |X| < 1.5, X - R > -1.5.
      {"left edge, on", {-1.5f, 0.5f}, false, true},
      {"left edge, inside", {above(-1.5f), 0.5f}, true, true},
      {"top edge, on", {0.0f, 1.5f}, false, true},
      {"top edge, inside", {0.0f, below(1.5f)}, true, true},
      {"slanted upper edge, on", {2.0f, 0.5f}, false, true},
      {"slanted upper edge, inside", {below(2.0f), 0.5f}, true, true},
      {"right corner X = 0, on", {1.5f, 0.0f}, false, true},
      {"right corner X = 0, inside", {below(1.5f), 0.0f}, true, true},
      {"right corner X = -0, inside", {below(1.5f), -0.0f}, true, true},
      // Lower half: R < 1.5, |X| < 1.5, X - R < 1.5.
      {"right edge, on", {1.5f, -0.5f}, false, true},
      {"right edge, inside", {below(1.5f), -0.5f}, true, true},
      {"bottom edge, on", {0.0f, -1.5f}, false, true},
      {"bottom edge, inside", {0.0f, above(-1.5f)}, true, true},
      {"slanted lower edge, on", {-2.0f, -0.5f}, false, true},
      {"slanted lower edge, inside", {above(-2.0f), -0.5f}, true, true},
      // Drop-off bounds: reset only strictly beyond them.
      {"drop-off left, on", {-d, 0.5f}, true, false},
      {"drop-off left, beyond", {below(-d), 0.5f}, true, true},
      {"drop-off top, on", {0.0f, d}, true, false},
      {"drop-off top, beyond", {0.0f, above(d)}, true, true},
      {"drop-off right, on", {d, -0.5f}, true, false},
      {"drop-off right, beyond", {above(d), -0.5f}, true, true},
      {"drop-off slanted upper, on", {0.5f + d, 0.5f}, true, false},
      {"drop-off bottom, beyond", {0.0f, below(-d)}, true, true},
      {"deep inside, lower half", {-0.3f, -0.2f}, true, false},
      {"outside both", {3.0f, 3.0f}, false, true},
      // NaN and infinite points: a NaN X takes the lower half.
      {"NaN point", {kNaN, kNaN}, false, false},
      {"infinite V1: R infinite, X NaN", {kInf, 0.0f}, false, true},
  };
  for (const auto &c : cases) {
    Zones z;
    z.probe(c.q);
    EXPECT_EQ(z.pick(2), c.pick) << c.name;
    EXPECT_EQ(z.count(2), count_after(c.pick, c.reset)) << c.name;
    EXPECT_EQ(z.relay.rec->zone_operate[2][0], 0) << c.name;
  }
}

// With a slanted bound that does not meet the resistive one on the axis,
// the half-plane choice shows at X = 0: both zeros take the upper half.
TEST(Quadrilateral, ZeroReactanceOfEitherSignUsesTheUpperHalf) {
  const edge_case cases[] = {
      {"R 1, X +0", {1.0f, 0.0f}, false, false},
      {"R 1, X -0", {1.0f, -0.0f}, false, false},
      {"R 1, X just below 0", {1.0f, -1e-3f}, true, false},
      {"R -1, X +0", {-1.0f, 0.0f}, true, false},
      {"R -1, X -0", {-1.0f, -0.0f}, true, false},
      {"R -1, X just below 0", {-1.0f, -1e-3f}, false, false},
  };
  for (const auto &c : cases) {
    Zones z;
    z.relay.rec->zone_settings[2][6] = 0.5f;  // r_reach_tan
    z.at(c.q);
    ASSERT_EQ(std::signbit(z.relay.rec->loop_im[0]), std::signbit(c.q.x)) << c.name;
    EXPECT_EQ(z.pick(2), c.pick) << c.name;
  }
}

// Zone 1's earth positions are cut by the steep line X + tan_85deg R below
// its creation limit, (tan_85deg / tan_angle + 1) x_reach; zone 2 is not.
TEST(Quadrilateral, ExtraLineOfZoneOneAtItsCreationLimit) {
  Zones probe_relay;
  const Varnel_instance &rec = *probe_relay.relay.rec;
  const float kp = rec.zone1_extra_limit;
  const float kd = rec.zone1_extra_limit_drop;
  const float t85 = rec.tan_85deg;
  ASSERT_EQ(kp, 12.430052f);
  const float x = 0.5f;
  // The first R at which the tilted offset reaches (or passes) a limit;
  // neighbouring R can round to the same offset, so search both ways.
  auto first = [&](float limit, bool strictly) {
    auto beyond = [&](float r) {
      const float xt = x + t85 * r;
      return strictly ? xt > limit : xt >= limit;
    };
    float r = (limit - x) / t85;
    while (beyond(r)) r = below(r);
    while (!beyond(r)) r = above(r);
    return r;
  };
  const float on_pick = first(kp, false);
  const float past_drop = first(kd, true);
  const struct {
    const char *name;
    float r;
    bool pick, reset;
  } cases[] = {
      {"beyond the pick line", on_pick, false, true},
      {"just inside the pick line", below(on_pick), true, true},
      {"beyond the drop-off line", past_drop, true, true},
      {"on the drop-off side", below(past_drop), true, false},
  };
  for (const auto &c : cases) {
    Zones z;
    z.probe({c.r, x});
    EXPECT_EQ(z.pick(1), c.pick) << c.name;
    EXPECT_EQ(z.count(1), count_after(c.pick, c.reset)) << c.name;
    EXPECT_EQ(z.pick(2), 1) << c.name;
    EXPECT_EQ(z.count(2), 4) << c.name;
  }
}

// Where pick and reset both hold the timer is cleared but the pick is
// stored, so the sector timers are gated in the next evaluation.
TEST(Quadrilateral, DropOffRegionClearsTheTimerAndStoresThePick) {
  Zones z;
  for (int n = 0; n < 12; ++n) z.relay.step(l1e_at(0.2f, 0.2f));
  ASSERT_EQ(z.relay.rec->zone_operate[2][0], 1);
  const int16_t sector_before = z.relay.rec->sector_1_count[2][3];
  z.at({-1.45f, 0.5f});
  EXPECT_EQ(z.relay.rec->zone_operate[2][0], 0);
  EXPECT_EQ(z.count(2), 0);
  EXPECT_EQ(z.pick(2), 1);
  z.at({-1.45f, 0.5f});
  EXPECT_EQ(z.relay.rec->sector_1_count[2][3], sector_before)
      << "a gated point above both lines keeps the full count";
}

TEST(Quadrilateral, NoCurrentCountdownResetsQuadrilateralsOnly) {
  Zones z;
  Varnel_instance &rec = *z.relay.rec;
  rec.zone_circle[3] = 1;
  rec.zone_settings[3][2] = 16.0f;  // radius_sq: holds the point
  rec.zone_settings[3][5] = 16.0f;
  for (int n = 0; n < 3; ++n) z.relay.step(l1e_at(0.2f, 0.2f));
  z.relay.step(Phasors{});
  EXPECT_EQ(rec.no_current_countdown, 5);
  for (int expected = 4; expected >= 0; --expected) {
    z.relay.step(l1e_at(0.2f, 0.2f));
    SCOPED_TRACE(testing::Message() << "countdown " << expected);
    EXPECT_EQ(rec.no_current_countdown, expected);
    EXPECT_EQ(z.pick(2), expected == 0);
    EXPECT_EQ(z.count(2), expected == 0 ? 1 : 0);
    EXPECT_EQ(z.pick(3), 1);
  }
}

TEST(Circle, PickAndDropOffCircles) {
  const edge_case cases[] = {
      {"inside", {2.0f, 2.5f}, true, false},
      {"inside, off axis", {2.9f, 2.0f}, true, false},
      {"on the pick circle", {2.0f, 3.0f}, false, false},
      {"just inside the pick circle", {2.0f, below(3.0f)}, true, false},
      {"between the circles", {2.0f, 3.05f}, false, false},
      {"outside the drop-off circle", {2.0f, 3.2f}, false, true},
      {"NaN point", {kNaN, kNaN}, false, false},
  };
  for (const auto &c : cases) {
    Zones z;
    float *s = z.relay.rec->zone_settings[3];
    z.relay.rec->zone_circle[3] = 1;
    s[0] = s[1] = s[3] = s[4] = 2.0f;  // both centres at (2, 2)
    s[2] = 1.0f;
    s[5] = 1.21f;
    for (int n = 0; n < 3; ++n) z.relay.step(l1e_at(2.0f, 2.0f));
    z.relay.step(exact_point(c.q.r, c.q.x));
    EXPECT_EQ(z.pick(3), c.pick) << c.name;
    EXPECT_EQ(z.count(3), count_after(c.pick, c.reset)) << c.name;
  }
}

TEST(Circle, ZeroRadiusNeverPicks) {
  Zones z;
  z.relay.rec->zone_circle[3] = 1;
  z.relay.rec->zone_settings[3][0] = 0.2f;  // centre on the point itself
  z.relay.rec->zone_settings[3][1] = 0.2f;
  for (int n = 0; n < 12; ++n) z.relay.step(l1e_at(0.2f, 0.2f));
  EXPECT_EQ(z.pick(3), 0);
  EXPECT_EQ(z.relay.rec->zone_operate[3][0], 0);
}

TEST(ZoneTimers, LimitFollowsLongTimingModeAndShortCountZone) {
  const struct {
    bool long_timing;
    int32_t mode;
    uint8_t short_count_zone;
    int zone0, zone1, zone2;  // step in which zone_operate sets
  } cases[] = {
      {false, 0, 0, 5, 10, 10}, {false, 0, 1, 10, 5, 10}, {false, 0, 2, 10, 10, 5},
      {false, 1, 0, 5, 5, 5},   {false, -1, 0, 5, 5, 5},  {false, 65536, 0, 5, 10, 10},
      {false, 2, 3, 10, 5, 5},  {true, 0, 0, 15, 20, 20}, {true, 2, 0, 15, 15, 15},
      {true, 0, 2, 20, 20, 15},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "long " << c.long_timing << " mode " << c.mode
                                    << " short zone " << int(c.short_count_zone));
    TestRelay relay(1.0, 1.0, 45.0, c.mode);
    Varnel_instance &rec = *relay.rec;
    // Zone 0 gets zone 1's characteristic so that it can pick at all.
    for (int e = 0; e < 16; ++e) rec.zone_settings[0][e] = rec.zone_settings[1][e];
    rec.zone0_extra_limit = rec.zone1_extra_limit;
    rec.zone0_extra_limit_drop = rec.zone1_extra_limit_drop;
    rec.short_count_zone = c.short_count_zone;
    relay.set_input(varnel_test::kLongTiming, c.long_timing);
    int set_in[3] = {0, 0, 0};
    for (int n = 1; n <= 25; ++n) {
      relay.step(l1e_at(0.2f, 0.2f));
      for (int z = 0; z < 3; ++z) {
        if (set_in[z] == 0 && rec.zone_operate[z][0]) set_in[z] = n;
      }
    }
    EXPECT_EQ(set_in[0], c.zone0);
    EXPECT_EQ(set_in[1], c.zone1);
    EXPECT_EQ(set_in[2], c.zone2);
  }
}

// Sector timers of zone 1 on L1E and of zone 2 on L1EB, with the creation
// slopes (both lines loop_im = 0).
struct sector_case {
  const char *name;
  std::vector<point> points;
  int16_t sector_1_count, sector_2_count;
};

TEST(SectorTimers, CreationLinesGateAndNaN) {
  const point up{0.2f, 0.2f}, down{0.2f, -0.2f}, axis{0.2f, 0.0f}, nan{kNaN, kNaN};
  const sector_case cases[] = {
      {"first evaluation is not gated", {up}, 0, 0},
      {"gated from the second on", {up, up}, 1, 0},
      {"above both lines counts the first kind", {up, up, up, up, up}, 4, 0},
      {"X = 0 resets the second kind and lets the first count down",
       {up, up, up, up, up, axis},
       3,
       0},
      {"below both lines resets the first kind, counts the second",
       {up, up, up, up, axis, down},
       0,
       1},
      {"second kind counts below the lines", {down, down, down, down}, 0, 3},
      {"NaN point: first kind counts down", {up, up, up, up, up, nan}, 3, 0},
      {"NaN point: second kind resets", {down, down, down, nan}, 0, 0},
      {"after a NaN the gate is gone for one evaluation", {up, up, up, up, up, nan, up}, 2, 0},
  };
  for (const auto &c : cases) {
    Zones z;
    for (const auto &q : c.points) z.relay.step(exact_point(q.r, q.x));
    const Varnel_instance &rec = *z.relay.rec;
    EXPECT_EQ(rec.sector_1_count[1][0], c.sector_1_count) << c.name;
    EXPECT_EQ(rec.sector_2_count[1][0], c.sector_2_count) << c.name;
    EXPECT_EQ(rec.sector_1_count[2][3], c.sector_1_count) << c.name;
    EXPECT_EQ(rec.sector_2_count[2][3], c.sector_2_count) << c.name;
  }
}

TEST(SectorTimers, SetAfterSevenOrSeventeenGatedEvaluations) {
  for (bool long_timing : {false, true}) {
    Zones z;
    z.relay.set_input(varnel_test::kLongTiming, long_timing);
    int set_in = 0;
    for (int n = 1; n <= 25 && set_in == 0; ++n) {
      z.relay.step(l1e_at(0.2f, 0.2f));
      if (z.relay.rec->sector_1[1][0]) set_in = n;
    }
    // One evaluation to gate, then the sector limit.
    EXPECT_EQ(set_in, long_timing ? 18 : 8);
  }
}

TEST(LoadArea, SetsInTheFifthEvaluationAndClearsAtOnceInTheResetBand) {
  const point wedge{1.5f, 0.1f}, between{1.1f, 0.1f}, band{1.0f, 0.1f}, steep{1.5f, 0.9f},
      other_side{-1.5f, -0.1f};
  const struct {
    const char *name;
    std::vector<point> points;
    uint8_t flag;
    int16_t count;
  } cases[] = {
      {"four in the wedge", {wedge, wedge, wedge, wedge}, 0, 4},
      {"five in the wedge", {wedge, wedge, wedge, wedge, wedge}, 1, 5},
      {"five on the other side",
       {other_side, other_side, other_side, other_side, other_side},
       1,
       5},
      {"between wedge and reset band: held", {wedge, wedge, wedge, wedge, wedge, between}, 1, 4},
      {"reset band", {wedge, wedge, wedge, wedge, wedge, band}, 0, 0},
      {"outside the reset wedge", {wedge, wedge, wedge, wedge, wedge, steep}, 0, 0},
  };
  for (const auto &c : cases) {
    Zones z;
    Varnel_instance &rec = *z.relay.rec;
    rec.load_slope = 0.5f;
    rec.load_re_upper = 1.2f;
    rec.load_re_lower = -1.2f;
    rec.load_slope_reset_factor = 1.1f;
    rec.load_re_reset_factor = 0.9f;
    for (const auto &q : c.points) z.relay.step(exact_point(q.r, q.x));
    EXPECT_EQ(rec.load_area_flag[0], c.flag) << c.name;
    EXPECT_EQ(rec.load_area_count[0], c.count) << c.name;
  }
}

TEST(ZoneResults, LoadBlockingSuppressesTheResultNotTheTimer) {
  Zones z;
  Varnel_instance &rec = *z.relay.rec;
  rec.load_slope = 0.5f;
  rec.load_re_upper = 1.2f;
  rec.load_re_lower = -1.2f;
  rec.load_slope_reset_factor = 1.1f;
  rec.load_re_reset_factor = 0.9f;
  rec.load_block_enable[5] = 1;
  for (int n = 0; n < 10; ++n) z.relay.step(l1e_at(1.5f, 0.1f));
  ASSERT_EQ(rec.load_area_flag[3], 1);
  EXPECT_EQ(rec.zone_operate[5][0], 1);
  EXPECT_EQ(rec.zone_result[5][0], 0);
  EXPECT_EQ(rec.zone_result[4][0], 1) << "zone 4 does not block on load";
  // Into the reset band, still inside zone 5: the result returns at once.
  z.relay.step(l1e_at(1.0f, 0.1f));
  EXPECT_EQ(rec.load_area_flag[3], 0);
  EXPECT_EQ(rec.zone_result[5][0], 1);
}

TEST(ZoneResults, EarthFaultGateActsOnEarthPositionsOnly) {
  // A phase-1-to-phase-2 fault: L12 sits at the origin and is selected,
  // the earth loops of phases 1 and 2 are well inside the zones.
  Phasors p = varnel_test::balanced(0.0, 1.0);
  p.current(0, 1.5, -20.0);  // unbalanced, for a zero-sequence current
  p.voltage(0, 0.5, 180.0);
  p.voltage(1, 0.5, 180.0);
  p.voltage(2, 1.2, 0.0);
  for (bool detector_on : {true, false}) {
    Zones z;
    Varnel_instance &rec = *z.relay.rec;
    if (!detector_on) rec.ef_i0_min = 100.0f;
    for (int n = 0; n < 10; ++n) z.relay.step(p);
    SCOPED_TRACE(detector_on ? "detector free" : "detector held off");
    ASSERT_EQ(rec.phase_loop_selected[0], 1);
    ASSERT_EQ(rec.earth_fault_detected, detector_on ? 1 : 0);
    EXPECT_EQ(rec.zone_operate[2][3], 1);
    EXPECT_EQ(rec.zone_result[2][3], 1);
    EXPECT_EQ(rec.zone_operate[5][0], 1);
    EXPECT_EQ(rec.zone_result[5][0], detector_on ? 1 : 0);
  }
}

}  // namespace
