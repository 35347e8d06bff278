/*
 * Computes the instantaneous bus S voltages and relay currents of a network that goes through
 * faults and breaker operations, by solving one linear circuit of coupled coils and resistors per
 * interval. build_circuits lays out the nodes and branches, state_space_of reduces each circuit to
 * differential equations in its independent currents, and solve_network adds a decaying transient
 * to the sinusoidal steady state. Branch keys keep their meaning from one interval to the next,
 * which is how the currents before a switching become the start of the circuit after it. Intervals
 * and sample times must both be in ascending order.
 */
#include "host/fault/fault_network.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace varnel_host {
namespace {

// Dense real matrices, row-major; the circuits have at most a few dozen
// states.
struct matrix {
  int rows = 0, cols = 0;
  // Entry (r, c) is a[r * cols + c]. The operators below take their loop bounds from the operands,
  // so shapes must match; zero rows or columns are allowed and occur when a circuit has no
  // floating nodes.
  std::vector<double> a;
  matrix() = default;
  matrix(int r, int c) : rows(r), cols(c), a(static_cast<std::size_t>(r) * c, 0.0) {}
  double &operator()(int r, int c) { return a[static_cast<std::size_t>(r) * cols + c]; }
  double operator()(int r, int c) const { return a[static_cast<std::size_t>(r) * cols + c]; }
};

matrix identity(int n) {
  matrix m(n, n);
  for (int k = 0; k < n; ++k) m(k, k) = 1.0;
  return m;
}

matrix operator*(const matrix &x, const matrix &y) {
  matrix p(x.rows, y.cols);
  for (int r = 0; r < x.rows; ++r)
    for (int k = 0; k < x.cols; ++k) {
      const double v = x(r, k);
      if (v == 0.0) continue;
      for (int c = 0; c < y.cols; ++c) p(r, c) += v * y(k, c);
    }
  return p;
}

matrix operator+(matrix x, const matrix &y) {
  for (std::size_t k = 0; k < x.a.size(); ++k) x.a[k] += y.a[k];
  return x;
}

matrix operator-(matrix x, const matrix &y) {
  for (std::size_t k = 0; k < x.a.size(); ++k) x.a[k] -= y.a[k];
  return x;
}

matrix scaled(matrix x, double s) {
  for (double &v : x.a) v *= s;
  return x;
}

matrix transpose(const matrix &x) {
  matrix t(x.cols, x.rows);
  for (int r = 0; r < x.rows; ++r)
    for (int c = 0; c < x.cols; ++c) t(c, r) = x(r, c);
  return t;
}

std::vector<double> mul_vec(const matrix &x, const std::vector<double> &v) {
  std::vector<double> out(static_cast<std::size_t>(x.rows), 0.0);
  for (int r = 0; r < x.rows; ++r)
    for (int c = 0; c < x.cols; ++c)
      out[static_cast<std::size_t>(r)] += x(r, c) * v[static_cast<std::size_t>(c)];
  return out;
}

// Gauss-Jordan with partial pivoting.
matrix inverse(const matrix &x) {
  const int n = x.rows;
  // The row operations that turn the copy a into the identity turn inv into the inverse.
  matrix a = x, inv = identity(n);
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(pivot, c))) pivot = r;
    // The negated comparison refuses a NaN pivot along with a zero one.
    if (!(std::fabs(a(pivot, c)) > 0))
      throw std::domain_error("waveforms: the circuit has no solution (a singular matrix)");
    if (pivot != c) {
      for (int k = 0; k < n; ++k) {
        std::swap(a(c, k), a(pivot, k));
        std::swap(inv(c, k), inv(pivot, k));
      }
    }
    const double d = a(c, c);
    for (int k = 0; k < n; ++k) {
      a(c, k) /= d;
      inv(c, k) /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c || a(r, c) == 0.0) continue;
      const double f = a(r, c);
      for (int k = 0; k < n; ++k) {
        a(r, k) -= f * a(c, k);
        inv(r, k) -= f * inv(c, k);
      }
    }
  }
  return inv;
}

