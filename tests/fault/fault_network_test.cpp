// The exact time-domain solution of the fault network: its steady state
// against the phasor generator, and its transients against a plain
// trapezoidal simulation of the same circuit at 1 MHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "host/fault/fault_network.h"
#include "host/fault/fault_waveform.h"

namespace varnel_host {
namespace {

constexpr double kPi = 3.14159265358979323846;

complex_d as_complex(float re, float im) {
  return {re, im};
}

// The RMS phasor of one period from sample `first`, against exp(-j w t).
complex_d period_phasor(const std::vector<double> &x, const std::vector<double> &t,
                        std::size_t first, std::size_t count, double w) {
  complex_d sum = 0;
  for (std::size_t n = first; n < first + count; ++n) sum += x[n] * std::polar(1.0, -w * t[n]);
  return sum * (std::sqrt(2.0) / static_cast<double>(count));
}

struct steady_case {
  const char *what;
  fault_system system;
  std::vector<fault_segment> segments;
};

fault_case make(fault_type type, double location, double r_fault = 0, double r_earth = 0,
                bool reverse = false) {
  fault_case f;
  f.type = type;
  f.location = location;
  f.r_fault = r_fault;
  f.r_earth = r_earth;
  f.reverse = reverse;
  return f;
}

// Systems of different X/R in every branch, so that the natural modes
// differ, and loads in both directions.
std::vector<steady_case> steady_cases() {
  fault_system loaded;
  loaded.load_angle = 15;
  fault_system weak;
  weak.zs1 = {0.3, 2.5};  // weak source, low X/R at S
  weak.zs0 = {0.6, 4.0};
  weak.load_angle = -8;
  weak.es = 1.04;
  fault_system none = loaded;
  none.clearing = reverse_clearing::none;
  fault_system source = loaded;
  source.clearing = reverse_clearing::source;
  return {
      {"L1E mid-line", loaded, {{0, make(fault_type::L1E, 0.5)}}},
      {"L23 close-in, weak source", weak, {{0, make(fault_type::L23, 0.05, 0.01)}}},
      {"L31E through resistances", loaded, {{0, make(fault_type::L31E, 0.7, 0.05, 0.2)}}},
      {"L123 at bus S", loaded, {{0, make(fault_type::L123, 0.0)}}},
      {"L12E at bus R", weak, {{0, make(fault_type::L12E, 1.0, 0.0, 0.1)}}},
      {"L2E beyond R", loaded, {{0, make(fault_type::L2E, 1.3, 0.02)}}},
      {"L12 behind, cleared behind", loaded, {{0, make(fault_type::L12, 0.2, 0, 0, true)}}},
      {"L1E behind, not cleared", none, {{0, make(fault_type::L1E, 0.3, 0.01, 0, true)}}},
      {"L3E behind, source S off", source, {{0, make(fault_type::L3E, 0.1, 0, 0, true)}}},
      {"L1E becoming L12E, moving",
       loaded,
       {{0, make(fault_type::L1E, 0.7)}, {1500, make(fault_type::L12E, 0.3, 0.01)}}},
      {"arc out and restriking",
       weak,
       {{0, make(fault_type::L2E, 0.4, 0.02)}, {1500, {}}, {3000, make(fault_type::L2E, 0.4)}}},
  };
}

// Once the natural modes have died away (the last 10 periods of each part, a
// second or more after its start),
// every period's fundamental is the phasor solution to float precision: the
// generator's float phasors differ from it by their rounding only. Before
// the fault the network starts in its steady state, so there every period
// counts.
TEST(FaultNetwork, EveryPeriodsFundamentalIsThePhasorSolution) {
  const waveform_settings settings{50.0, 2000.0, 37.0, 0.001};
  const std::size_t period = 40;  // samples
  const double w = 2 * kPi * 50;
  for (const steady_case &c : steady_cases()) {
    SCOPED_TRACE(c.what);
    const time_profile profile{200, 4500, 1500};
    const fault_waveforms wf = generate_waveforms(c.system, c.segments, profile, settings);
    const std::vector<phasor_set> sets = generate(c.system, c.segments, profile);
    ASSERT_EQ(wf.times.size(), 6200u * 2);
    // The record's phase reference: the first period of the phase-1 voltage.
    const complex_d rotation = period_phasor(wf.v[0], wf.times, 0, period, w) /
                               as_complex(sets[0].v_re[0], sets[0].v_im[0]);
    ASSERT_NEAR(std::abs(rotation), 1.0, 1e-7);
    // Each part by its first and one-past-last step.
    std::vector<std::pair<int, int>> parts = {{0, 200}};
    for (std::size_t k = 0; k < c.segments.size(); ++k) {
      const int end = k + 1 < c.segments.size() ? c.segments[k + 1].start_step : 4500;
      parts.push_back({200 + c.segments[k].start_step, 200 + end});
    }
    parts.push_back({4700, 6200});
    for (std::size_t part = 0; part < parts.size(); ++part) {
      const auto [first, end] = parts[part];
      const phasor_set &want = sets[static_cast<std::size_t>(first)];
      double v_scale = 0, i_scale = 0;
      for (int k = 0; k < 3; ++k) {
        v_scale = std::max(v_scale, std::abs(as_complex(want.v_re[k], want.v_im[k])));
        i_scale = std::max(i_scale, std::abs(as_complex(want.i_re[k], want.i_im[k])));
      }
      const std::size_t from = part == 0 ? 0 : static_cast<std::size_t>(end) * 2 - 10 * period;
      for (std::size_t n = from; n + period <= static_cast<std::size_t>(end) * 2; n += period) {
        for (int k = 0; k < 3; ++k) {
          const complex_d v = period_phasor(wf.v[k], wf.times, n, period, w) / rotation;
          const complex_d i = period_phasor(wf.i[k], wf.times, n, period, w) / rotation;
          // One float rounding of the larger phasor, and the double
          // solution's own rounding besides.
          EXPECT_LE(std::abs(v - as_complex(want.v_re[k], want.v_im[k])),
                    1.5e-7 * std::max(v_scale, 0.1))
              << "part " << part << " period at sample " << n << " v" << k + 1;
          EXPECT_LE(std::abs(i - as_complex(want.i_re[k], want.i_im[k])),
                    1.5e-7 * std::max(i_scale, 0.1))
              << "part " << part << " period at sample " << n << " i" << k + 1;
        }
      }
    }
  }
}

// --- a plain trapezoidal simulation of the same circuit ---------------------

using dense = std::vector<std::vector<double>>;

dense zeros(int r, int c) {
  return dense(static_cast<std::size_t>(r), std::vector<double>(static_cast<std::size_t>(c), 0.0));
}

std::vector<double> product(const dense &m, const std::vector<double> &x) {
  std::vector<double> y(m.size(), 0.0);
  for (std::size_t r = 0; r < m.size(); ++r)
    for (std::size_t c = 0; c < x.size(); ++c) y[r] += m[r][c] * x[c];
  return y;
}

// Inverse by Gauss-Jordan; T is double or complex.
template <class T>
std::vector<std::vector<T>> invert(std::vector<std::vector<T>> a) {
  const std::size_t n = a.size();
  std::vector<std::vector<T>> inv(n, std::vector<T>(n, T(0)));
  for (std::size_t k = 0; k < n; ++k) inv[k][k] = T(1);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    std::swap(inv[c], inv[p]);
    const T d = a[c][c];
    for (std::size_t k = 0; k < n; ++k) a[c][k] /= d, inv[c][k] /= d;
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const T f = a[r][c];
      for (std::size_t k = 0; k < n; ++k) a[r][k] -= f * a[c][k], inv[r][k] -= f * inv[c][k];
    }
  }
  return inv;
}

