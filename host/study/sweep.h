// A sweep: one generated fault per grid point over fault type, location,
// fault resistance, source impedance ratio, load angle and direction; what
// the relay did at each point, and the reach of each zone.
#ifndef VARNEL_HOST_STUDY_SWEEP_H
#define VARNEL_HOST_STUDY_SWEEP_H

#include <ostream>
#include <string>
#include <vector>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_toml.h"
#include "host/library.h"
#include "host/scenario.h"
#include "host/study/probe.h"
#include "host/study/study_file.h"

namespace varnel_host {

struct sweep_point {
  fault_type type;
  double location;  // per cent
  double r_fault;
  double sir;
  double load_angle;
  bool reverse;
};

struct sweep {
  std::string source, description;
  relay_definition relay;
  fault_input base;  // the [fault] table without its axes
  // Grid order: type outermost, location innermost.
  std::vector<sweep_point> points;
};

sweep read_sweep(const study_file &f);

// The generator's input of one point.
fault_input point_input(const sweep &s, const sweep_point &p);

std::vector<probe_outcome> run_sweep(const relay_library &lib, const sweep &s, unsigned jobs,
                                     bool progress);

// One row per point in grid order: the parameters, the first step each
// output was set and the first trip step (steps from 1; empty: never).
void write_sweep_csv(std::ostream &out, const sweep &s, const std::vector<probe_outcome> &results);

// Per fault type, SIR and the other parameters apart from location: the
// farthest location at which each zone operated on a loop the fault
// involves (a healthy loop with no current reads zero and may operate too;
// the CSV shows it), and the range of its
// operate times in steps from fault inception.
std::string format_sweep_summary(const sweep &s, const std::vector<probe_outcome> &results);

}  // namespace varnel_host

#endif