// x = m^-1 b for a complex m.
std::vector<complex_d> solve(std::vector<complex_d> m, std::vector<complex_d> b, int n) {
  const auto at = [&](int r, int c) -> complex_d & {
    return m[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) +
             static_cast<std::size_t>(c)];
  };
  // Forward elimination clears only below the pivot and applies the same swaps and subtractions to
  // b. Both m and b are taken by value, so they serve as work space.
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (maths::abs(at(r, c)) > maths::abs(at(pivot, c))) pivot = r;
    if (!(maths::abs(at(pivot, c)) > 0))
      throw std::domain_error("waveforms: the circuit has no steady state");
    if (pivot != c) {
      for (int k = 0; k < n; ++k) std::swap(at(c, k), at(pivot, k));
      std::swap(b[static_cast<std::size_t>(c)], b[static_cast<std::size_t>(pivot)]);
    }
    for (int r = c + 1; r < n; ++r) {
      const complex_d f = at(r, c) / at(c, c);
      if (f == 0.0) continue;
      for (int k = c; k < n; ++k) at(r, k) -= f * at(c, k);
      b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
    }
  }
  // Back substitution from the last unknown up: entries of b after r already hold solved unknowns,
  // so the answer replaces the right-hand side in place.
  for (int r = n - 1; r >= 0; --r) {
    complex_d s = b[static_cast<std::size_t>(r)];
    for (int k = r + 1; k < n; ++k) s -= at(r, k) * b[static_cast<std::size_t>(k)];
    b[static_cast<std::size_t>(r)] = s / at(r, r);
  }
  return b;
}

// exp(x t) by scaling and squaring a Taylor series: the series converges to
// double precision where the norm is below 1/4.
matrix expm(const matrix &x, double t) {
  const int n = x.rows;
  if (n == 0) return x;
  // The norm is the largest absolute column sum, which bounds how fast the series terms can grow.
  double norm = 0;
  for (int c = 0; c < n; ++c) {
    double col = 0;
    for (int r = 0; r < n; ++r) col += std::fabs(x(r, c));
    norm = std::max(norm, col);
  }
  norm *= std::fabs(t);
  int squarings = 0;
  // Each squaring halves the argument: a norm of 3 gives log2(12) = 3.58, so 4 squarings and a
  // scaled norm of 3 / 16 = 0.1875.
  if (norm > 0.25) squarings = static_cast<int>(std::ceil(std::log2(norm / 0.25)));
  const matrix a = scaled(x, t / std::ldexp(1.0, squarings));
  matrix sum = identity(n), term = identity(n);
  // Term k is a^k / k!, built from the one before; with the norm at most 1/4, twenty terms go far
  // below double rounding.
  for (int k = 1; k <= 20; ++k) {
    term = scaled(term * a, 1.0 / k);
    sum = sum + term;
  }
  // Undoes the scaling, since exp(2a) = exp(a) * exp(a).
  for (int k = 0; k < squarings; ++k) sum = sum * sum;
  return sum;
}

// An orthonormal basis of the null space of c (its columns).
matrix null_space(const matrix &c, int n) {
  // Reduced row echelon form: each pivot column ends as a unit vector, and each column without a
  // pivot is a free unknown that gives one basis vector. If c has no rows, every column is free
  // and the basis is the identity.
  matrix r = c;
  std::vector<int> pivots;
  int row = 0;
  for (int col = 0; col < n && row < r.rows; ++col) {
    int pivot = row;
    for (int k = row + 1; k < r.rows; ++k)
      if (std::fabs(r(k, col)) > std::fabs(r(pivot, col))) pivot = k;
    // A column with nothing above 1e-12 left depends on the earlier pivots; dividing by such a
    // rounding residue would invent a constraint.
    if (!(std::fabs(r(pivot, col)) > 1e-12)) continue;
    for (int k = 0; k < n; ++k) std::swap(r(row, k), r(pivot, k));
    const double d = r(row, col);
    for (int k = 0; k < n; ++k) r(row, k) /= d;
    for (int k = 0; k < r.rows; ++k) {
      if (k == row || r(k, col) == 0.0) continue;
      const double f = r(k, col);
      for (int j = 0; j < n; ++j) r(k, j) -= f * r(row, j);
    }
    pivots.push_back(col);
    ++row;
  }
  std::vector<std::vector<double>> basis;
  for (int free = 0; free < n; ++free) {
    if (std::find(pivots.begin(), pivots.end(), free) != pivots.end()) continue;
    std::vector<double> v(static_cast<std::size_t>(n), 0.0);
    // With the free unknown at 1 and the other free ones at 0, each pivot unknown must cancel it
    // in its own row, hence the minus sign below.
    v[static_cast<std::size_t>(free)] = 1.0;
    for (std::size_t p = 0; p < pivots.size(); ++p)
      v[static_cast<std::size_t>(pivots[p])] = -r(static_cast<int>(p), free);
    // Gram-Schmidt twice keeps the columns orthonormal to rounding.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto &b : basis) {
        const double d = std::inner_product(v.begin(), v.end(), b.begin(), 0.0);
        for (std::size_t k = 0; k < v.size(); ++k) v[k] -= d * b[k];
      }
    const double len = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
    for (double &x : v) x /= len;
    basis.push_back(std::move(v));
  }
  matrix t(n, static_cast<int>(basis.size()));
  for (std::size_t b = 0; b < basis.size(); ++b)
    for (int k = 0; k < n; ++k) t(k, static_cast<int>(b)) = basis[b][static_cast<std::size_t>(k)];
  return t;
}

