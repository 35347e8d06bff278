// Generated faults fed to the built relay library: a relay set from its own
// line trips in zone 1 for a fault inside the reach and not beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "host/fault/fault_generator.h"
#include "tests/host_fixture.h"

namespace varnel_host {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The model's loop point conj(V) * I / |I| in double precision: an earth
// loop of phase a (I = Ia + k0 * I0) or the phase loop a to a + 1.
complex_d loop_point(const fault_solution &r, complex_d k0, bool earth, int a) {
  const int b = (a + 1) % 3;
  const complex_d i0 = (r.i_relay[0] + r.i_relay[1] + r.i_relay[2]) / 3.0;
  const complex_d v = earth ? r.v_relay[a] : r.v_relay[a] - r.v_relay[b];
  const complex_d i = earth ? r.i_relay[a] + k0 * i0 : r.i_relay[a] - r.i_relay[b];
  return std::conj(v) * i / std::abs(i);
}

// Zone 1 of each half operates up to the loop point of a bolted fault at
// 80 % of the line (L1E for the earth half, L12 for the phase half). A point
// between the drop-off and the pick boundary meets both and resets, so the
// operating reach is the drop-off reach: the setting is 1.05 times the
// point. The slope follows the line angle; earth compensation is the line's.
struct demo_settings {
  complex_d k0;
  double earth_reach, phase_reach, angle_deg;
};

demo_settings settings_for(const fault_system &s) {
  demo_settings d;
  d.k0 = (s.z0 - s.z1) / s.z1;
  fault_case f;
  f.location = 0.8;
  f.type = fault_type::L1E;
  d.earth_reach = 1.05 * std::fabs(loop_point(solve_fault(s, f), d.k0, true, 0).imag());
  f.type = fault_type::L12;
  d.phase_reach = 1.05 * std::fabs(loop_point(solve_fault(s, f), d.k0, false, 0).imag());
  d.angle_deg = std::arg(s.z1) * 180.0 / kPi;
  return d;
}

// A relay in direction mode 0 with the settings above; both reaches of each
// half are equal.
struct demo_relay {
  explicit demo_relay(const demo_settings &d)
      : relay(d.earth_reach, d.earth_reach, d.angle_deg, 0) {
    Varnel_instance &r = *relay.rec;
    r.k0_a_re = r.k0_b_re = static_cast<float>(d.k0.real());
    r.k0_a_im = r.k0_b_im = static_cast<float>(d.k0.imag());
    r.ef_i0_min = 0.1f;
    r.ef_v0_min = 0.01f;
    r.ef_i0_ratio = 0.1f;
    // The phase half of zone 1 with its derived entries, as creation
    // derives them.
    float *z = r.zone_settings[1];
    z[8] = z[9] = static_cast<float>(d.phase_reach);
    z[11] = z[8] / r.drop_off_ratio;
    z[12] = z[9] / r.drop_off_ratio;
    z[14] = z[9] * r.tan_angle;
    z[15] = z[12] * r.tan_angle;
  }
  varnel_test::TestRelay relay;
};

struct trip_record {
  int first_trip = -1;  // step index, -1: none
  int trips = 0;
  std::vector<int> operated;  // zone 1 result ports that were ever set, 6 = L1E ... 11 = L31
};

trip_record run(varnel_test::TestRelay &relay, const std::vector<phasor_set> &steps) {
  trip_record out;
  for (size_t n = 0; n < steps.size(); ++n) {
    const phasor_set &p = steps[n];
    varnel_test::Phasors in;
    for (int k = 0; k < 3; ++k) {
      in.v_re[k] = p.v_re[k];
      in.v_im[k] = p.v_im[k];
      in.i_re[k] = p.i_re[k];
      in.i_im[k] = p.i_im[k];
    }
    if (relay.step(in) == 0) continue;
    ++out.trips;
    if (out.first_trip < 0) out.first_trip = static_cast<int>(n);
    for (int o = 6; o < 12; ++o)
      if (relay.output(o) &&
          std::find(out.operated.begin(), out.operated.end(), o) == out.operated.end())
        out.operated.push_back(o);
  }
  std::sort(out.operated.begin(), out.operated.end());
  return out;
}

// A phase-1 earth fault on the demo line, with the zone 1 outputs expected.
struct earth_case {
  const char *what;
  double location;
  double load_angle;
  int first_trip;
  std::vector<int> outputs;
};

TEST(FaultRelay, ZoneOneTripsForEarthFaultInsideItsReachOnly) {
  const time_profile t{10, 20, 5};
  const earth_case cases[] = {
      // Zone 1 in direction mode 0 operates in the 10th step of the fault.
      {"inside, loaded", 0.5, 10.0, t.prefault_steps + 9, {6}},
      // Without load no current flows before the fault: the no-current
      // countdown holds every zone for four more steps; and the healthy
      // loop L23 carries exactly no current, so it reads 0, the smallest
      // loop value, which phase selection releases and zone 1 contains.
      {"inside, no load", 0.5, 0.0, t.prefault_steps + 13, {6, 10}},
      {"beyond the reach", 0.9, 10.0, -1, {}},
      {"beyond the remote bus", 1.5, 10.0, -1, {}},
  };
  for (const earth_case &c : cases) {
    SCOPED_TRACE(c.what);
    fault_system s;
    s.load_angle = c.load_angle;
    demo_relay demo(settings_for(s));
    fault_case f;
    f.type = fault_type::L1E;
    f.location = c.location;
    const trip_record r = run(demo.relay, generate(s, f, t));
    EXPECT_EQ(r.first_trip, c.first_trip);
    // Operated until the breaker opened, then dropped at once.
    if (c.first_trip >= 0) {
      EXPECT_EQ(r.trips, t.prefault_steps + t.fault_steps - c.first_trip);
    }
    EXPECT_EQ(r.operated, c.outputs);
  }
}

// Bolted faults of every type along a loaded line: zone 1 operates in the
// 10th fault step up to 70 %, on faulted loops only, and not at 90 %, except
// for two phases to earth: their earth loops see a smaller loop voltage than
// a single-phase fault at the same distance (the plane measures voltage, not
// impedance), so an earth reach set for L1E at 80 % reaches beyond 90 %.
TEST(FaultRelay, ZoneOneCoversEveryFaultTypeUpToItsReach) {
  struct type_case {
    fault_type type;
    std::vector<int> faulted;  // zone 1 ports of the loops that see the fault
    std::vector<int> always;   // of those, the ones that always operate
    bool overreaches;          // still operates at 90 %
  };
  // Phase selection releases a phase loop only while it stays within 1.5
  // times the smallest earth loop voltage: not the phase loop of a
  // two-phase-to-earth fault beyond close-in, and only one loop of a
  // three-phase fault.
  const type_case cases[] = {
      {fault_type::L1E, {6}, {6}, false},           {fault_type::L2E, {7}, {7}, false},
      {fault_type::L3E, {8}, {8}, false},           {fault_type::L12, {9}, {9}, false},
      {fault_type::L23, {10}, {10}, false},         {fault_type::L31, {11}, {11}, false},
      {fault_type::L12E, {6, 7, 9}, {6, 7}, true},  {fault_type::L23E, {7, 8, 10}, {7, 8}, true},
      {fault_type::L31E, {6, 8, 11}, {6, 8}, true}, {fault_type::L123, {9, 10, 11}, {}, false},
  };
  const time_profile t{10, 20, 5};
  fault_system s;
  s.load_angle = 10.0;
  const demo_settings d = settings_for(s);
  for (const type_case &c : cases) {
    for (double location : {0.1, 0.4, 0.7, 0.9}) {
      SCOPED_TRACE(std::string(fault_type_name(c.type)) + " at " + std::to_string(location));
      demo_relay demo(d);
      fault_case f;
      f.type = c.type;
      f.location = location;
      const trip_record r = run(demo.relay, generate(s, f, t));
      if (location > 0.8 && !c.overreaches) {
        EXPECT_EQ(r.first_trip, -1);
        continue;
      }
      EXPECT_EQ(r.first_trip, t.prefault_steps + 9);
      EXPECT_FALSE(r.operated.empty());
      for (int o : r.operated)
        EXPECT_NE(std::find(c.faulted.begin(), c.faulted.end(), o), c.faulted.end()) << o;
      for (int o : c.always)
        EXPECT_NE(std::find(r.operated.begin(), r.operated.end(), o), r.operated.end()) << o;
    }
  }
}

}  // namespace
}  // namespace varnel_host