// The circuit's matrices: L i' = e - A' v - R i, A i = G v.
struct mna {
  int n, m;
  dense l, r, a, g;
  std::vector<int> emf;  // per current
  std::vector<int> key;
};

mna matrices(const rl_circuit &c) {
  mna x;
  x.n = 3 * static_cast<int>(c.branches.size());
  x.m = c.nodes;
  x.l = zeros(x.n, x.n), x.r = zeros(x.n, x.n), x.a = zeros(x.m, x.n), x.g = zeros(x.m, x.m);
  for (std::size_t b = 0; b < c.branches.size(); ++b) {
    const rl_branch &br = c.branches[b];
    for (std::size_t p = 0; p < 3; ++p) {
      const std::size_t j = 3 * b + p;
      for (std::size_t q = 0; q < 3; ++q) {
        x.l[j][3 * b + q] = br.l[p][q];
        x.r[j][3 * b + q] = br.r[p][q];
      }
      if (br.to[p] >= 0) x.a[static_cast<std::size_t>(br.to[p])][j] += 1;
      if (br.from[p] >= 0) x.a[static_cast<std::size_t>(br.from[p])][j] -= 1;
      x.emf.push_back(br.emf);
      x.key.push_back(br.key * 3 + static_cast<int>(p));
    }
  }
  for (const resistor &res : c.resistors) {
    const double y = 1 / res.r;
    const auto ai = static_cast<std::size_t>(res.a), bi = static_cast<std::size_t>(res.b);
    if (res.a >= 0) x.g[ai][ai] += y;
    if (res.b >= 0) x.g[bi][bi] += y;
    if (res.a >= 0 && res.b >= 0) x.g[ai][bi] -= y, x.g[bi][ai] -= y;
  }
  return x;
}