// Disjoint sets, used once for nodes joined by shorts and once for nodes joined by resistors.
struct union_find {
  std::vector<int> parent;
  explicit union_find(int n) : parent(static_cast<std::size_t>(n)) {
    std::iota(parent.begin(), parent.end(), 0);
  }
  int find(int x) {
    // Each step also links the node to its grandparent, so later searches get shorter.
    while (parent[static_cast<std::size_t>(x)] != x)
      x = parent[static_cast<std::size_t>(x)] =
          parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
    return x;
  }
  void join(int x, int y) { parent[static_cast<std::size_t>(find(x))] = find(y); }
};

// --- the circuits -----------------------------------------------------------

enum class feeder { line, beyond, behind };

// Where a fault attaches: its feeder and distance along it in line lengths
// (0 on the line is bus S; 0 behind is bus S on the source side of the CT;
// 1 on the line is bus R).
struct attach {
  feeder where;
  double d;
};

// The reverse flag or a negative location is tested before the distance: location -0.3 gives
// behind at 0.3, while 1.25 gives beyond at 0.25, measured from bus R.
attach attach_of(const fault_case &f) {
  const double d = std::fabs(f.location);
  if (f.reverse || f.location < 0) return {feeder::behind, d};
  if (d > 1.0) return {feeder::beyond, d - 1.0};
  return {feeder::line, d};
}

// Phase resistances and inductances of one three-phase section; the off-diagonal entries couple
// the phases.
struct branch_values {
  double r[3][3], l[3][3];
};

// Converts sequence to phase values from z1 = self - mutual and z0 = self + 2 mutual. Reactances
// of 0.25 and 0.8 give self 0.4333 and mutual 0.1833, and back 0.4333 + 0.3667 = 0.8. Inductance
// is reactance over the angular frequency w.
branch_values coupled(complex_d z1, complex_d z0, double w, const char *what) {
  // The eigenvalues of the inductance matrix are the sequence reactances over w, so positive
  // values make it positive definite. state_space_of relies on that when it inverts the matrix.
  if (!(z1.imag() > 0) || !(z0.imag() > 0))
    throw std::invalid_argument(std::string("waveforms: the ") + what +
                                " needs positive reactances in both sequences");
  const complex_d self = (z0 + 2.0 * z1) / 3.0, mutual = (z0 - z1) / 3.0;
  branch_values b;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) {
      const complex_d z = p == q ? self : mutual;
      b.r[p][q] = z.real();
      b.l[p][q] = z.imag() / w;
    }
  return b;
}

// The raw node numbering shared by every circuit: bus S 0-2, bus R 3-5,
// the fault common point 6, then three nodes per fault point.
struct layout {
  std::vector<double> line, beyond, behind;  // positions of fault points
  int node_count() const {
    return 7 + 3 * static_cast<int>(line.size() + beyond.size() + behind.size());
  }
  // Points on the line come first, then those beyond, then those behind: with one line point and
  // none beyond, the first point behind starts at node 7 + 3 = 10.
  int point_node(feeder f, std::size_t index) const {
    std::size_t base = 0;
    if (f != feeder::line) base += line.size();
    if (f == feeder::behind) base += beyond.size();
    return 7 + 3 * static_cast<int>(base + index);
  }
  // The first node of the point at d on feeder f.
  int node_at(feeder f, double d) const {
    // Both sides of the CT at bus S share node 0; they differ only in which branches make up the
    // relay current.
    if (f == feeder::line && d == 0.0) return 0;
    if (f == feeder::line && d == 1.0) return 3;
    if (f == feeder::behind && d == 0.0) return 0;
    const std::vector<double> &list = f == feeder::line     ? line
                                      : f == feeder::beyond ? beyond
                                                            : behind;
    // d must be a listed distance. Exact comparison finds it because the lists are filled from
    // attach_of on the same fault cases.
    const auto at = std::find(list.begin(), list.end(), d);
    return point_node(f, static_cast<std::size_t>(at - list.begin()));
  }
};

// The key names a section in every interval: 0 and 1 are the sources, and 100, 200 and 300 upwards
// are the sections on the line, beyond and behind. emf selects a row of source_emfs, or is -1 for
// none.
struct raw_branch {
  int key;
  int from, to;  // first raw node, -1 earth
  branch_values z;
  int emf;
};

// A value of 0 is a short, which build_circuits handles by merging the two nodes.
struct raw_resistor {
  int a, b;  // raw nodes, -1 earth
  double r;
};

