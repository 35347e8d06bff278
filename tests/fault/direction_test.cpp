// Which faults the directional zones release: generated forward and reverse
// faults fed to the built relay library in direction modes 0, 1 and 2, with
// both current references and two sets of sector lines.
//
// What decides, per loop and step:
// - the sector flags: sector_1 while the loop point lies above both sector
//   lines, sector_2 while it lies above neither, each confirmed over 7 steps
//   counted only while the zone picked the loop in the step before;
// - for a loop marked low-voltage, the sequence directional element instead:
//   seq_dir_1 when V1 leads I1 by less than 45 degrees (or lags it; V2 and I2
//   with the opposite sign once V1 has collapsed), seq_dir_2 otherwise;
// - the negative-sequence countdowns: mode 1 is held off for 2 steps after
//   I2 lagged V2 by 45 to 135 degrees, mode 2 after it led V2 by as much.
// With the currents positive from the bus into the line, an inductive
// forward fault puts the loop point at negative loop_im and makes I2 lead
// V2 (V2 = -Zs2 I2); a reverse fault does the opposite.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/fault/fault_generator.h"
#include "tests/host_fixture.h"

namespace varnel_host {
namespace {

// The sector lines and the factor on slope 2 for its reset line.
struct sectors {
  const char *name;
  float slope_1, slope_2, reset_factor;
};
// As created: both lines are the loop_re axis and the reset factor is 0.
constexpr sectors creation{"creation", 0.0f, 0.0f, 0.0f};
// Both lines just short of vertical: sector_1 is the half-plane right of the
// loop_im axis, from 88 degrees below the loop_re axis (slope -28.6) to 0.06
// degrees beyond the positive loop_im axis (slope -1000); sector_2 is its
// mirror through the origin. The reset lines are 1.05 times slope 1 and
// slope 2 itself.
constexpr sectors steep{"steep", -28.6f, -1000.0f, 1.0f};
// The same lines with the reset factor left at its creation value 0: the
// second reset line is then the loop_re axis, and sector_1 resets for every
// point below it.
constexpr sectors steep_unreset{"steep, reset factor 0", -28.6f, -1000.0f, 0.0f};

enum class voltage {
  normal,     // forward at 50 %, reverse 20 % behind
  close_in,   // 1 % either side, low-voltage check on
  unchecked,  // 1 % either side, low-voltage check off
  at_bus,     // bolted at bus S (location 0): no voltage at all
};

// The demo's relay: zone 1 at 1.05 times the bolted loop points at 80 % of
// the default line, earth compensation of the line, earth-fault detector on;
// zones 1 to 5 in one direction mode. The low-voltage check marks loops
// under 0.1 pu.
struct directional_relay {
  directional_relay(int mode, const sectors &s, bool low_voltage_check)
      : relay(0.55, 0.55, 80.91, mode) {
    Varnel_instance &r = *relay.rec;
    r.k0_a_re = r.k0_b_re = 2.195f;
    r.k0_a_im = r.k0_b_im = 0.031f;
    r.ef_i0_min = 0.1f;
    r.ef_v0_min = 0.01f;
    r.ef_i0_ratio = 0.1f;
    float *z = r.zone_settings[1];
    z[8] = z[9] = 0.802f;
    z[11] = z[12] = 0.763809562f;
    z[14] = 5.01265526f;
    z[15] = 4.77395773f;
    r.sector_slope_1 = s.slope_1;
    r.sector_slope_2 = s.slope_2;
    r.sector_2_reset_factor = s.reset_factor;
    r.low_voltage_check_enable = low_voltage_check ? 1 : 0;
    r.low_voltage_sq_threshold = 0.01f;
  }
  varnel_test::TestRelay relay;
};

constexpr time_profile profile{10, 30, 10};

// Zone positions of the loops a fault involves.
std::vector<int> faulted_positions(fault_type type) {
  switch (type) {
    case fault_type::L1E:
      return {0};
    case fault_type::L12:
      return {3};
    default:
      return {3, 4, 5};  // L123
  }
}

// Fault steps counted from 1 at inception; 0: never.
struct operated {
  int trip = 0;   // first step with a zone 1 output set
  int zone2 = 0;  // first step with a zone 2 output of a faulted loop set
  bool operator==(const operated &o) const { return trip == o.trip && zone2 == o.zone2; }
};

std::ostream &operator<<(std::ostream &out, const operated &o) {
  return out << "{trip " << o.trip << ", zone 2 " << o.zone2 << "}";
}

varnel_test::Phasors phasors_of(const phasor_set &p) {
  varnel_test::Phasors in;
  for (int k = 0; k < 3; ++k) {
    in.v_re[k] = p.v_re[k];
    in.v_im[k] = p.v_im[k];
    in.i_re[k] = p.i_re[k];
    in.i_im[k] = p.i_im[k];
  }
  return in;
}

// Steps the relay through the fault; every zone 1 output set must be on a
// faulted loop.
operated run(varnel_test::TestRelay &relay, fault_type type, const std::vector<phasor_set> &steps) {
  const std::vector<int> faulted = faulted_positions(type);
  const auto is_faulted = [&](int p) {
    return std::find(faulted.begin(), faulted.end(), p) != faulted.end();
  };
  operated out;
  for (size_t n = 0; n < steps.size(); ++n) {
    const int fault_step = static_cast<int>(n) - profile.prefault_steps + 1;
    if (relay.step(phasors_of(steps[n])) != 0 && out.trip == 0) out.trip = fault_step;
    for (int p = 0; p < VARNEL_POSITIONS; ++p) {
      EXPECT_FALSE(relay.output(VARNEL_POSITIONS + p) && !is_faulted(p))
          << "zone 1 position " << p << " in fault step " << fault_step;
      if (relay.output(2 * VARNEL_POSITIONS + p) && is_faulted(p) && out.zone2 == 0)
        out.zone2 = fault_step;
    }
  }
  return out;
}

operated run_fault(fault_type type, bool reverse, voltage v, current_reference ref, int mode,
                   const sectors &s, double load_angle = 10.0) {
  fault_system system;
  system.load_angle = load_angle;
  system.reference = ref;
  fault_case f;
  f.type = type;
  f.reverse = reverse;
  switch (v) {
    case voltage::normal:
      f.location = reverse ? 0.2 : 0.5;
      break;
    case voltage::close_in:
    case voltage::unchecked:
      f.location = 0.01;
      break;
    case voltage::at_bus:
      f.location = 0.0;
      break;
  }
  directional_relay relay(mode, s, v != voltage::unchecked);
  return run(relay.relay, type, generate(system, f, profile));
}

const char *voltage_name(voltage v) {
  switch (v) {
    case voltage::normal:
      return "normal";
    case voltage::close_in:
      return "1 %, check on";
    case voltage::unchecked:
      return "1 %, check off";
    default:
      return "at the bus";
  }
}

constexpr auto btl = current_reference::bus_to_line;
constexpr auto ltb = current_reference::line_to_bus;
constexpr fault_type L1E = fault_type::L1E, L12 = fault_type::L12, L123 = fault_type::L123;
constexpr voltage normal = voltage::normal, close_in = voltage::close_in,
                  unchecked = voltage::unchecked, at_bus = voltage::at_bus;

// Mode 0 always operates, zone timers at 10 steps; modes 1 and 2 count their
// zone timers to 5, so a release by a sector flag comes with the flag in the
// 8th step (7 gated steps after the zone's first pick) and a release by the
// sequence element in the 5th.
constexpr operated m0{10, 10}, sector{8, 8}, sequence{5, 5}, none{0, 0};

struct direction_case {
  fault_type type;
  voltage volts;
  current_reference reference;
  const sectors *lines;
  operated forward[3], reverse[3];  // modes 0, 1, 2
};

TEST(Direction, DirectionalZonesReleaseFaultsByReferenceSectorsAndCountdowns) {
  const direction_case cases[] = {
      // Lines as created, currents from the bus into the line. sector_1 is
      // the upper half-plane (reverse), sector_2 the lower (forward), but
      // the countdowns hold mode 2 for every forward and mode 1 for every
      // reverse unbalanced fault: only three-phase faults are released, by
      // mode 2 forward and mode 1 reverse.
      {L1E, normal, btl, &creation, {m0, none, none}, {m0, none, none}},
      {L12, normal, btl, &creation, {m0, none, none}, {m0, none, none}},
      {L123, normal, btl, &creation, {m0, none, sector}, {m0, sector, none}},
      // Close in, the sequence element decides for the low-voltage loops:
      // seq_dir_2 forward, seq_dir_1 reverse; the countdowns still hold the
      // unbalanced faults.
      {L1E, close_in, btl, &creation, {m0, none, none}, {m0, none, none}},
      {L12, close_in, btl, &creation, {m0, none, none}, {m0, none, none}},
      {L123, close_in, btl, &creation, {m0, none, sequence}, {m0, sequence, none}},
      {L123, unchecked, btl, &creation, {m0, none, sector}, {m0, sector, none}},
      // No voltage: the loop point is the origin (no sector) and the
      // sequence element has no V1 to compare (not valid).
      {L1E, at_bus, btl, &creation, {m0, none, none}, {m0, none, none}},
      {L123, at_bus, btl, &creation, {m0, none, none}, {m0, none, none}},

      // The same with the currents from the line into the bus: every point
      // and every sequence angle turns by 180 degrees, and the modes swap.
      {L1E, normal, ltb, &creation, {m0, none, none}, {m0, none, none}},
      {L12, normal, ltb, &creation, {m0, none, none}, {m0, none, none}},
      {L123, normal, ltb, &creation, {m0, sector, none}, {m0, none, sector}},
      {L1E, close_in, ltb, &creation, {m0, none, none}, {m0, none, none}},
      {L123, close_in, ltb, &creation, {m0, sequence, none}, {m0, none, sequence}},
      {L123, at_bus, ltb, &creation, {m0, none, none}, {m0, none, none}},

      // Steep lines, bus to line: sector_1 now holds the forward points, and
      // mode 1 is forward-directional for every fault type at normal voltage
      // (the lag countdown also holds it for reverse unbalanced faults).
      {L1E, normal, btl, &steep, {m0, sector, none}, {m0, none, none}},
      {L12, normal, btl, &steep, {m0, sector, none}, {m0, none, none}},
      {L123, normal, btl, &steep, {m0, sector, none}, {m0, none, none}},
      // Close in with the low-voltage check, mode 1 takes seq_dir_1, which
      // points backwards in this reference: forward faults are not released,
      // and a reverse three-phase fault is.
      {L1E, close_in, btl, &steep, {m0, none, none}, {m0, none, none}},
      {L12, close_in, btl, &steep, {m0, none, none}, {m0, none, none}},
      {L123, close_in, btl, &steep, {m0, none, sequence}, {m0, sequence, none}},
      // Without the check the sectors judge the 1 % loops as they judge the
      // others, and mode 1 stays forward. Mode 2 releases reverse faults:
      // 1 % behind the relay the load turns the point less, into sector_2.
      {L1E, unchecked, btl, &steep, {m0, sector, none}, {m0, none, sector}},
      {L12, unchecked, btl, &steep, {m0, sector, none}, {m0, none, sector}},
      {L123, unchecked, btl, &steep, {m0, sector, none}, {m0, none, sector}},
      {L1E, at_bus, btl, &steep, {m0, none, none}, {m0, none, none}},
      {L12, at_bus, btl, &steep, {m0, none, none}, {m0, none, none}},
      {L123, at_bus, btl, &steep, {m0, none, none}, {m0, none, none}},

      // Steep lines, line to bus: the mirror, mode 2 forward.
      {L1E, normal, ltb, &steep, {m0, none, sector}, {m0, none, none}},
      {L12, normal, ltb, &steep, {m0, none, sector}, {m0, none, none}},
      {L123, normal, ltb, &steep, {m0, none, sector}, {m0, none, none}},
      {L1E, close_in, ltb, &steep, {m0, none, none}, {m0, none, none}},
      {L123, close_in, ltb, &steep, {m0, sequence, none}, {m0, none, sequence}},
      {L1E, unchecked, ltb, &steep, {m0, none, sector}, {m0, sector, none}},
      {L123, unchecked, ltb, &steep, {m0, none, sector}, {m0, sector, none}},
      {L123, at_bus, ltb, &steep, {m0, none, none}, {m0, none, none}},

      // Steep lines with the reset factor left at 0: sector_1 resets below
      // the loop_re axis, where every forward point lies, so nothing is
      // released by the sectors in either reference.
      {L1E, normal, btl, &steep_unreset, {m0, none, none}, {m0, none, none}},
      {L123, normal, btl, &steep_unreset, {m0, none, none}, {m0, none, none}},
      {L123, unchecked, btl, &steep_unreset, {m0, none, none}, {m0, none, none}},
      {L123, normal, ltb, &steep_unreset, {m0, none, none}, {m0, none, none}},
      {L123, close_in, ltb, &steep_unreset, {m0, sequence, none}, {m0, none, sequence}},
  };
  for (const direction_case &c : cases) {
    for (int mode = 0; mode < 3; ++mode) {
      for (bool reverse : {false, true}) {
        SCOPED_TRACE(std::string(fault_type_name(c.type)) +
                     (reverse ? " reverse, " : " forward, ") + voltage_name(c.volts) +
                     (c.reference == btl ? ", bus to line, " : ", line to bus, ") + c.lines->name +
                     " lines, mode " + std::to_string(mode));
        const operated want = reverse ? c.reverse[mode] : c.forward[mode];
        EXPECT_EQ(run_fault(c.type, reverse, c.volts, c.reference, mode, *c.lines), want);
      }
    }
  }
}

// The sector lines pass through the origin, so sector_1 always holds the
// positive loop_im axis: with the currents from the bus into the line, that
// is a purely inductive reverse fault. Export load turns a reverse fault's
// point towards it (about 100 degrees without load, 91 at 10 degrees of
// export, 82 at 20), and no lines can keep a reverse three-phase fault out
// under heavy export; unbalanced ones are still held by the lag countdown.
TEST(Direction, ExportTurnsAReverseThreePhaseFaultIntoTheForwardSector) {
  struct load_case {
    double load_angle;
    fault_type type;
    operated mode_1;
  };
  const load_case cases[] = {
      {0.0, L123, none},    {10.0, L123, none}, {20.0, L123, sector},
      {30.0, L123, sector}, {20.0, L12, none},  {30.0, L1E, none},
  };
  for (const load_case &c : cases) {
    SCOPED_TRACE(std::string(fault_type_name(c.type)) + " at " + std::to_string(c.load_angle));
    EXPECT_EQ(run_fault(c.type, true, normal, btl, 1, steep, c.load_angle), c.mode_1);
  }
}

// The countdowns belong to the library, not to a relay: a reverse fault seen
// by one relay holds mode 1 of the relay stepped right after it. A countdown
// loaded with 2 reads 1 after that relay's step and 0 after the next, so a
// relay two places later, or before it, is free.
TEST(Direction, AReverseFaultOnOneRelayHoldsModeOneOfTheNextRelayStepped) {
  struct order_case {
    const char *what;
    std::vector<bool> reverse;  // the relays in stepping order
    std::vector<operated> want;
  };
  const order_case cases[] = {
      {"forward alone", {false}, {sector}},
      {"forward after reverse", {true, false}, {none, none}},
      {"forward two after reverse", {true, false, false}, {none, none, sector}},
      {"forward before reverse, then a third", {false, true, false}, {sector, none, none}},
  };
  fault_system system;
  system.load_angle = 10.0;
  for (const order_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<directional_relay>> relays;
    std::vector<std::vector<phasor_set>> inputs;
    for (bool reverse : c.reverse) {
      relays.push_back(std::make_unique<directional_relay>(1, steep, false));
      fault_case f;
      f.type = reverse ? L12 : L1E;
      f.location = reverse ? 0.2 : 0.5;
      f.reverse = reverse;
      inputs.push_back(generate(system, f, profile));
    }
    std::vector<operated> got(relays.size());
    for (size_t n = 0; n < inputs[0].size(); ++n) {
      for (size_t k = 0; k < relays.size(); ++k) {
        const int fault_step = static_cast<int>(n) - profile.prefault_steps + 1;
        if (relays[k]->relay.step(phasors_of(inputs[k][n])) != 0 && got[k].trip == 0)
          got[k].trip = fault_step;
        if (relays[k]->relay.output(2 * VARNEL_POSITIONS) && got[k].zone2 == 0)
          got[k].zone2 = fault_step;
      }
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace varnel_host
