#include "host/fault/fault_generator.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

namespace varnel_host {
namespace {

// a = 1 at 120 degrees; a^2 = conj(a) = a^-1.
const complex_d kA{-0.5, 0.8660254037844386};
const complex_d kA2{-0.5, -0.8660254037844386};

// a^n for n = 0, 1, 2 and their negatives.
complex_d rotation(int n) {
  switch (((n % 3) + 3) % 3) {
    case 1:
      return kA;
    case 2:
      return kA2;
    default:
      return 1.0;
  }
}

// Phase values 1 to 3 from zero, positive and negative sequence values.
std::array<complex_d, 3> to_phases(const std::array<complex_d, 3> &seq) {
  return {seq[0] + seq[1] + seq[2], seq[0] + kA2 * seq[1] + kA * seq[2],
          seq[0] + kA * seq[1] + kA2 * seq[2]};
}

// isolated: behind the relay with the line breaker at S open, fed by
// source S alone.
enum class place { on_line, beyond_remote, behind, isolated };

// One sequence network seen from the fault point: its Thevenin impedance and,
// per unit of current drawn into the fault, the change of the relay current
// and the drop of the bus S voltage.
struct network_view {
  complex_d z_th;
  complex_d relay_current;
  complex_d bus_drop;
};

network_view view(complex_d zs, complex_d zline, complex_d zr, place where, double d) {
  network_view v;
  switch (where) {
    case place::on_line: {
      const complex_d za = zs + d * zline;          // towards S
      const complex_d zb = (1.0 - d) * zline + zr;  // towards R
      const complex_d sum = za + zb;
      v.z_th = za * zb / sum;
      v.relay_current = zb / sum;
      v.bus_drop = zs * zb / sum;
      break;
    }
    case place::beyond_remote: {
      const complex_d sum = zs + zline + zr;
      v.z_th = (d - 1.0) * zline + zr * (zs + zline) / sum;
      v.relay_current = zr / sum;
      v.bus_drop = zs * zr / sum;
      break;
    }
    case place::behind: {
      // The line feeds the fault from R through bus S: against the relay's
      // bus-to-line direction.
      const complex_d sum = zs + zline + zr;
      v.z_th = d * zline + zs * (zline + zr) / sum;
      v.relay_current = -zs / sum;
      v.bus_drop = zs * (zline + zr) / sum;
      break;
    }
    case place::isolated:
      v.z_th = d * zline + zs;
      v.relay_current = 0.0;
      v.bus_drop = zs;
      break;
  }
  return v;
}

enum class connection { phase_earth, phase_phase, phase_phase_earth, three_phase };

// The connection and its symmetric phase (0 to 2): the phase that a
// single-phase fault involves or that a two-phase fault leaves out.
struct fault_shape {
  connection kind;
  int symmetric_phase;
};

fault_shape shape_of(fault_type type) {
  switch (type) {
    case fault_type::L1E:
      return {connection::phase_earth, 0};
    case fault_type::L2E:
      return {connection::phase_earth, 1};
    case fault_type::L3E:
      return {connection::phase_earth, 2};
    case fault_type::L23:
      return {connection::phase_phase, 0};
    case fault_type::L31:
      return {connection::phase_phase, 1};
    case fault_type::L12:
      return {connection::phase_phase, 2};
    case fault_type::L23E:
      return {connection::phase_phase_earth, 0};
    case fault_type::L31E:
      return {connection::phase_phase_earth, 1};
    case fault_type::L12E:
      return {connection::phase_phase_earth, 2};
    case fault_type::L123:
      break;
  }
  return {connection::three_phase, 0};
}

// Sequence currents into the fault, referred to the symmetric phase, from the
// pre-fault voltage of that phase and the three Thevenin impedances.
std::array<complex_d, 3> symmetric_fault_currents(connection kind, complex_d vf, complex_d z0,
                                                  complex_d z1, complex_d z2, double rf,
                                                  double rg) {
  switch (kind) {
    case connection::phase_earth: {
      const complex_d i = vf / (z1 + z2 + z0 + 3.0 * (rf + rg));
      return {i, i, i};
    }
    case connection::phase_phase: {
      const complex_d i = vf / (z1 + z2 + rf);
      return {0.0, i, -i};
    }
    case connection::phase_phase_earth: {
      const complex_d zn = z2 + rf;             // negative-sequence branch
      const complex_d zz = z0 + rf + 3.0 * rg;  // zero-sequence branch
      const complex_d i1 = vf / (z1 + rf + zn * zz / (zn + zz));
      return {-i1 * zn / (zn + zz), i1, -i1 * zz / (zn + zz)};
    }
    case connection::three_phase:
      break;
  }
  return {0.0, vf / (z1 + rf), 0.0};
}

bool finite(complex_d c) {
  return std::isfinite(c.real()) && std::isfinite(c.imag());
}

void require(bool ok, const char *message) {
  if (!ok) throw std::invalid_argument(message);
}

void check_system(const fault_system &s) {
  require(std::isfinite(s.length) && s.length > 0, "fault system: length must be positive");
  require(finite(s.zs1) && finite(s.zs0) && finite(s.zr1) && finite(s.zr0) && finite(s.z1) &&
              finite(s.z0) && std::isfinite(s.es) && std::isfinite(s.er) &&
              std::isfinite(s.load_angle),
          "fault system: impedances, EMFs and the load angle must be finite");
}

struct load_flow {
  complex_d es, i_line, v_bus_s;
};

load_flow prefault(const fault_system &s) {
  constexpr double kDeg = pi / 180.0;
  load_flow f;
  f.es = s.es;
  const complex_d er = maths::polar(s.er, -s.load_angle * kDeg);
  f.i_line = (f.es - er) / (s.zs1 + s.z1 * s.length + s.zr1);
  f.v_bus_s = f.es - s.zs1 * f.i_line;
  return f;
}

double sign_of(current_reference r) {
  return r == current_reference::bus_to_line ? 1.0 : -1.0;
}

}  // namespace

phasor_set to_phasor_set(const complex_d v[3], const complex_d i[3]) {
  phasor_set p;
  for (int k = 0; k < 3; ++k) {
    p.v_re[k] = static_cast<float>(v[k].real());
    p.v_im[k] = static_cast<float>(v[k].imag());
    p.i_re[k] = static_cast<float>(i[k].real());
    p.i_im[k] = static_cast<float>(i[k].imag());
  }
  return p;
}

namespace {

void check_case(const fault_case &f) {
  require(std::isfinite(f.location), "fault case: location must be finite");
  require(std::isfinite(f.r_fault) && f.r_fault >= 0,
          "fault case: r_fault must be a non-negative number");
  require(std::isfinite(f.r_earth) && f.r_earth >= 0,
          "fault case: r_earth must be a non-negative number");
}

// The fault in the network `where`, whose fault point sees v_pre_fault and
// whose relay sees pre before the fault.
fault_solution solve_in(const fault_system &s, const fault_case &f, place where, double d,
                        const load_flow &pre, complex_d v_pre_fault) {
  const complex_d zl1 = s.z1 * s.length;
  const complex_d zl0 = s.z0 * s.length;
  // Index 0, 1, 2 = zero, positive, negative sequence.
  // The negative-sequence network is the positive one's.
  network_view nets[3] = {view(s.zs0, zl0, s.zr0, where, d), view(s.zs1, zl1, s.zr1, where, d), {}};
  nets[2] = nets[1];

  // Solve in the frame of the symmetric phase: its positive-sequence
  // component is a^-n times that of phase 1, its negative a^n times.
  const fault_shape shape = shape_of(f.type);
  const int n = shape.symmetric_phase;
  const std::array<complex_d, 3> sym =
      symmetric_fault_currents(shape.kind, rotation(-n) * v_pre_fault, nets[0].z_th, nets[1].z_th,
                               nets[2].z_th, f.r_fault, f.r_earth);
  const std::array<complex_d, 3> i_seq = {sym[0], rotation(n) * sym[1], rotation(-n) * sym[2]};

  std::array<complex_d, 3> v_fault_seq, v_relay_seq, i_relay_seq;
  for (int k = 0; k < 3; ++k) {
    const bool positive = k == 1;
    v_fault_seq[k] = (positive ? v_pre_fault : 0.0) - nets[k].z_th * i_seq[k];
    v_relay_seq[k] = (positive ? pre.v_bus_s : 0.0) - nets[k].bus_drop * i_seq[k];
    i_relay_seq[k] = (positive ? pre.i_line : 0.0) + nets[k].relay_current * i_seq[k];
  }

  fault_solution out;
  const auto v_relay = to_phases(v_relay_seq);
  const auto i_relay = to_phases(i_relay_seq);
  const auto v_fault = to_phases(v_fault_seq);
  const auto i_fault = to_phases(i_seq);
  const double sign = sign_of(s.reference);
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    out.v_relay[k] = v_relay[k];
    out.i_relay[k] = sign * i_relay[k];
    out.v_fault[k] = v_fault[k];
    out.i_fault[k] = i_fault[k];
    out.i_fault_seq[k] = i_seq[k];
    ok = ok && finite(v_relay[k]) && finite(i_relay[k]) && finite(v_fault[k]);
  }
  if (!ok) throw std::domain_error("fault case: the network has no finite solution");
  return out;
}

// solve_fault on a checked system and case, whose load flow is pre.
fault_solution solve_checked(const fault_system &s, const fault_case &f, const load_flow &pre) {
  const bool behind = f.reverse || f.location < 0;
  const double d = std::fabs(f.location);
  const place where = behind ? place::behind : d > 1.0 ? place::beyond_remote : place::on_line;

  const complex_d zl1 = s.z1 * s.length;
  // Sections beyond R and behind S carry no load: the fault point sees the
  // voltage of the bus it hangs off.
  const complex_d v_pre_fault =
      behind ? pre.v_bus_s : pre.v_bus_s - std::fmin(d, 1.0) * zl1 * pre.i_line;
  return solve_in(s, f, where, d, pre, v_pre_fault);
}

phasor_set prefault_set(const fault_system &s, const load_flow &pre) {
  const double sign = sign_of(s.reference);
  complex_d v[3], i[3];
  for (int k = 0; k < 3; ++k) {
    v[k] = rotation(-k) * pre.v_bus_s;  // phase 2 lags phase 1 by 120 degrees
    i[k] = sign * rotation(-k) * pre.i_line;
  }
  return to_phasor_set(v, i);
}

// The breaker at S open, on a checked system.
phasor_set open_breaker_set(const fault_system &s) {
  const complex_d v[3] = {s.es, rotation(-1) * s.es, rotation(-2) * s.es};
  const complex_d i[3] = {0.0, 0.0, 0.0};
  return to_phasor_set(v, i);
}

// post_fault_phasors on a checked system, whose pre-fault set is before.
phasor_set post_fault_set(const fault_system &s, const fault_case &f, const phasor_set &before) {
  if (!(f.reverse || f.location < 0)) return open_breaker_set(s);
  switch (s.clearing) {
    case reverse_clearing::behind:
      return before;
    case reverse_clearing::none: {
      const fault_solution sol = solve_isolated_fault(s, f);
      return to_phasor_set(sol.v_relay, sol.i_relay);
    }
    case reverse_clearing::source:
      break;
  }
  const complex_d er = maths::polar(s.er, -s.load_angle * pi / 180.0);
  const complex_d v[3] = {er, rotation(-1) * er, rotation(-2) * er};
  const complex_d i[3] = {0.0, 0.0, 0.0};
  return to_phasor_set(v, i);
}

}  // namespace

