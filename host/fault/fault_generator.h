// Line faults in the classic two-source system, solved with the sequence
// networks, giving the phasors a relay at bus S measures.
//
//        Es                                                    Er
//   (~)--Zs--[S]--CT-->--- line: z, length; fault at d ---[R]--Zr--(~)
//              relay
//
// Everything is per unit, complex, phase 1 as angle reference. Source S has
// EMF es at 0 degrees, source R er at -load_angle degrees, so a positive load
// angle exports from S to R. Source impedances have a positive-sequence value
// (also used for the negative sequence) and a zero-sequence value; the line
// has z1 and z0 per unit length.
//
// Where the fault lies (fault_case):
// - 0 <= location <= 1: on the protected line, location * length from S;
// - location > 1: beyond bus R on a next section of the same impedance per
//   unit length, (location - 1) * length from R; source R feeds it too;
// - reverse (or a negative location): behind the relay on a section of the
//   same impedance per unit length hanging off bus S, |location| * length
//   from S; location 0 is a fault at bus S on the source side of the CT.
// The next and the behind section carry no load before the fault.
//
// Fault resistances (each >= 0):
// - L1E, L2E, L3E: the phase reaches earth through r_fault + r_earth;
// - L12, L23, L31: r_fault between the two phases;
// - L12E, L23E, L31E: each faulted phase through r_fault to a common point,
//   which reaches earth through r_earth;
// - L123: each phase through r_fault to a common point (r_earth carries no
//   current in a balanced fault and is ignored).
//
// Relay quantities are the bus S voltages and the currents of the line end at
// S, positive from the bus into the line (current_reference::bus_to_line) or
// the opposite (line_to_bus). The fault state is the pre-fault load flow plus
// the change that the fault causes (superposition).
//
// After the fault (clearing), by its direction:
// - forward: the line breaker at S opens; the currents are zero and bus S
//   carries the EMF of source S;
// - reverse, reverse_clearing::behind (default): the breaker behind the
//   relay trips the faulted section; source S, the line and source R stay in
//   service without the fault, so the relay sees the pre-fault load flow;
// - reverse, reverse_clearing::none: nothing behind clears it; the line
//   breaker at S opens and source S keeps feeding the fault: zero current,
//   bus S at the voltage the fault leaves there;
// - reverse, reverse_clearing::source: the clearing disconnects the source-S
//   side with the fault; the line, fed from R alone, stays connected to bus S:
//   zero current, bus S at the EMF of source R.
//
// Loop point and impedance. The relay model does not measure V/I: each loop
// reports conj(V) * I / |I| (loop_re + j loop_im), where I is the loop
// current with earth compensation. For V = Z * I this is conj(Z) * |I|: the
// mirror of the loop impedance in the real axis, scaled by the loop current.
// Its magnitude is |V|; a forward inductive fault (voltage leading current)
// lies at negative loop_im, a reverse one at positive loop_im. So a reach in
// the model is a loop voltage: for a given source, a bolted fault at distance
// d gives the loop point conj(d * z1 * length) * |I_loop(d)|, and the reach
// that matches a distance moves with the source strength. It moves with the
// fault type too: the earth loops of a two-phase-to-earth fault read a lower
// voltage than those of a single-phase fault at the same distance, so they
// are seen further out. And between its drop-off and pick boundaries a
// quadrilateral zone resets, so it operates only inside the drop-off reach
// (reach / 1.05): to operate up to a fault, set 1.05 times its loop point.
// The model adds k0_a * I0 with I0 = (I1 + I2 + I3) / 3 to the phase current,
// so the line's own compensation is k0_a = (z0 - z1) / z1; the textbook
// factor K = (z0 - z1) / (3 z1) multiplies I1 + I2 + I3 = 3 I0 instead.
#ifndef VARNEL_HOST_FAULT_FAULT_GENERATOR_H
#define VARNEL_HOST_FAULT_FAULT_GENERATOR_H

#include <complex>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel_host {

using complex_d = std::complex<double>;

enum class fault_type { L1E, L2E, L3E, L12, L23, L31, L12E, L23E, L31E, L123 };

enum class current_reference { bus_to_line, line_to_bus };

// How a fault behind the relay is cleared; see above.
enum class reverse_clearing { behind, none, source };