// Describes the fault as resistors between the three phase nodes of its point, the common node 6
// and earth.
void add_fault(const layout &lay, const fault_case &f, std::vector<raw_resistor> &out) {
  const attach at = attach_of(f);
  const int p = lay.node_at(at.where, at.d);
  const int common = 6;
  const double rf = f.r_fault, rg = f.r_earth;
  switch (f.type) {
    case fault_type::L1E:
    case fault_type::L2E:
    case fault_type::L3E:
      // The two resistances are in series, so one resistor of their sum will do. The phase is the
      // offset from L1E, which needs L1E, L2E and L3E to stay consecutive in the enum.
      out.push_back(
          {p + static_cast<int>(f.type) - static_cast<int>(fault_type::L1E), -1, rf + rg});
      return;
    case fault_type::L12:
      out.push_back({p, p + 1, rf});
      return;
    case fault_type::L23:
      out.push_back({p + 1, p + 2, rf});
      return;
    case fault_type::L31:
      out.push_back({p + 2, p, rf});
      return;
    case fault_type::L12E:
    case fault_type::L23E:
    case fault_type::L31E: {
      // a is the first faulted phase and the other follows cyclically: L31E takes index 2 and (2 +
      // 1) % 3 = 0.
      const int a = f.type == fault_type::L12E ? 0 : f.type == fault_type::L23E ? 1 : 2;
      out.push_back({p + a, common, rf});
      out.push_back({p + (a + 1) % 3, common, rf});
      out.push_back({common, -1, rg});
      return;
    }
    case fault_type::L123:
      // No resistor leads from the common point to earth here, so r_earth plays no part.
      for (int k = 0; k < 3; ++k) out.push_back({p + k, common, rf});
      return;
  }
}

}  // namespace

// Row 0 is source S and row 1 source R, the order that a branch's emf index uses. a2 * a2 is 1 at
// -240 degrees, so phase 3 lags phase 2 by another 120 degrees.
std::array<std::array<complex_d, 3>, 2> source_emfs(const fault_system &s) {
  const complex_d a2{-0.5, -0.8660254037844386};  // 1 at -120 degrees
  const complex_d er = maths::polar(s.er, -s.load_angle * pi / 180.0);
  const complex_d es = s.es;
  return {{{es, a2 * es, a2 * a2 * es}, {er, a2 * er, a2 * a2 * er}}};
}