fault_solution solve_fault(const fault_system &s, const fault_case &f) {
  check_system(s);
  check_case(f);
  return solve_checked(s, f, prefault(s));
}

fault_solution solve_isolated_fault(const fault_system &s, const fault_case &f) {
  check_system(s);
  check_case(f);
  // With the line open, bus S and the unloaded section behind it stand at
  // the EMF of source S.
  load_flow open;
  open.es = s.es;
  open.i_line = 0.0;
  open.v_bus_s = s.es;
  return solve_in(s, f, place::isolated, std::fabs(f.location), open, open.v_bus_s);
}

phasor_set prefault_phasors(const fault_system &s) {
  check_system(s);
  return prefault_set(s, prefault(s));
}

phasor_set fault_phasors(const fault_system &s, const fault_case &f) {
  const fault_solution sol = solve_fault(s, f);
  return to_phasor_set(sol.v_relay, sol.i_relay);
}

phasor_set post_fault_phasors(const fault_system &s) {
  check_system(s);
  return open_breaker_set(s);
}

phasor_set post_fault_phasors(const fault_system &s, const fault_case &f) {
  check_system(s);
  const bool load_flow_again =
      (f.reverse || f.location < 0) && s.clearing == reverse_clearing::behind;
  return post_fault_set(s, f, load_flow_again ? prefault_set(s, prefault(s)) : phasor_set{});
}

