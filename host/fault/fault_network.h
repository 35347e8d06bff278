// The two-source system of fault_generator.h as a three-phase lumped RL
// circuit, and its exact time-domain solution.
//
// Every impedance of the sequence model becomes a three-phase branch with
// self impedance (z0 + 2 z1) / 3 and mutual impedance (z0 - z1) / 3 between
// the phases, split into R and L = X / w at the nominal frequency w: the
// sources behind their EMFs, the line in sections between the fault points,
// the section beyond bus R and the one behind bus S. A fault connects its
// point's phases through resistors as solve_fault connects them.
//
// Between two switching instants the circuit is linear and time-invariant.
// With the inductor currents i as state (node voltages eliminated, the
// currents of inductors in series held equal), the solution is the
// sinusoidal steady state plus exp(F (t - t0)) times the difference at the
// switching instant t0: the network's natural modes, evaluated as a matrix
// exponential in double precision. Inductor currents are continuous through
// a switching; where the new circuit forces currents to change (a breaker
// or a fault path opening), they jump as ideal switches make them, keeping
// the flux linkage of every loop.
#ifndef VARNEL_HOST_FAULT_FAULT_NETWORK_H
#define VARNEL_HOST_FAULT_FAULT_NETWORK_H

#include <array>
#include <optional>
#include <vector>

#include "host/fault/fault_generator.h"

namespace varnel_host {

// What the circuit is from an instant on.
enum class network_state {
  healthy,        // sources and line, no fault
  faulted,        // with the fault of the interval
  line_open,      // line breaker at S open: source S and bus S alone
  isolated,       // line open at S, source S still feeding a fault behind
  source_s_open,  // the source-S side disconnected: the line fed from R
};

struct network_interval {
  double start = 0;  // seconds
  network_state state = network_state::healthy;
  fault_case fault;  // for faulted and isolated
};

// One three-phase RL branch from node triple `from` to `to` (-1: earth).
// A source branch carries an EMF in series (emf 0: source S, 1: source R)
// and runs from earth.
struct rl_branch {
  int key = 0;  // the same physical branch has the same key in every circuit
  std::array<int, 3> from{-1, -1, -1}, to{-1, -1, -1};
  double r[3][3] = {}, l[3][3] = {};  // ohm-like pu, pu seconds
  int emf = -1;
};

struct resistor {
  int a = -1, b = -1;  // nodes, -1: earth
  double r = 0;        // > 0: shorts are merged nodes
};

// A circuit with its nodes numbered 0 to nodes - 1, after merging the nodes
// that zero-length sections and zero resistances join.
struct rl_circuit {
  int nodes = 0;
  std::vector<rl_branch> branches;
  std::vector<resistor> resistors;
  std::array<int, 3> bus_s{-1, -1, -1};  // node of each phase (-1: earth)
  // The relay current: sum of sign x branch current (phase by phase), in
  // the bus-to-line direction; empty when the line is open at S.
  std::vector<std::pair<int, double>> relay;  // branch index, sign
};

// The circuits of every interval on common sections (the line is cut at
// every fault point that some interval uses). Throws std::invalid_argument
// for a branch whose inductance is not positive definite (every reactance
// of the system must be positive).
std::vector<rl_circuit> build_circuits(const fault_system &system,
                                       const std::vector<network_interval> &intervals,
                                       double frequency_hz);

struct network_samples {
  std::array<std::vector<double>, 3> v, i;  // at the relay, per unit instantaneous
};

// EMF phasors E (RMS) of source S and R, phases 1 to 3: the sources'
// voltages are sqrt(2) Re(E exp(j (w t + shift))).
std::array<std::array<complex_d, 3>, 2> source_emfs(const fault_system &system);

// The exact solution at times[n] (increasing, from 0), starting in the steady
// state of the first interval at time 0. Throws std::domain_error where a
// circuit has no solution.
network_samples solve_network(const fault_system &system,
                              const std::vector<network_interval> &intervals,
                              const std::vector<double> &times, double frequency_hz, double shift);

}  // namespace varnel_host

#endif