// Returns one circuit per interval, in the same order. The fault points of all intervals are
// gathered first and cut the feeders alike in each circuit, so a section keeps its key even while
// it has no fault, and its current can be carried across a switching.
std::vector<rl_circuit> build_circuits(const fault_system &s,
                                       const std::vector<network_interval> &intervals,
                                       double frequency_hz) {
  const double w = 2.0 * pi * frequency_hz;
  layout lay;
  bool forward_at_s = false, behind_at_s = false;
  for (const network_interval &iv : intervals) {
    if (iv.state != network_state::faulted && iv.state != network_state::isolated) continue;
    const attach at = attach_of(iv.fault);
    // A line fault at 0 or 1 gets no point of its own, since it sits on the nodes of bus S or bus
    // R.
    if (at.where == feeder::line && at.d > 0 && at.d < 1) lay.line.push_back(at.d);
    if (at.where == feeder::beyond) lay.beyond.push_back(at.d);
    if (at.where == feeder::behind && at.d > 0) lay.behind.push_back(at.d);
    forward_at_s = forward_at_s || (at.where == feeder::line && at.d == 0);
    behind_at_s = behind_at_s || (at.where == feeder::behind && at.d == 0);
  }
  // The two positions share node 0 and need different sums for the relay current, while one choice
  // is made for all intervals.
  if (forward_at_s && behind_at_s)
    throw std::invalid_argument("waveforms: faults at bus S on both sides of the CT");
  for (auto *list : {&lay.line, &lay.beyond, &lay.behind}) {
    std::sort(list->begin(), list->end());
    // A place that recurs in several intervals would otherwise give a section of zero length,
    // whose zero reactance coupled refuses.
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }

  // The sections of each feeder, keyed by feeder and order.
  const complex_d zl1 = s.z1 * s.length, zl0 = s.z0 * s.length;
  std::vector<raw_branch> line_sections, beyond_sections, behind_sections;
  // Chains sections from root through the sorted points. A line point at 0.5 gives key 100 from
  // node 0 to 7 and key 101 from node 7 to 3, with half the line impedance each; without points,
  // key 100 is the whole line.
  const auto sections = [&](const std::vector<double> &points, int root, int tail, int key0,
                            feeder f, std::vector<raw_branch> &out) {
    double at = 0;
    int node = root;
    for (std::size_t k = 0; k < points.size(); ++k) {
      const int next = lay.point_node(f, k);
      out.push_back({key0 + static_cast<int>(k), node, next,
                     coupled((points[k] - at) * zl1, (points[k] - at) * zl0, w, "line"), -1});
      at = points[k], node = next;
    }
    // Only the line has a far bus to reach. The other feeders end at their last fault point, as
    // nothing past it carries current.
    if (tail >= 0)
      out.push_back({key0 + static_cast<int>(points.size()), node, tail,
                     coupled((1.0 - at) * zl1, (1.0 - at) * zl0, w, "line"), -1});
  };
  sections(lay.line, 0, 3, 100, feeder::line, line_sections);
  sections(lay.beyond, 3, -1, 200, feeder::beyond, beyond_sections);
  sections(lay.behind, 0, -1, 300, feeder::behind, behind_sections);
  // Sources run from earth to their bus, so positive current flows into the bus.
  const raw_branch source_s{0, -1, 0, coupled(s.zs1, s.zs0, w, "source S"), 0};
  const raw_branch source_r{1, -1, 3, coupled(s.zr1, s.zr0, w, "source R"), 1};

  std::vector<rl_circuit> out;
  for (const network_interval &iv : intervals) {
    std::vector<raw_branch> branches;
    std::vector<raw_resistor> resistors;
    const auto add = [&](const std::vector<raw_branch> &b) {
      branches.insert(branches.end(), b.begin(), b.end());
    };
    bool line_in = true;
    network_state state = iv.state;
    // The open breaker at S separates a forward fault from source S, so the bus S side has no
    // fault left to model.
    if (state == network_state::isolated && attach_of(iv.fault).where != feeder::behind)
      state = network_state::line_open;
    switch (state) {
      case network_state::healthy:
      case network_state::faulted:
        branches.push_back(source_s);
        branches.push_back(source_r);
        add(line_sections), add(beyond_sections), add(behind_sections);
        if (state == network_state::faulted) add_fault(lay, iv.fault, resistors);
        break;
      case network_state::line_open:
      case network_state::isolated:
        branches.push_back(source_s);
        add(behind_sections);
        if (state == network_state::isolated) add_fault(lay, iv.fault, resistors);
        line_in = false;
        break;
      case network_state::source_s_open:
        // The sections behind go out with source S, while bus S stays on the line end and is fed
        // from R.
        branches.push_back(source_r);
        add(line_sections), add(beyond_sections);
        break;
    }

    // Merge shorted nodes; number the nodes that something touches.
    const int raw = lay.node_count();
    const int earth = raw;
    // A short cannot enter the conductance matrix as 1 / 0, so its two ends become one node. Earth
    // takes part as index raw, which lets a bolted earth fault pull its phase into earth.
    union_find u(raw + 1);
    const auto node = [&](int n) { return n < 0 ? earth : n; };
    for (const raw_resistor &r : resistors)
      if (r.r == 0.0) u.join(node(r.a), node(r.b));
    // A node that no element touches in this interval is left out, because its empty rows would
    // make the equations singular.
    std::vector<char> used(static_cast<std::size_t>(raw), 0);
    for (const raw_branch &b : branches)
      for (int k = 0; k < 3; ++k) {
        if (b.from >= 0) used[static_cast<std::size_t>(b.from + k)] = 1;
        used[static_cast<std::size_t>(b.to + k)] = 1;
      }
    for (const raw_resistor &r : resistors)
      for (int n : {r.a, r.b})
        if (n >= 0) used[static_cast<std::size_t>(n)] = 1;
    for (int k = 0; k < 3; ++k) used[static_cast<std::size_t>(k)] = 1;  // bus S is measured
    std::map<int, int> number;                                          // class -> node
    // Numbers are handed out in order of first use, one per merged set; the set that contains
    // earth yields -1.
    const auto node_of = [&](int n) -> int {
      const int c = u.find(node(n));
      if (c == u.find(earth)) return -1;
      const auto it = number.find(c);
      if (it != number.end()) return it->second;
      const int fresh = static_cast<int>(number.size());
      number[c] = fresh;
      return fresh;
    };
    rl_circuit c;
    for (int n = 0; n < raw; ++n)
      if (used[static_cast<std::size_t>(n)]) node_of(n);
    for (const raw_branch &b : branches) {
      rl_branch rb;
      rb.key = b.key;
      rb.emf = b.emf;
      for (int k = 0; k < 3; ++k) {
        rb.from[static_cast<std::size_t>(k)] = b.from < 0 ? -1 : node_of(b.from + k);
        rb.to[static_cast<std::size_t>(k)] = node_of(b.to + k);
      }
      std::copy(&b.z.r[0][0], &b.z.r[0][0] + 9, &rb.r[0][0]);
      std::copy(&b.z.l[0][0], &b.z.l[0][0] + 9, &rb.l[0][0]);
      c.branches.push_back(rb);
    }
    for (const raw_resistor &r : resistors) {
      if (r.r == 0.0) continue;
      const int a = r.a < 0 ? -1 : node_of(r.a), b = r.b < 0 ? -1 : node_of(r.b);
      // A resistor whose ends were merged by shorts carries no current.
      if (a != b) c.resistors.push_back({a, b, r.r});
    }
    c.nodes = static_cast<int>(number.size());
    for (int k = 0; k < 3; ++k) c.bus_s[static_cast<std::size_t>(k)] = node_of(k);
    // With the line breaker open the relay list stays empty, which solve_network sums to zero
    // current.
    if (line_in) {
      const auto index_of = [&](int key) {
        for (std::size_t b = 0; b < c.branches.size(); ++b)
          if (c.branches[b].key == key) return static_cast<int>(b);
        return -1;
      };
      if (!forward_at_s) {
        // Section 100 leaves bus S in the bus-to-line direction, so its current is the relay's.
        c.relay = {{index_of(100), 1.0}};
      } else {
        // The CT sits between bus S and a fault at the line's start: what
        // source S gives less what leaves into the section behind.
        c.relay = {{index_of(0), 1.0}};
        if (index_of(300) >= 0) c.relay.push_back({index_of(300), -1.0});
      }
      // With source S disconnected, index_of(0) is -1. Removing that entry leaves an empty list
      // and so zero current.
      c.relay.erase(
          std::remove_if(c.relay.begin(), c.relay.end(), [](const auto &r) { return r.first < 0; }),
          c.relay.end());
    }
    out.push_back(std::move(c));
  }
  return out;
}