namespace {

void check_profile(const time_profile &t) {
  if (t.prefault_steps < 0 || t.fault_steps < 0 || t.postfault_steps < 0)
    throw std::invalid_argument("time profile: step counts must not be negative");
  if (static_cast<long long>(t.prefault_steps) + t.fault_steps + t.postfault_steps >
      max_profile_steps)
    throw std::invalid_argument("time profile: more than " + std::to_string(max_profile_steps) +
                                " steps in all");
}

}  // namespace

fault_sets generate_sets(const fault_system &s, const fault_case &f, const time_profile &t) {
  check_profile(t);
  check_system(s);
  // One load flow for the steps before the fault and for the fault's.
  const load_flow pre = prefault(s);
  fault_sets sets;
  sets.prefault = prefault_set(s, pre);
  check_case(f);
  const fault_solution sol = solve_checked(s, f, pre);
  sets.fault = to_phasor_set(sol.v_relay, sol.i_relay);
  sets.post_fault = post_fault_set(s, f, sets.prefault);
  return sets;
}

std::vector<phasor_set> generate(const fault_system &s, const fault_case &f,
                                 const time_profile &t) {
  const fault_sets sets = generate_sets(s, f, t);
  std::vector<phasor_set> steps;
  steps.reserve(static_cast<size_t>(t.prefault_steps) + t.fault_steps + t.postfault_steps);
  steps.insert(steps.end(), t.prefault_steps, sets.prefault);
  steps.insert(steps.end(), t.fault_steps, sets.fault);
  steps.insert(steps.end(), t.postfault_steps, sets.post_fault);
  return steps;
}