// Defaults: a 100 km line of about 0.25 pu; source S about as strong as the
// line (source-to-line impedance ratio 1, short-circuit level near 4 pu), so
// that distances along the line stay apart in loop voltage; a weaker source
// R; no load.
struct fault_system {
  complex_d zs1{0.025, 0.25};  // source S, positive (= negative) sequence
  complex_d zs0{0.05, 0.4};
  complex_d zr1{0.04, 0.4};  // source R
  complex_d zr0{0.08, 0.6};
  complex_d z1{0.0004, 0.0025};  // line, per unit length
  complex_d z0{0.0012, 0.008};
  double length = 100.0;
  double es = 1.0;  // EMF magnitudes
  double er = 1.0;
  double load_angle = 0.0;  // degrees, R lagging S: export from S
  current_reference reference = current_reference::bus_to_line;
  reverse_clearing clearing = reverse_clearing::behind;
};

struct fault_case {
  fault_type type = fault_type::L1E;
  double location = 0.5;  // fraction of the line from the relay; see above
  double r_fault = 0.0;
  double r_earth = 0.0;
  bool reverse = false;
};

// Phases 1 to 3 at the relay, in the order the relay's step takes them.
struct phasor_set {
  float v_re[3], v_im[3], i_re[3], i_im[3];
};

// Phase voltages and currents rounded to the floats a step takes.
phasor_set to_phasor_set(const complex_d v[3], const complex_d i[3]);

// The full solution, in double precision. Sequence arrays are indexed
// 0 = zero, 1 = positive, 2 = negative sequence, with phase 1 as reference;
// phase arrays 0 to 2 are phases 1 to 3.
struct fault_solution {
  complex_d v_relay[3];      // bus S phase voltages
  complex_d i_relay[3];      // line-end currents at S, in the chosen reference
  complex_d v_fault[3];      // phase voltages at the fault point
  complex_d i_fault[3];      // phase currents flowing into the fault
  complex_d i_fault_seq[3];  // sequence components of i_fault
};

// Throws std::invalid_argument for a negative or non-finite resistance,
// location or length, and std::domain_error when the network has no finite
// solution (a bolted fault fed through zero impedance).
fault_solution solve_fault(const fault_system &system, const fault_case &fault);

phasor_set prefault_phasors(const fault_system &system);
phasor_set fault_phasors(const fault_system &system, const fault_case &fault);
phasor_set post_fault_phasors(const fault_system &system);  // breaker at S open
// After the fault has been cleared, by its direction and system.clearing.
phasor_set post_fault_phasors(const fault_system &system, const fault_case &fault);

// The voltages bus S keeps when the line breaker at S has opened and source
// S alone feeds the fault (reverse_clearing::none); fault_solution's
// currents at the relay are then zero.
fault_solution solve_isolated_fault(const fault_system &system, const fault_case &fault);

// One part of an evolving or intermittent fault: from start_step (counted
// from the inception, the first part at 0) the fault is `fault`, or there is
// none (an arc gone out, to strike again in a later part).
struct fault_segment {
  int start_step = 0;
  std::optional<fault_case> fault;
};

struct time_profile {
  int prefault_steps = 10;
  int fault_steps = 40;
  int postfault_steps = 10;
};

// The most sets a profile may ask for, all three counts together: a
// thousand seconds at 1 ms steps, 48 MB of sets. The counts come from files
// and command lines, and every set is held in memory.
inline constexpr long long max_profile_steps = 1000000;

// prefault_steps pre-fault sets, then fault_steps fault sets, then
// postfault_steps sets after the clearing. Negative counts or more than
// max_profile_steps in all: std::invalid_argument.
std::vector<phasor_set> generate(const fault_system &system, const fault_case &fault,
                                 const time_profile &profile);

// The three sets that generate repeats, each once, with its checks.
struct fault_sets {
  phasor_set prefault, fault, post_fault;
};
fault_sets generate_sets(const fault_system &system, const fault_case &fault,
                         const time_profile &profile);

// The same with the fault in segments: each step of the fault takes the
// segment that started last. The clearing follows the last segment that
// holds a fault (a forward one when none does). Segments must start at 0,
// then strictly later, all before fault_steps: std::invalid_argument.
std::vector<phasor_set> generate(const fault_system &system,
                                 const std::vector<fault_segment> &segments,
                                 const time_profile &profile);

// Throws std::invalid_argument unless the segments are as generate wants.
void check_segments(const std::vector<fault_segment> &segments, const time_profile &profile);

// The fault whose direction decides the clearing: that of the last segment
// with one, or nothing.
std::optional<fault_case> clearing_fault(const std::vector<fault_segment> &segments);

// "L1E", "l23e", ...: the names of fault_type, any letter case.
std::optional<fault_type> parse_fault_type(std::string_view name);
std::string_view fault_type_name(fault_type type);

}  // namespace varnel_host

#endif