namespace {

// A circuit as a state-space system in the independent inductor currents y
// (i = T y): y' = F y + B e, node voltages v = Vi i + Ve e.
struct state_space {
  int n = 0;  // inductor currents, three per branch
  // t has orthonormal columns and expands the independent currents to all branch currents, so y =
  // T' i for an allowed i. l is kept for the projection at a switching.
  matrix t, f, b, vi, ve, l;
  std::vector<int> emf_of;  // per current: 0 source S, 1 source R, -1 none
  std::vector<int> key_of;  // per current: branch key * 3 + phase
};

state_space state_space_of(const rl_circuit &c) {
  state_space ss;
  const int nb = static_cast<int>(c.branches.size());
  const int n = 3 * nb, m = c.nodes;
  ss.n = n;
  // l and r hold one 3 by 3 block per branch, a is the node incidence and g the conductance of the
  // resistors. Together they state L i' = e - A' v - R i and A i = G v.
  matrix l(n, n), r(n, n), a(m, n), g(m, m);
  for (int b = 0; b < nb; ++b) {
    const rl_branch &br = c.branches[static_cast<std::size_t>(b)];
    for (int p = 0; p < 3; ++p) {
      const int j = 3 * b + p;
      ss.emf_of.push_back(br.emf);
      ss.key_of.push_back(br.key * 3 + p);
      for (int q = 0; q < 3; ++q) {
        l(j, 3 * b + q) = br.l[p][q];
        r(j, 3 * b + q) = br.r[p][q];
      }
      // Current j enters node `to` and leaves node `from`.
      if (br.to[static_cast<std::size_t>(p)] >= 0) a(br.to[static_cast<std::size_t>(p)], j) += 1.0;
      if (br.from[static_cast<std::size_t>(p)] >= 0)
        a(br.from[static_cast<std::size_t>(p)], j) -= 1.0;
    }
  }
  union_find islands(m + 1);  // node m: earth
  for (const resistor &res : c.resistors) {
    const double y = 1.0 / res.r;
    const int x = res.a < 0 ? m : res.a, z = res.b < 0 ? m : res.b;
    islands.join(x, z);
    if (res.a >= 0) g(res.a, res.a) += y;
    if (res.b >= 0) g(res.b, res.b) += y;
    if (res.a >= 0 && res.b >= 0) {
      g(res.a, res.b) -= y;
      g(res.b, res.a) -= y;
    }
  }
  // The conductance matrix is singular on every group of nodes that no
  // resistor path joins to earth: one orthonormal null vector per group.
  std::map<int, std::vector<int>> groups;
  for (int k = 0; k < m; ++k)
    if (islands.find(k) != islands.find(m)) groups[islands.find(k)].push_back(k);
  matrix nul(m, static_cast<int>(groups.size()));
  int col = 0;
  for (const auto &[root, members] : groups) {
    // A lone floating node gets 1; two nodes joined only to each other by a fault resistor get 1 /
    // sqrt(2) = 0.7071 each.
    for (int k : members) nul(k, col) = 1.0 / std::sqrt(static_cast<double>(members.size()));
    ++col;
  }
  const matrix nt = transpose(nul), at = transpose(a);
  // Adding nul * nt fills the null directions so that the sum can be inverted; taking it off again
  // leaves the pseudo-inverse of g.
  const matrix g_plus = inverse(g + nul * nt) - nul * nt;
  const matrix l_inv = inverse(l);
  // Node voltages are v = G+ A i + N u, with u the unknown common part of each floating group. The
  // currents into such a group must sum to zero at all times, so N' A i' = 0 determines u through
  // this inverse.
  const matrix w_inv = inverse(nt * a * l_inv * at * nul);
  // The voltage drop per unit of branch current, in the branch resistances and in the resistors at
  // the nodes.
  const matrix y = at * g_plus * a + r;
  const matrix mm = nul * w_inv * nt * a * l_inv;  // v's part that keeps the cutsets
  // Takes out of the driving voltage e - Y i the part that the floating groups absorb, so that the
  // remaining i' keeps their current sums at zero.
  const matrix p = identity(n) - at * mm;
  // The allowed currents are those with N' A i = 0, one constraint per floating group.
  ss.t = null_space(nt * a, n);
  const matrix tt = transpose(ss.t);
  ss.b = tt * l_inv * p;
  // Follows from i' = L^-1 P (e - Y i) with i = T y, multiplied by T' from the left.
  ss.f = scaled(ss.b * y * ss.t, -1.0);
  // The same split gives the voltages: G+ A i plus mm (e - Y i), sorted into the factors of i and
  // of e.
  ss.vi = g_plus * a - mm * y;
  ss.ve = mm;
  ss.l = l;
  return ss;
}

// The EMF in series with each current, as a phasor.
std::vector<complex_d> emf_phasors(const state_space &ss,
                                   const std::array<std::array<complex_d, 3>, 2> &emfs) {
  std::vector<complex_d> e(static_cast<std::size_t>(ss.n), 0.0);
  for (int j = 0; j < ss.n; ++j) {
    const int source = ss.emf_of[static_cast<std::size_t>(j)];
    if (source >= 0)
      e[static_cast<std::size_t>(j)] =
          emfs[static_cast<std::size_t>(source)][static_cast<std::size_t>(j % 3)];
  }
  return e;
}

// The steady state of y, as phasors: (jw - F) Y = B E.
std::vector<complex_d> steady_state(const state_space &ss, const std::vector<complex_d> &e,
                                    double w) {
  // p counts the independent currents, which can be fewer than the branch currents.
  const int p = ss.t.cols;
  std::vector<complex_d> m(static_cast<std::size_t>(p) * static_cast<std::size_t>(p));
  std::vector<complex_d> rhs(static_cast<std::size_t>(p), 0.0);
  for (int r = 0; r < p; ++r) {
    for (int c = 0; c < p; ++c)
      m[static_cast<std::size_t>(r) * static_cast<std::size_t>(p) + static_cast<std::size_t>(c)] =
          complex_d(-ss.f(r, c), r == c ? w : 0.0);
    for (int j = 0; j < ss.n; ++j)
      rhs[static_cast<std::size_t>(r)] += ss.b(r, j) * e[static_cast<std::size_t>(j)];
  }
  return solve(std::move(m), std::move(rhs), p);
}

// sqrt(2) Re(X exp(j angle)) for each phasor.
std::vector<double> instant(const std::vector<complex_d> &x, double angle) {
  // The phasors are RMS values, so the factor sqrt(2) gives the peak.
  const complex_d rot = std::sqrt(2.0) * maths::polar(1.0, angle);
  std::vector<double> out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) out[k] = std::real(x[k] * rot);
  return out;
}

}  // namespace