void check_segments(const std::vector<fault_segment> &segments, const time_profile &t) {
  check_profile(t);
  if (segments.empty() || segments.front().start_step != 0)
    throw std::invalid_argument("fault segments: the first starts at the inception, step 0");
  for (size_t k = 1; k < segments.size(); ++k) {
    if (segments[k].start_step <= segments[k - 1].start_step)
      throw std::invalid_argument("fault segments: each starts after the one before");
  }
  if (segments.size() > 1 && segments.back().start_step >= t.fault_steps)
    throw std::invalid_argument("fault segments: a segment starts at step " +
                                std::to_string(segments.back().start_step) +
                                " of the fault, which has " + std::to_string(t.fault_steps));
}

std::optional<fault_case> clearing_fault(const std::vector<fault_segment> &segments) {
  for (auto k = segments.rbegin(); k != segments.rend(); ++k) {
    if (k->fault) return k->fault;
  }
  return std::nullopt;
}

std::vector<phasor_set> generate(const fault_system &s, const std::vector<fault_segment> &segments,
                                 const time_profile &t) {
  check_segments(segments, t);
  std::vector<phasor_set> steps;
  steps.reserve(static_cast<size_t>(t.prefault_steps) + t.fault_steps + t.postfault_steps);
  const phasor_set pre = prefault_phasors(s);
  steps.insert(steps.end(), t.prefault_steps, pre);
  for (size_t k = 0; k < segments.size(); ++k) {
    const int end = k + 1 < segments.size() ? segments[k + 1].start_step : t.fault_steps;
    const std::optional<fault_case> &f = segments[k].fault;
    steps.insert(steps.end(), static_cast<size_t>(std::max(0, end - segments[k].start_step)),
                 f ? fault_phasors(s, *f) : pre);
  }
  const std::optional<fault_case> last = clearing_fault(segments);
  steps.insert(steps.end(), t.postfault_steps,
               last ? post_fault_phasors(s, *last) : post_fault_phasors(s));
  return steps;
}

namespace {
constexpr std::string_view kNames[] = {"L1E", "L2E",  "L3E",  "L12",  "L23",
                                       "L31", "L12E", "L23E", "L31E", "L123"};
}

std::string_view fault_type_name(fault_type type) {
  return kNames[static_cast<int>(type)];
}

std::optional<fault_type> parse_fault_type(std::string_view name) {
  for (int k = 0; k < static_cast<int>(std::size(kNames)); ++k) {
    const std::string_view candidate = kNames[k];
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t c = 0; c < name.size() && same; ++c)
      same = std::toupper(static_cast<unsigned char>(name[c])) == candidate[c];
    if (same) return static_cast<fault_type>(k);
  }
  return std::nullopt;
}

}  // namespace varnel_host
