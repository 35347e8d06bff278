// The fault generator against circuit laws and hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fault/fault_generator.h"

namespace varnel_host {
namespace {

const complex_d kA{-0.5, 0.8660254037844386};  // 1 at 120 degrees
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Relative closeness of two complex values.
::testing::AssertionResult close(complex_d got, complex_d want, double tol = 1e-9) {
  if (std::abs(got - want) <= tol * std::max(1.0, std::abs(want)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got << ", want " << want << ", off by " << std::abs(got - want);
}

complex_d line_z1(const fault_system &s) {
  return s.z1 * s.length;
}

// Systems that differ in source strengths, homogeneity and load.
std::vector<fault_system> varied_systems() {
  std::vector<fault_system> out;
  fault_system s;
  out.push_back(s);  // defaults, no load
  s.zs1 = {0.002, 0.03};
  s.zs0 = {0.004, 0.05};
  s.zr1 = {0.05, 0.4};
  s.zr0 = {0.1, 0.9};
  s.load_angle = 20.0;  // strong S exporting
  out.push_back(s);
  s = fault_system{};
  s.zs1 = {0.08, 0.6};  // weak S importing, unequal EMFs
  s.zs0 = {0.01, 1.2};
  s.load_angle = -15.0;
  s.es = 1.05;
  s.er = 0.97;
  out.push_back(s);
  return out;
}

// A measuring loop: phase a to earth, or phase a to phase b (0-based).
struct loop {
  bool earth;
  int a, b;
};

// V / I of a loop at the relay, earth loops compensated with the textbook
// K = (z0 - z1) / (3 z1) on I1 + I2 + I3.
complex_d apparent(const fault_system &s, const fault_solution &r, const loop &l) {
  if (!l.earth) return (r.v_relay[l.a] - r.v_relay[l.b]) / (r.i_relay[l.a] - r.i_relay[l.b]);
  const complex_d k = (s.z0 - s.z1) / (3.0 * s.z1);
  const complex_d sum = r.i_relay[0] + r.i_relay[1] + r.i_relay[2];
  return r.v_relay[l.a] / (r.i_relay[l.a] + k * sum);
}

struct type_loops {
  fault_type type;
  std::vector<loop> loops;  // the loops that see the fault
};

const std::vector<type_loops> &faulted_loops() {
  static const std::vector<type_loops> table = {
      {fault_type::L1E, {{true, 0, 0}}},
      {fault_type::L2E, {{true, 1, 1}}},
      {fault_type::L3E, {{true, 2, 2}}},
      {fault_type::L12, {{false, 0, 1}}},
      {fault_type::L23, {{false, 1, 2}}},
      {fault_type::L31, {{false, 2, 0}}},
      {fault_type::L12E, {{true, 0, 0}, {true, 1, 1}, {false, 0, 1}}},
      {fault_type::L23E, {{true, 1, 1}, {true, 2, 2}, {false, 1, 2}}},
      {fault_type::L31E, {{true, 2, 2}, {true, 0, 0}, {false, 2, 0}}},
      {fault_type::L123,
       {{true, 0, 0}, {true, 1, 1}, {true, 2, 2}, {false, 0, 1}, {false, 1, 2}, {false, 2, 0}}},
  };
  return table;
}

// A bolted fault leaves zero volts at the fault point, so every loop that
// sees it measures the line impedance to the fault, whatever the sources and
// the load.
TEST(FaultGenerator, BoltedFaultLoopsMeasureLineImpedanceToFault) {
  for (const fault_system &s : varied_systems()) {
    for (const type_loops &t : faulted_loops()) {
      for (double d : {0.1, 0.5, 0.9, 1.0}) {
        fault_case f;
        f.type = t.type;
        f.location = d;
        const fault_solution r = solve_fault(s, f);
        for (const loop &l : t.loops) {
          SCOPED_TRACE(std::string(fault_type_name(t.type)) + " at " + std::to_string(d) +
                       ", load angle " + std::to_string(s.load_angle) + ", loop " +
                       std::to_string(l.a) + (l.earth ? "E" : std::to_string(l.b)));
          EXPECT_TRUE(close(apparent(s, r, l), d * line_z1(s)));
        }
      }
    }
  }
}

TEST(FaultGenerator, BoltedThreePhaseFaultAtBusLeavesNoVoltage) {
  fault_system s;
  s.load_angle = 10.0;
  fault_case f;
  f.type = fault_type::L123;
  for (bool reverse : {false, true}) {
    f.location = 0.0;
    f.reverse = reverse;
    const fault_solution r = solve_fault(s, f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LT(std::abs(r.v_relay[k]), 1e-12) << "reverse " << reverse << " phase " << k + 1;
      EXPECT_GT(std::abs(r.i_relay[k]), 0.5);
    }
  }
}

// What each fault connects, checked at the fault point in phase quantities:
// phases outside the fault carry no fault current; each faulted phase reaches
// a common point through its resistance; that point is earthed through
// r_earth or, for a fault clear of earth, takes no net current.
struct connection_case {
  fault_type type;
  std::vector<int> phases;
  bool earth;
  double phase_r_share;  // of r_fault, per faulted phase
};

TEST(FaultGenerator, FaultPointMeetsTheFaultConnection) {
  const std::vector<connection_case> cases = {
      {fault_type::L1E, {0}, true, 1.0},     {fault_type::L2E, {1}, true, 1.0},
      {fault_type::L3E, {2}, true, 1.0},     {fault_type::L12, {0, 1}, false, 0.5},
      {fault_type::L23, {1, 2}, false, 0.5}, {fault_type::L31, {2, 0}, false, 0.5},
      {fault_type::L12E, {0, 1}, true, 1.0}, {fault_type::L23E, {1, 2}, true, 1.0},
      {fault_type::L31E, {2, 0}, true, 1.0}, {fault_type::L123, {0, 1, 2}, true, 1.0},
  };
  struct place {
    double location;
    bool reverse;
  };
  fault_system s;
  s.load_angle = 15.0;
  for (const connection_case &c : cases) {
    for (place p : {place{0.4, false}, place{1.3, false}, place{0.2, true}}) {
      SCOPED_TRACE(std::string(fault_type_name(c.type)) + " at " + std::to_string(p.location) +
                   (p.reverse ? " reverse" : ""));
      fault_case f;
      f.type = c.type;
      f.location = p.location;
      f.reverse = p.reverse;
      f.r_fault = 0.03;
      f.r_earth = 0.05;
      const fault_solution r = solve_fault(s, f);
      complex_d into_fault = 0.0;
      for (int k : c.phases) into_fault += r.i_fault[k];
      const complex_d star = c.earth ? f.r_earth * into_fault : 0.0;
      if (!c.earth) {
        EXPECT_TRUE(close(into_fault, 0.0));
      }
      const int first = c.phases[0];
      const double rp = c.phase_r_share * f.r_fault;
      for (int k = 0; k < 3; ++k) {
        const bool faulted = std::find(c.phases.begin(), c.phases.end(), k) != c.phases.end();
        if (!faulted) {
          EXPECT_TRUE(close(r.i_fault[k], 0.0)) << "phase " << k + 1;
          continue;
        }
        EXPECT_GT(std::abs(r.i_fault[k]), 0.5) << "phase " << k + 1;
        if (c.earth) {
          EXPECT_TRUE(close(r.v_fault[k], rp * r.i_fault[k] + star)) << "phase " << k + 1;
        } else {
          // The common point floats: equal for both phases.
          EXPECT_TRUE(
              close(r.v_fault[k] - rp * r.i_fault[k], r.v_fault[first] - rp * r.i_fault[first]));
        }
      }
    }
  }
}

// Between the relay and the fault point the voltage falls by the drop of the
// line sections in between, z1 (I + K (I1 + I2 + I3)) per phase, for any
// fault and load. Sections off the protected line carry only fault current.
TEST(FaultGenerator, LineSectionsObeyKirchhoff) {
  struct place {
    double location;
    bool reverse;
  };
  for (const fault_system &s : varied_systems()) {
    const complex_d zl = line_z1(s);
    const complex_d k = (s.z0 - s.z1) / (3.0 * s.z1);
    for (const type_loops &t : faulted_loops()) {
      for (place p :
           {place{0.35, false}, place{1.0, false}, place{1.4, false}, place{0.25, true}}) {
        SCOPED_TRACE(std::string(fault_type_name(t.type)) + " at " + std::to_string(p.location) +
                     (p.reverse ? " reverse" : "") + ", load " + std::to_string(s.load_angle));
        fault_case f;
        f.type = t.type;
        f.location = p.location;
        f.reverse = p.reverse;
        f.r_fault = 0.04;
        f.r_earth = 0.01;
        const fault_solution r = solve_fault(s, f);
        const complex_d i_sum = r.i_relay[0] + r.i_relay[1] + r.i_relay[2];
        const complex_d f_sum = r.i_fault[0] + r.i_fault[1] + r.i_fault[2];
        for (int ph = 0; ph < 3; ++ph) {
          const complex_d line_drop = zl * (r.i_relay[ph] + k * i_sum);
          const complex_d stub_drop = zl * (r.i_fault[ph] + k * f_sum);
          complex_d v = r.v_relay[ph];
          if (p.reverse) {
            v -= p.location * stub_drop;
          } else if (p.location > 1) {
            v -= line_drop + (p.location - 1) * stub_drop;
          } else {
            v -= p.location * line_drop;
          }
          EXPECT_TRUE(close(v, r.v_fault[ph])) << "phase " << ph + 1;
        }
      }
    }
  }
}

TEST(FaultGenerator, PhaseOneEarthFaultHasEqualSequenceCurrents) {
  fault_system s;
  s.load_angle = 25.0;
  fault_case f;
  f.type = fault_type::L1E;
  f.location = 0.7;
  f.r_fault = 0.02;
  const fault_solution r = solve_fault(s, f);
  EXPECT_TRUE(close(r.i_fault_seq[1], r.i_fault_seq[0]));
  EXPECT_TRUE(close(r.i_fault_seq[2], r.i_fault_seq[0]));
  EXPECT_TRUE(close(r.i_fault[0], 3.0 * r.i_fault_seq[0]));
}

// The system is symmetric, so a fault on other phases is the same fault
// turned by 120 degrees: phase k + n of the turned fault is phase k of the
// base fault times a^-n.
TEST(FaultGenerator, FaultsOnOtherPhasesAreRotatedCopies) {
  struct rotated {
    fault_type base, turned;
    int n;
  };
  const rotated cases[] = {
      {fault_type::L1E, fault_type::L2E, 1},   {fault_type::L1E, fault_type::L3E, 2},
      {fault_type::L23, fault_type::L31, 1},   {fault_type::L23, fault_type::L12, 2},
      {fault_type::L23E, fault_type::L31E, 1}, {fault_type::L23E, fault_type::L12E, 2},
  };
  fault_system s = varied_systems()[1];  // with load
  for (const rotated &c : cases) {
    SCOPED_TRACE(std::string(fault_type_name(c.turned)));
    fault_case f;
    f.location = 0.6;
    f.r_fault = 0.01;
    f.r_earth = 0.02;
    f.type = c.base;
    const fault_solution base = solve_fault(s, f);
    f.type = c.turned;
    const fault_solution turned = solve_fault(s, f);
    const complex_d turn = c.n == 1 ? std::conj(kA) : kA;  // a^-n
    for (int k = 0; k < 3; ++k) {
      const int m = (k + c.n) % 3;
      EXPECT_TRUE(close(turned.v_relay[m], turn * base.v_relay[k])) << "phase " << m + 1;
      EXPECT_TRUE(close(turned.i_relay[m], turn * base.i_relay[k])) << "phase " << m + 1;
    }
  }
}

// With equal positive and negative sequence impedances a phase-to-phase
// fault changes nothing in the third phase: it keeps its load.
TEST(FaultGenerator, PhaseOutsidePhaseToPhaseFaultKeepsItsLoad) {
  const std::pair<fault_type, int> cases[] = {
      {fault_type::L23, 0}, {fault_type::L31, 1}, {fault_type::L12, 2}};
  fault_system s = varied_systems()[1];
  const phasor_set pre = prefault_phasors(s);
  for (auto [type, healthy] : cases) {
    fault_case f;
    f.type = type;
    f.location = 0.3;
    f.r_fault = 0.01;
    const phasor_set p = fault_phasors(s, f);
    EXPECT_NEAR(p.v_re[healthy], pre.v_re[healthy], 1e-6) << fault_type_name(type);
    EXPECT_NEAR(p.v_im[healthy], pre.v_im[healthy], 1e-6) << fault_type_name(type);
    EXPECT_NEAR(p.i_re[healthy], pre.i_re[healthy], 1e-6) << fault_type_name(type);
    EXPECT_NEAR(p.i_im[healthy], pre.i_im[healthy], 1e-6) << fault_type_name(type);
    EXPECT_GT(std::hypot(p.i_re[(healthy + 1) % 3], p.i_im[(healthy + 1) % 3]), 1.0);
  }
}

// A bolted three-phase fault off the protected line, no load, worked by hand:
// behind the relay only the line's share of the fault current flows, towards
// the bus; beyond the remote bus source R adds its infeed.
TEST(FaultGenerator, FaultsOffTheLineSeeInfeedAndDirection) {
  struct off_line {
    double location;
    bool reverse;
  };
  const fault_system s;
  const complex_d zl = line_z1(s);
  const complex_d loop_sum = s.zs1 + zl + s.zr1;
  for (off_line c : {off_line{0.0, true}, off_line{0.3, true}, off_line{1.2, false},
                     off_line{1.5, false}, off_line{-0.3, false}}) {
    SCOPED_TRACE(std::to_string(c.location) + (c.reverse ? " reverse" : ""));
    fault_case f;
    f.type = fault_type::L123;
    f.location = c.location;
    f.reverse = c.reverse;
    const fault_solution r = solve_fault(s, f);
    const bool behind = c.reverse || c.location < 0;
    const double e = behind ? std::fabs(c.location) : c.location - 1.0;
    const complex_d want = behind ? -e * zl * loop_sum / s.zs1 : zl + e * zl * loop_sum / s.zr1;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(close(r.v_relay[k] / r.i_relay[k], want));
  }
}

// The same earth fault just behind and just in front of the relay: the line
// current turns round, the measured loop moves to the third quadrant.
TEST(FaultGenerator, ReverseFaultReversesTheCurrent) {
  for (fault_type type : {fault_type::L1E, fault_type::L31, fault_type::L23E}) {
    const fault_system s;
    fault_case f;
    f.type = type;
    f.location = 0.2;
    const fault_solution fwd = solve_fault(s, f);
    f.reverse = true;
    const fault_solution rev = solve_fault(s, f);
    for (const type_loops &t : faulted_loops()) {
      if (t.type != type) continue;
      for (const loop &l : t.loops) {
        const complex_d zf = apparent(s, fwd, l), zr = apparent(s, rev, l);
        EXPECT_GT(zf.real(), 0) << fault_type_name(type);
        EXPECT_GT(zf.imag(), 0) << fault_type_name(type);
        EXPECT_LT(zr.real(), 0) << fault_type_name(type);
        EXPECT_LT(zr.imag(), 0) << fault_type_name(type);
      }
    }
  }
}

// In a homogeneous unloaded system the fault current is in phase with the
// relay's loop current, so fault resistance adds resistance only, enlarged
// by the remote infeed.
TEST(FaultGenerator, FaultResistanceMovesTheLoopToTheRight) {
  fault_system s;
  s.zs1 = {0.01, 0.1};
  s.zs0 = {0.02, 0.2};
  s.zr1 = {0.02, 0.2};
  s.zr0 = {0.03, 0.3};
  s.z1 = {0.0003, 0.003};
  s.z0 = {0.001, 0.01};
  struct resistive {
    fault_type type;
    loop l;
    double share;  // r_fault per unit of loop resistance at least
  };
  for (resistive c : {resistive{fault_type::L1E, {true, 0, 0}, 1.0},
                      resistive{fault_type::L23, {false, 1, 2}, 0.5}}) {
    const complex_d line = 0.6 * line_z1(s);
    double last = line.real();
    for (double rf : {0.01, 0.03, 0.1}) {
      SCOPED_TRACE(std::string(fault_type_name(c.type)) + " r_fault " + std::to_string(rf));
      fault_case f;
      f.type = c.type;
      f.location = 0.6;
      f.r_fault = rf;
      const complex_d z = apparent(s, solve_fault(s, f), c.l);
      EXPECT_NEAR(z.imag(), line.imag(), 1e-12);
      EXPECT_GT(z.real() - line.real(), c.share * rf);
      EXPECT_GT(z.real(), last);
      last = z.real();
    }
  }
}

// Load through fault resistance tilts the measured reactance: the exporting
// end sees it smaller (overreach), the importing end larger.
TEST(FaultGenerator, LoadTiltsTheResistiveFaultReactance) {
  fault_case f;
  f.type = fault_type::L1E;
  f.location = 0.6;
  f.r_fault = 0.05;
  for (double angle : {-20.0, 20.0}) {
    fault_system s;
    s.load_angle = angle;
    const complex_d z = apparent(s, solve_fault(s, f), {true, 0, 0});
    const double x = 0.6 * line_z1(s).imag();
    if (angle > 0)
      EXPECT_LT(z.imag(), x - 0.005);
    else
      EXPECT_GT(z.imag(), x + 0.005);
  }
}

TEST(FaultGenerator, PrefaultLoadFlowFollowsTheEmfs) {
  struct load {
    double es, er, angle;
  };
  for (load c : {load{1.0, 1.0, 0.0}, load{1.0, 1.0, 30.0}, load{1.05, 0.95, -12.0}}) {
    SCOPED_TRACE(std::to_string(c.angle));
    fault_system s;
    s.es = c.es;
    s.er = c.er;
    s.load_angle = c.angle;
    const complex_d i = (c.es - std::polar(c.er, -c.angle * kDeg)) / (s.zs1 + line_z1(s) + s.zr1);
    const complex_d v = c.es - s.zs1 * i;
    const phasor_set p = prefault_phasors(s);
    complex_d turn = 1.0;
    for (int k = 0; k < 3; ++k, turn *= std::conj(kA)) {
      EXPECT_TRUE(close({p.v_re[k], p.v_im[k]}, turn * v, 1e-6)) << "phase " << k + 1;
      EXPECT_TRUE(close({p.i_re[k], p.i_im[k]}, turn * i, 1e-6)) << "phase " << k + 1;
      // Export from S for a positive angle.
      const double power = p.v_re[k] * p.i_re[k] + p.v_im[k] * p.i_im[k];
      if (c.angle > 0) {
        EXPECT_GT(power, 0.1);
      } else if (c.angle < 0) {
        EXPECT_LT(power, -0.1);
      }
    }
  }
}

TEST(FaultGenerator, TimeProfileEndsWithTheBreakerOpen) {
  fault_system s;
  s.es = 1.02;
  s.load_angle = 10.0;
  const fault_case f;
  const std::vector<phasor_set> steps = generate(s, f, {3, 4, 2});
  ASSERT_EQ(steps.size(), 9u);
  const phasor_set pre = prefault_phasors(s), fault = fault_phasors(s, f);
  for (size_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    const phasor_set &want = n < 3 ? pre : fault;
    for (int k = 0; k < 3; ++k) {
      if (n < 7) {
        EXPECT_EQ(steps[n].i_re[k], want.i_re[k]);
        EXPECT_EQ(steps[n].v_im[k], want.v_im[k]);
        continue;
      }
      const complex_d es = std::polar(1.02, -120.0 * k * kDeg);
      EXPECT_EQ(steps[n].i_re[k], 0.0f);
      EXPECT_EQ(steps[n].i_im[k], 0.0f);
      EXPECT_NEAR(steps[n].v_re[k], es.real(), 1e-6);
      EXPECT_NEAR(steps[n].v_im[k], es.imag(), 1e-6);
    }
  }
  EXPECT_NE(pre.i_re[0], fault.i_re[0]);
  EXPECT_THROW(generate(s, f, {1, -1, 1}), std::invalid_argument);
  EXPECT_THROW(generate(s, f, {INT_MAX, INT_MAX, INT_MAX}), std::invalid_argument);
  EXPECT_EQ(generate(s, f, {999'000, 990, 10}).size(), 1'000'000u);
  EXPECT_THROW(generate(s, f, {999'000, 990, 11}), std::invalid_argument);
}

// After a fault behind the relay its own breaker stays closed; what the relay
// sees depends on how the network clears the fault. Left fed by source S
// after the line opens, a bolted L1E leaves 0 pu on the faulted phase at bus
// S when it sits at the bus and 0.59 pu a line length away.
TEST(FaultGenerator, ReverseFaultIsClearedAsTheOptionSays) {
  fault_system s;
  s.load_angle = 10.0;
  s.er = 0.98;
  const fault_case forward{fault_type::L12, 0.6};
  for (reverse_clearing option :
       {reverse_clearing::behind, reverse_clearing::none, reverse_clearing::source}) {
    s.clearing = option;
    SCOPED_TRACE(static_cast<int>(option));
    // A forward fault: the line breaker at S opens, whatever the option.
    const phasor_set open = post_fault_phasors(s), after_forward = post_fault_phasors(s, forward);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(after_forward.v_re[k], open.v_re[k]);
      EXPECT_EQ(after_forward.v_im[k], open.v_im[k]);
    }
    for (double d : {0.0, 0.3, 1.0}) {
      const fault_case reverse{fault_type::L1E, d, 0.01, 0.0, true};
      const phasor_set got = post_fault_phasors(s, reverse);
      const std::vector<phasor_set> steps = generate(s, reverse, {1, 1, 1});
      EXPECT_EQ(steps[2].v_re[0], got.v_re[0]);
      EXPECT_EQ(steps[2].i_im[1], got.i_im[1]);
      complex_d want_v[3], want_i[3] = {0.0, 0.0, 0.0};
      if (option == reverse_clearing::behind) {
        // The network without the fault: the load flow again.
        const phasor_set pre = prefault_phasors(s);
        for (int k = 0; k < 3; ++k) {
          want_v[k] = {pre.v_re[k], pre.v_im[k]};
          want_i[k] = {pre.i_re[k], pre.i_im[k]};
        }
      } else if (option == reverse_clearing::none) {
        // Source S alone drives the fault loop behind the bus.
        const complex_d i0 = s.es / (2.0 * (s.zs1 + d * line_z1(s)) + s.zs0 + d * s.z0 * s.length +
                                     3.0 * reverse.r_fault);
        want_v[0] = s.es - (2.0 * s.zs1 + s.zs0) * i0;
        want_v[1] = s.es * kA * kA - (s.zs0 - s.zs1) * i0;
        want_v[2] = s.es * kA - (s.zs0 - s.zs1) * i0;
      } else {
        const complex_d er = std::polar(s.er, -s.load_angle * kDeg);
        want_v[0] = er, want_v[1] = er * kA * kA, want_v[2] = er * kA;
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(close({got.v_re[k], got.v_im[k]}, want_v[k], 1e-6)) << d << " v" << k + 1;
        EXPECT_TRUE(close({got.i_re[k], got.i_im[k]}, want_i[k], 1e-6)) << d << " i" << k + 1;
      }
    }
  }
  s.clearing = reverse_clearing::none;
  const auto faulted_phase = [&](double d) {
    const phasor_set p = post_fault_phasors(s, {fault_type::L1E, d, 0, 0, true});
    return std::abs(complex_d(p.v_re[0], p.v_im[0]));
  };
  EXPECT_NEAR(faulted_phase(0.0), 0.0, 1e-7);
  EXPECT_NEAR(faulted_phase(1.0), 0.592, 5e-4);
}

// An evolving fault: each fault step takes the segment that started last,
// "none" is the load flow of the network without the fault, and the
// clearing follows the last segment with a fault.
TEST(FaultGenerator, SegmentsFollowOneAnother) {
  fault_system s;
  s.load_angle = 10.0;
  s.clearing = reverse_clearing::none;
  const fault_case l1e{fault_type::L1E, 0.7}, l12e{fault_type::L12E, 0.7, 0.01, 0.1},
      behind{fault_type::L23, 0.2, 0.0, 0.0, true};
  const std::vector<fault_segment> segments = {{0, l1e}, {2, l12e}, {4, {}}, {5, behind}};
  const std::vector<phasor_set> steps = generate(s, segments, {3, 7, 2});
  ASSERT_EQ(steps.size(), 12u);
  const phasor_set pre = prefault_phasors(s);
  const phasor_set want[12] = {pre,
                               pre,
                               pre,
                               fault_phasors(s, l1e),
                               fault_phasors(s, l1e),
                               fault_phasors(s, l12e),
                               fault_phasors(s, l12e),
                               pre,
                               fault_phasors(s, behind),
                               fault_phasors(s, behind),
                               post_fault_phasors(s, behind),
                               post_fault_phasors(s, behind)};
  for (size_t n = 0; n < steps.size(); ++n)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(steps[n].v_re[k], want[n].v_re[k]) << n;
      EXPECT_EQ(steps[n].v_im[k], want[n].v_im[k]) << n;
      EXPECT_EQ(steps[n].i_re[k], want[n].i_re[k]) << n;
      EXPECT_EQ(steps[n].i_im[k], want[n].i_im[k]) << n;
    }
  // One segment is the plain fault; a fault gone out for good ends with the
  // line breaker open.
  const std::vector<phasor_set> one = generate(s, {{0, l12e}}, {2, 3, 2}),
                                plain = generate(s, l12e, {2, 3, 2});
  for (size_t n = 0; n < one.size(); ++n) EXPECT_EQ(one[n].i_re[0], plain[n].i_re[0]) << n;
  EXPECT_EQ(generate(s, {{0, {}}}, {1, 1, 1})[2].v_re[0], post_fault_phasors(s).v_re[0]);
  for (const std::vector<fault_segment> &bad : std::vector<std::vector<fault_segment>>{
           {}, {{1, l1e}}, {{0, l1e}, {3, l12e}, {3, l1e}}, {{0, l1e}, {7, l12e}}})
    EXPECT_THROW(generate(s, bad, {3, 7, 2}), std::invalid_argument) << bad.size();
}

TEST(FaultGenerator, LineToBusReferenceNegatesEveryCurrent) {
  fault_system s;
  s.load_angle = 12.0;
  fault_case f;
  f.type = fault_type::L31E;
  f.location = 0.45;
  f.r_fault = 0.02;
  const std::vector<phasor_set> into_line = generate(s, f, {1, 1, 1});
  s.reference = current_reference::line_to_bus;
  const std::vector<phasor_set> into_bus = generate(s, f, {1, 1, 1});
  for (size_t n = 0; n < into_line.size(); ++n) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(into_bus[n].v_re[k], into_line[n].v_re[k]);
      EXPECT_EQ(into_bus[n].v_im[k], into_line[n].v_im[k]);
      EXPECT_EQ(into_bus[n].i_re[k], -into_line[n].i_re[k]);
      EXPECT_EQ(into_bus[n].i_im[k], -into_line[n].i_im[k]);
    }
  }
}

TEST(FaultGenerator, RejectsImpossibleCases) {
  struct bad {
    const char *what;
    fault_system s;
    fault_case f;
    bool domain;  // no finite solution rather than a bad argument
  };
  std::vector<bad> cases;
  auto add = [&](const char *what, auto change, bool domain = false) {
    bad b{what, fault_system{}, fault_case{}, domain};
    change(b.s, b.f);
    cases.push_back(b);
  };
  add("negative r_fault", [](fault_system &, fault_case &f) { f.r_fault = -0.01; });
  add("negative r_earth", [](fault_system &, fault_case &f) { f.r_earth = -1; });
  add("nan location", [](fault_system &, fault_case &f) { f.location = std::nan(""); });
  add("zero length", [](fault_system &s, fault_case &) { s.length = 0; });
  add("infinite source", [](fault_system &s, fault_case &) { s.zs1 = {INFINITY, 0}; });
  add(
      "bolted fault on an ideal source",
      [](fault_system &s, fault_case &f) {
        s.zs1 = s.zs0 = 0.0;
        f.type = fault_type::L123;
        f.location = 0.0;
      },
      true);
  for (const bad &b : cases) {
    if (b.domain)
      EXPECT_THROW(solve_fault(b.s, b.f), std::domain_error) << b.what;
    else
      EXPECT_THROW(solve_fault(b.s, b.f), std::invalid_argument) << b.what;
  }
}

TEST(FaultGenerator, ParsesFaultTypeNamesInAnyCase) {
  const fault_type all[] = {fault_type::L1E,  fault_type::L2E, fault_type::L3E,  fault_type::L12,
                            fault_type::L23,  fault_type::L31, fault_type::L12E, fault_type::L23E,
                            fault_type::L31E, fault_type::L123};
  for (fault_type t : all) {
    std::string name(fault_type_name(t));
    EXPECT_EQ(parse_fault_type(name), t);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_fault_type(name), t) << name;
  }
  for (const char *bad : {"", "L4E", "L1", "L1EE", "L21", "L123E", "E1L"})
    EXPECT_FALSE(parse_fault_type(bad).has_value()) << bad;
}

}  // namespace
}  // namespace varnel_host