// Within an interval the independent currents are the steady state plus a transient z with z' = F
// z, which exp(F dt) advances exactly, whatever the sample spacing. shift is added to the angle of
// every source and steady-state phasor alike.
network_samples solve_network(const fault_system &system,
                              const std::vector<network_interval> &intervals,
                              const std::vector<double> &times, double frequency_hz, double shift) {
  const double w = 2.0 * pi * frequency_hz;
  const std::vector<rl_circuit> circuits = build_circuits(system, intervals, frequency_hz);
  const auto emfs = source_emfs(system);
  const double sign = system.reference == current_reference::bus_to_line ? 1.0 : -1.0;
  network_samples out;
  for (int k = 0; k < 3; ++k) {
    out.v[static_cast<std::size_t>(k)].assign(times.size(), 0.0);
    out.i[static_cast<std::size_t>(k)].assign(times.size(), 0.0);
  }
  // Samples that lie on a switching instant up to rounding take the new
  // circuit.
  constexpr double kEarly = 1e-10;  // seconds
  std::map<int, double> carried;    // current by branch key * 3 + phase
  // Runs on across the intervals, so each sample is computed in one circuit only.
  std::size_t m = 0;
  for (std::size_t k = 0; k < intervals.size(); ++k) {
    const state_space ss = state_space_of(circuits[k]);
    const rl_circuit &c = circuits[k];
    // The first interval is taken to be in steady state, with z = 0, so its own start time is not
    // used.
    const double t0 = k == 0 ? 0.0 : intervals[k].start;
    const bool last = k + 1 == intervals.size();
    const double t1 = last ? 0.0 : intervals[k + 1].start;
    const std::vector<complex_d> e = emf_phasors(ss, emfs);
    const std::vector<complex_d> y_ss = steady_state(ss, e, w);
    const int p = ss.t.cols;

    // The state the switching leaves: the currents before it, projected
    // onto what this circuit allows with the flux linkage kept,
    // y = (T' L T)^-1 T' L i.
    std::vector<double> z(static_cast<std::size_t>(p), 0.0);
    if (k > 0 && p > 0) {
      std::vector<double> before(static_cast<std::size_t>(ss.n), 0.0);
      for (int j = 0; j < ss.n; ++j) {
        const auto it = carried.find(ss.key_of[static_cast<std::size_t>(j)]);
        // A branch that the previous circuit did not have keeps the initial zero.
        if (it != carried.end()) before[static_cast<std::size_t>(j)] = it->second;
      }
      const matrix tt = transpose(ss.t);
      // Carried currents that already fit the new circuit, i = T y, come back as the same y.
      // Otherwise the L weighting settles which allowed currents replace them.
      const std::vector<double> y0 = mul_vec(inverse(tt * ss.l * ss.t) * tt * ss.l, before);
      const std::vector<double> steady = instant(y_ss, w * t0 + shift);
      for (int j = 0; j < p; ++j)
        z[static_cast<std::size_t>(j)] =
            y0[static_cast<std::size_t>(j)] - steady[static_cast<std::size_t>(j)];
    }

    // Branch currents at time t from a transient that is valid at that same t.
    const auto currents = [&](const std::vector<double> &transient, double t) {
      std::vector<double> y = instant(y_ss, w * t + shift);
      for (int j = 0; j < p; ++j)
        y[static_cast<std::size_t>(j)] += transient[static_cast<std::size_t>(j)];
      return mul_vec(ss.t, y);
    };

    double t_at = t0;  // the time of z
    matrix step;
    double step_length = -1;
    // A sample at t1 - 5e-11 is left to the next circuit. Its dt there is slightly negative, which
    // expm accepts because it uses the absolute time for the norm.
    for (; m < times.size() && (last || times[m] + kEarly < t1); ++m) {
      const double dt = times[m] - t_at;
      if (p > 0 && dt != 0.0) {
        // Evenly spaced samples reuse the costly exponential; the tolerance covers tiny rounding
        // differences in their spacing. It is rebuilt in each interval because F changes with the
        // circuit.
        if (std::fabs(dt - step_length) > 1e-15) {
          step = expm(ss.f, dt);
          step_length = dt;
        }
        z = mul_vec(step, z);
      }
      t_at = times[m];
      const std::vector<double> i = currents(z, times[m]);
      const std::vector<double> e_now = instant(e, w * times[m] + shift);
      const std::vector<double> v = mul_vec(ss.vi, i);
      const std::vector<double> v_e = mul_vec(ss.ve, e_now);
      for (int ph = 0; ph < 3; ++ph) {
        // Node -1 is a bus phase that a bolted fault has merged into earth, so its voltage is
        // zero.
        const int node = c.bus_s[static_cast<std::size_t>(ph)];
        out.v[static_cast<std::size_t>(ph)][m] =
            node < 0 ? 0.0
                     : v[static_cast<std::size_t>(node)] + v_e[static_cast<std::size_t>(node)];
        double current = 0;
        for (const auto &[branch, s] : c.relay)
          current += s * i[static_cast<std::size_t>(3 * branch + ph)];
        out.i[static_cast<std::size_t>(ph)][m] = sign * current;
      }
    }
    if (last) break;
    // The currents just before the next switching.
    if (p > 0) z = mul_vec(expm(ss.f, t1 - t_at), z);
    // z has been advanced from the last sample, or from t0 if the interval held none, so even an
    // interval between two samples affects what follows.
    const std::vector<double> i = currents(z, t1);
    // Only the branches of this circuit are passed on; one that was out of service returns with
    // zero current before the projection.
    carried.clear();
    for (int j = 0; j < ss.n; ++j)
      carried[ss.key_of[static_cast<std::size_t>(j)]] = i[static_cast<std::size_t>(j)];
  }
  return out;
}

}  // namespace varnel_host