struct trapezoidal_run {
  std::array<std::vector<double>, 3> v, i;
};

// Trapezoidal steps of h; after each switching two backward-Euler steps of
// h / 2, as electromagnetic-transient programs start, so that a current the
// switching forces to jump leaves no numerical ringing. Samples every
// `every` steps.
trapezoidal_run trapezoidal(const fault_system &s, const std::vector<network_interval> &intervals,
                            double h, long total_steps, long every) {
  const std::vector<rl_circuit> circuits = build_circuits(s, intervals, 50.0);
  const auto emfs = source_emfs(s);
  const double w = 2 * kPi * 50;
  const auto emf_at = [&](const mna &x, double t) {
    std::vector<double> e(static_cast<std::size_t>(x.n), 0.0);
    for (std::size_t j = 0; j < e.size(); ++j)
      if (x.emf[j] >= 0)
        e[j] = std::sqrt(2.0) *
               std::real(emfs[static_cast<std::size_t>(x.emf[j])][j % 3] * std::polar(1.0, w * t));
    return e;
  };
  trapezoidal_run out;
  std::vector<double> i, v;
  std::map<int, double> carried;
  long step = 0;
  for (std::size_t k = 0; k < intervals.size(); ++k) {
    const mna x = matrices(circuits[k]);
    const rl_circuit &c = circuits[k];
    const std::size_t n = static_cast<std::size_t>(x.n), m = static_cast<std::size_t>(x.m);
    const long end =
        k + 1 < intervals.size() ? std::lround(intervals[k + 1].start / h) : total_steps;
    if (k == 0) {
      // The steady state by complex nodal analysis.
      using cx = std::complex<double>;
      std::vector<std::vector<cx>> sys(n + m, std::vector<cx>(n + m, 0.0));
      std::vector<cx> rhs(n + m, 0.0);
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t q = 0; q < n; ++q) sys[r][q] = cx(x.r[r][q], w * x.l[r][q]);
        for (std::size_t q = 0; q < m; ++q) sys[r][n + q] = x.a[q][r];
        if (x.emf[r] >= 0) rhs[r] = emfs[static_cast<std::size_t>(x.emf[r])][r % 3];
      }
      for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t q = 0; q < n; ++q) sys[n + r][q] = x.a[r][q];
        for (std::size_t q = 0; q < m; ++q) sys[n + r][n + q] = -x.g[r][q];
      }
      const auto inv = invert(sys);
      i.assign(n, 0.0), v.assign(m, 0.0);
      for (std::size_t r = 0; r < n + m; ++r) {
        cx sum = 0;
        for (std::size_t q = 0; q < n + m; ++q) sum += inv[r][q] * rhs[q];
        (r < n ? i[r] : v[r - n]) = std::sqrt(2.0) * sum.real();
      }
    } else {
      i.assign(n, 0.0);
      for (std::size_t j = 0; j < n; ++j) {
        const auto it = carried.find(x.key[j]);
        if (it != carried.end()) i[j] = it->second;
      }
      v.assign(m, 0.0);
    }
    // One step of length dt: theta 1 is backward Euler, 1/2 trapezoidal.
    const auto stepper = [&](double dt, double theta) {
      dense lhs = zeros(x.n, x.n), hist = zeros(x.n, x.n);
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t q = 0; q < n; ++q) {
          lhs[r][q] = x.l[r][q] + theta * dt * x.r[r][q];
          hist[r][q] = x.l[r][q] - (1 - theta) * dt * x.r[r][q];
        }
      const dense kinv = invert(lhs);
      dense nodal = x.g;  // G + theta dt A K A'
      for (std::size_t r = 0; r < m; ++r)
        for (std::size_t q = 0; q < m; ++q)
          for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = 0; b < n; ++b)
              nodal[r][q] += theta * dt * x.a[r][a] * kinv[a][b] * x.a[q][b];
      return std::make_tuple(kinv, hist, m > 0 ? invert(nodal) : dense{});
    };
    const auto advance = [&](const auto &ops, double dt, double theta, double t) {
      const auto &[kinv, hist, nodal_inv] = ops;
      const std::vector<double> e0 = emf_at(x, t), e1 = emf_at(x, t + dt);
      std::vector<double> rhs = product(hist, i);
      for (std::size_t j = 0; j < n; ++j) {
        double av = 0;
        for (std::size_t q = 0; q < m; ++q) av += x.a[q][j] * v[q];
        rhs[j] += dt * (theta * e1[j] + (1 - theta) * (e0[j] - av));
      }
      const std::vector<double> a0 = product(kinv, rhs);
      std::vector<double> inflow(m, 0.0);
      for (std::size_t q = 0; q < m; ++q)
        for (std::size_t j = 0; j < n; ++j) inflow[q] += x.a[q][j] * a0[j];
      v = product(nodal_inv, inflow);
      std::vector<double> av(n, 0.0);
      for (std::size_t j = 0; j < n; ++j)
        for (std::size_t q = 0; q < m; ++q) av[j] += x.a[q][j] * v[q];
      const std::vector<double> kav = product(kinv, av);
      for (std::size_t j = 0; j < n; ++j) i[j] = a0[j] - theta * dt * kav[j];
    };
    const auto record = [&]() {
      for (std::size_t p = 0; p < 3; ++p) {
        const int node = c.bus_s[p];
        out.v[p].push_back(node < 0 ? 0.0 : v[static_cast<std::size_t>(node)]);
        double current = 0;
        for (const auto &[branch, sign] : c.relay)
          current += sign * i[3 * static_cast<std::size_t>(branch) + p];
        out.i[p].push_back(current);
      }
    };
    const auto trap = stepper(h, 0.5);
    const auto euler = stepper(h / 2, 1.0);
    if (k > 0 && step < end) {
      // The sample on the switching instant is not compared; it keeps the
      // samples in step.
      if (step % every == 0)
        for (auto &q : {&out.v, &out.i})
          for (auto &phase : *q) phase.push_back(0.0);
      advance(euler, h / 2, 1.0, static_cast<double>(step) * h);
      advance(euler, h / 2, 1.0, (static_cast<double>(step) + 0.5) * h);
      ++step;
    }
    for (; step < end; ++step) {
      if (step % every == 0) record();
      advance(trap, h, 0.5, static_cast<double>(step) * h);
    }
    for (std::size_t j = 0; j < n; ++j) carried[x.key[j]] = i[j];
  }
  return out;
}

