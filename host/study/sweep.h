// A sweep: one generated fault per grid point over fault type, location,
// fault resistance, source impedance ratio, load angle and direction; what
// the relay did at each point, and the reach of each zone.
#ifndef VARNEL_HOST_STUDY_SWEEP_H
#define VARNEL_HOST_STUDY_SWEEP_H

#include <cstdint>
#include <functional>
#include <optional>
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

// The grid is kept as its axes; a point is computed from its index, so a
// sweep of any size takes the memory of its axes.
struct sweep {
  std::string source, description;
  relay_definition relay;
  fault_input base;  // the [fault] table without its axes
  // Grid order: type outermost, then SIR, r_fault, load angle, direction;
  // location innermost.
  std::vector<fault_type> types;
  std::vector<double> sirs, r_faults, load_angles;
  std::vector<bool> reverse;
  std::vector<double> locations;
  std::size_t points = 0;              // the product of the axes' sizes
  std::optional<double> step_seconds;  // the step length, where the file gives it
};

// The time base of a sweep's rows: every point's fault starts in the same
// step, and with a step length times are also given in ms.
struct sweep_times {
  uint32_t inception = 1;     // the fault's first step: prefault steps + 1
  double step_seconds = 0.0;  // 0: not known
  std::string scheme;         // the host's timers, "t1 0 ms, t2 300 ms"; empty: none
};
sweep_times times_of(const sweep &s);

// The first step zone operated on one of positions (0: never).
uint32_t zone_first(const probe_outcome &o, int zone, unsigned positions);

sweep read_sweep(const study_file &f);

// Point index (0 to points - 1) of the grid.
sweep_point sweep_point_at(const sweep &s, std::size_t index);

// The generator's input of one point.
fault_input point_input(const sweep &s, const sweep_point &p);

// Point i in this process: the generated fault through a relay that starts
// from fresh countdowns, as every worker runs it. Errors name the point.
probe_outcome run_sweep_point(const relay_library &lib, const sweep &s, std::size_t i);

// Points first to last - 1, each outcome handed to consume in point order
// as the workers finish them.
void stream_sweep(const relay_library &lib, const sweep &s, std::size_t first, std::size_t last,
                  unsigned jobs, bool progress,
                  const std::function<void(std::size_t, const probe_outcome &)> &consume);

// Every point's outcome in memory (stream_sweep for large sweeps).
std::vector<probe_outcome> run_sweep(const relay_library &lib, const sweep &s, unsigned jobs,
                                     bool progress);

// One row per point in grid order: the parameters, the first step each
// output was set and the first trip step (steps from 1; empty: never); then
// from fault inception, per zone (on a loop the fault involves, as the
// summary takes it) and for the trip, in steps and, with a step length, in
// ms; with a scheme its first trip and zone.
std::string sweep_csv_header(const sweep_times &t);
void append_sweep_csv_row(std::string &text, const sweep_times &t, const sweep_point &p,
                          const probe_outcome &o);
void write_sweep_csv(std::ostream &out, const sweep &s, const std::vector<probe_outcome> &results);

// Per fault type, SIR and the other parameters apart from location: the
// farthest location at which each zone operated on a loop the fault
// involves (a healthy loop with no current reads zero and may operate too;
// the CSV shows it), and the range of its operate times in steps from fault
// inception (ms where the step length is known), and so for the host's
// scheme. Built point by point in grid order; one line of text a group.
struct zone_reach {
  bool any = false;
  double farthest = 0.0;
  int64_t fastest = 0, slowest = 0;  // steps from inception
};
struct sweep_summary {
  std::string description;
  std::size_t points = 0;
  sweep_times times;
  bool open = false;  // a group has begun
  sweep_point first{};
  zone_reach zones[VARNEL_ZONES], trip, scheme;
  std::string lines;  // of the groups closed so far
};
sweep_summary start_sweep_summary(const sweep_times &times, const std::string &description,
                                  std::size_t points);
void add_to_summary(sweep_summary &summary, const sweep_point &p, const probe_outcome &o);
std::string summary_text(const sweep_summary &summary);

std::string format_sweep_summary(const sweep &s, const std::vector<probe_outcome> &results);

}  // namespace varnel_host

#endif
