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

// The model's earth loop point of phase 1: conj(V1) * I / |I| with
// I = I1 + k0 * I0, in double precision.
complex_d earth_loop_point(const fault_solution &r, complex_d k0) {
  const complex_d i0 = (r.i_relay[0] + r.i_relay[1] + r.i_relay[2]) / 3.0;
  const complex_d i = r.i_relay[0] + k0 * i0;
  return std::conj(r.v_relay[0]) * i / std::abs(i);
}

// Zone 1 reaches the loop point of a bolted phase-1 fault at 80 % of the
// line; the slope follows the line angle; earth compensation is the line's.
struct demo_settings {
  complex_d k0;
  double reach_x, reach_r, angle_deg;
};

demo_settings settings_for(const fault_system &s) {
  demo_settings d;
  d.k0 = (s.z0 - s.z1) / s.z1;
  fault_case f;
  f.type = fault_type::L1E;
  f.location = 0.8;
  const complex_d p = earth_loop_point(solve_fault(s, f), d.k0);
  d.reach_x = std::fabs(p.imag());
  d.reach_r = d.reach_x;
  d.angle_deg = std::arg(s.z1) * 180.0 / kPi;
  return d;
}

// A phase-1 earth fault on the demo line, with the zone 1 outputs expected:
// first trip step (-1: none) and the loops that operate.
struct relay_case {
  const char *what;
  double location;
  double load_angle;
  int first_trip;
  std::vector<int> outputs;  // result ports of zone 1: 6 = L1E ... 11 = L31
};

TEST(FaultRelay, ZoneOneTripsForEarthFaultInsideItsReachOnly) {
  const time_profile t{10, 20, 5};
  const relay_case cases[] = {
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
  for (const relay_case &c : cases) {
    SCOPED_TRACE(c.what);
    fault_system s;
    s.load_angle = c.load_angle;
    const demo_settings d = settings_for(s);
    varnel_test::TestRelay relay(d.reach_r, d.reach_x, d.angle_deg, 0);
    relay.rec->k0_a_re = static_cast<float>(d.k0.real());
    relay.rec->k0_a_im = static_cast<float>(d.k0.imag());
    relay.rec->k0_b_re = relay.rec->k0_a_re;
    relay.rec->k0_b_im = relay.rec->k0_a_im;
    relay.rec->ef_i0_min = 0.1f;
    relay.rec->ef_v0_min = 0.01f;
    relay.rec->ef_i0_ratio = 0.1f;

    fault_case f;
    f.type = fault_type::L1E;
    f.location = c.location;
    const std::vector<phasor_set> steps = generate(s, f, t);
    int first_trip = -1, trips = 0;
    std::vector<int> operated;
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
      ++trips;
      if (first_trip < 0) first_trip = static_cast<int>(n);
      for (int o = 6; o < 12; ++o)
        if (relay.output(o) && std::find(operated.begin(), operated.end(), o) == operated.end())
          operated.push_back(o);
    }
    EXPECT_EQ(first_trip, c.first_trip);
    // Operated until the breaker opened, then dropped at once.
    if (c.first_trip >= 0) {
      EXPECT_EQ(trips, t.prefault_steps + t.fault_steps - c.first_trip);
    }
    std::sort(operated.begin(), operated.end());
    EXPECT_EQ(operated, c.outputs);
  }
}

}  // namespace
}  // namespace varnel_host