struct transient_case {
  const char *what;
  fault_system system;
  std::vector<network_interval> intervals;
};

// The exact solution at every 50th microsecond against the trapezoidal one,
// to 1e-4 of the peak, through inceptions, evolving faults, a fault moving,
// an arc going out and restriking, and the clearings.
TEST(FaultNetwork, MatchesTrapezoidalSimulationAtOneMegahertz) {
  fault_system weak;
  weak.zs1 = {0.3, 2.5};  // weak source of low X/R: a slow and a fast mode
  weak.zs0 = {0.6, 4.0};
  weak.load_angle = 10;
  fault_system loaded;
  loaded.load_angle = 20;
  fault_system none = loaded;
  none.clearing = reverse_clearing::none;
  using st = network_state;
  const std::vector<transient_case> cases = {
      {"close-in L1E, weak source, line opens",
       weak,
       {{0, st::healthy, {}},
        {0.01, st::faulted, make(fault_type::L1E, 0.05)},
        {0.05, st::line_open, {}}}},
      {"L1E into L12E at 70 %, then moving to 30 %",
       loaded,
       {{0, st::healthy, {}},
        {0.004, st::faulted, make(fault_type::L1E, 0.7, 0.01)},
        {0.021, st::faulted, make(fault_type::L12E, 0.7, 0.01, 0.05)},
        {0.033, st::faulted, make(fault_type::L12E, 0.3, 0.01, 0.05)}}},
      {"L23 arc going out and restriking",
       loaded,
       {{0, st::healthy, {}},
        {0.007, st::faulted, make(fault_type::L23, 0.4, 0.02)},
        {0.019, st::healthy, {}},
        {0.031, st::faulted, make(fault_type::L23, 0.4, 0.02)}}},
      {"L123 beyond R",
       loaded,
       {{0, st::healthy, {}}, {0.009, st::faulted, make(fault_type::L123, 1.2, 0.01)}}},
      {"reverse L31E, cleared behind",
       loaded,
       {{0, st::healthy, {}},
        {0.006, st::faulted, make(fault_type::L31E, 0.2, 0, 0.1, true)},
        {0.03, st::healthy, {}}}},
      {"reverse L2E left fed by S",
       none,
       {{0, st::healthy, {}},
        {0.006, st::faulted, make(fault_type::L2E, 0.2, 0.01, 0, true)},
        {0.03, st::isolated, make(fault_type::L2E, 0.2, 0.01, 0, true)}}},
  };
  const double h = 1e-6, end = 0.06;
  const long total = std::lround(end / h), every = 50;
  std::vector<double> times;
  for (long s = 0; s <= total; s += every) times.push_back(static_cast<double>(s) * h);
  for (const transient_case &c : cases) {
    SCOPED_TRACE(c.what);
    const network_samples exact = solve_network(c.system, c.intervals, times, 50.0, 0.0);
    const trapezoidal_run trap = trapezoidal(c.system, c.intervals, h, total + 1, every);
    ASSERT_EQ(trap.v[0].size(), times.size());
    double v_peak = 0, i_peak = 0, v_off = 0, i_off = 0;
    for (std::size_t p = 0; p < 3; ++p)
      for (std::size_t n = 0; n < times.size(); ++n) {
        // A sample on a switching instant is the state just after it, which
        // the simulation reaches a step later.
        const bool at_switching = std::any_of(
            c.intervals.begin() + 1, c.intervals.end(),
            [&](const network_interval &iv) { return std::fabs(iv.start - times[n]) < 1e-9; });
        v_peak = std::max(v_peak, std::fabs(exact.v[p][n]));
        i_peak = std::max(i_peak, std::fabs(exact.i[p][n]));
        if (at_switching) continue;
        v_off = std::max(v_off, std::fabs(exact.v[p][n] - trap.v[p][n]));
        i_off = std::max(i_off, std::fabs(exact.i[p][n] - trap.i[p][n]));
      }
    EXPECT_LE(v_off, 1e-4 * v_peak) << "voltage peak " << v_peak;
    EXPECT_LE(i_off, 1e-4 * i_peak) << "current peak " << i_peak;
  }
}

}  // namespace
}  // namespace varnel_host
