// Zone-edge search, as a relay test set does it: along a line of probes,
// bisection between a point where the zone operates and one where it does
// not, to a set resolution. Two kinds of line:
// - plane: a ray of the loop plane (loop_re, loop_im) at an angle; each
//   probe injects a constant test current and the voltage that puts the
//   measured loop at the probe point;
// - location: the fault location at a fault resistance, each probe a fault
//   from the generator.
// Each probe starts from settled countdowns (probe.h).
#ifndef VARNEL_HOST_STUDY_SEARCH_H
#define VARNEL_HOST_STUDY_SEARCH_H

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_toml.h"
#include "host/library.h"
#include "host/scenario.h"
#include "host/study/characteristic.h"
#include "host/study/probe.h"
#include "host/study/study_file.h"

namespace varnel_host {

enum class search_method { plane, location };

// How a test set makes the phasors of a plane probe (a shot at loop
// impedance Z); the relay sees conj(Z) |I_loop|, so the models put the same
// shot at different points of its plane:
// - constant_current: the test current in the faulted phase(s), V = Z I;
// - constant_voltage: the loop voltage held at test_voltage, I = V / Z;
// - constant_source_impedance: a source EMF behind a source impedance,
//   I_loop = E / (Zs + Z), V_loop = Z I_loop.
enum class test_model { constant_current, constant_voltage, constant_source_impedance };

struct search_line {
  fault_type type;
  int zone;
  double parameter;  // plane: angle, degrees; location: fault resistance
};

// A test set's tolerance of an edge: within relative per cent of the edge
// as set or within absolute (the search's unit), whichever is wider; NaN:
// not given.
struct edge_tolerance {
  double relative = std::numeric_limits<double>::quiet_NaN();
  double absolute = std::numeric_limits<double>::quiet_NaN();
  bool given() const { return !std::isnan(relative) || !std::isnan(absolute); }
};

struct search {
  std::string source, description;
  relay_definition relay;
  fault_input base;  // location: the system; both: the time profile
  search_method method = search_method::plane;
  double from = 0, to = 0, resolution = 0;  // plane: loop radius; location: per cent
  // Plane: the test current (pu) of constant_current; a probe's radius is
  // its shot's loop point at this current whatever the model, so that the
  // models share one axis: Z = conj(radius e^(j angle)) / |I_loop(test_current)|.
  double test_current = 1.0;
  test_model model = test_model::constant_current;
  double test_voltage = 1.0;                // constant_voltage: |V_loop|, pu
  std::complex<double> source_impedance{};  // constant_source_impedance: Zs of the loop, pu
  double source_emf = 1.0;                  // and |E| of the loop, pu
  std::vector<search_line> lines;
  // Per zone and position, as the relay's settings make them.
  zone_shape shapes[VARNEL_ZONES][VARNEL_POSITIONS];
  std::complex<double> k0[VARNEL_ZONES];
  edge_tolerance tolerance[VARNEL_ZONES];  // [search] tolerance; none: no verdicts
};

enum search_status : int32_t {
  found = 0,
  not_at_start = 1,  // the zone does not operate at from
  beyond_end = 2,    // it still operates at to
};

struct search_result {
  double boundary;  // midpoint of the last bracket; NaN unless found
  double computed;  // the edge of the characteristic as set; NaN where none
  uint32_t probes;
  int32_t status;
};

// Reads the file and creates the relay once to read its characteristic.
search read_search(const study_file &f, const relay_library &lib);

std::vector<search_result> run_search(const relay_library &lib, const search &s, unsigned jobs,
                                      bool progress);

// The phasors a test set injects to put the loop that position measures at
// point (loop plane) with a test current of magnitude current; the other
// phases healthy. L123 puts all three phase loops there with balanced
// currents; the search then takes an operation of any of them.
phasor_set test_set_phasors(fault_type type, std::complex<double> k0, double current,
                            std::complex<double> point);

// A line's verdict against the tolerance of its zone.
struct edge_verdict {
  bool judged = false;  // the zone has a tolerance
  bool pass = true;
  double allowed = std::numeric_limits<double>::quiet_NaN();  // |deviation| allowed
  std::string what;    // "edge 0.52 against 0.55 as set", "missing edge", ...
  std::string reason;  // for a failure: what the probe's record shows
};

// Plane: the loop point the relay measures for the probe at value (the
// test model's), and the phase current that puts it there.
struct model_point {
  std::complex<double> loop;
  double current;
};
model_point plane_probe_point(const search &s, const search_line &line, double value);

// Plane: the loop radii the test model reaches along a line's ray for
// probes from from to to, where its characteristic's edge in the relay's
// plane (model-independent) lies, and whether the model reaches it: a
// model may hold the radius (constant voltage) or keep it below its EMF.
struct model_reach {
  double lowest = 0, highest = 0;                          // loop radii reached
  double edge = std::numeric_limits<double>::quiet_NaN();  // loop radius; NaN: none in range
  bool reached = true;
  // Near a source's series resonance the loop radius rises past the edge and
  // falls back through it along the ray: a bisection may find either crossing.
  bool resonance = false;
};
model_reach plane_model_reach(const search &s, const search_line &line);
const char *test_model_name(test_model m);

// The input of one probe at value (plane: loop radius; location: per cent).
std::shared_ptr<const phasor_table> probe_input(const search &s, const search_line &line,
                                                double value);
// The same as its runs: before, during and after the fault.
void probe_runs(const search &s, const search_line &line, double value, phasor_run (&runs)[3]);
// The loop positions whose operation counts on a line.
unsigned probe_positions(const search &s, const search_line &line);
// Whether the characteristic as set operates at value.
bool characteristic_operates(const search &s, const search_line &line, double value);

// With verdicts: the columns verdict and reason besides.
void write_search_csv(std::ostream &out, const search &s, const std::vector<search_result> &results,
                      const std::vector<edge_verdict> &verdicts = {});
std::string format_search_summary(const search &s, const std::vector<search_result> &results);

}  // namespace varnel_host

#endif
