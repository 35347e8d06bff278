// A setting check, as a reach-check program does it: a built-in study of
// generated faults over fault type x location (0 to 200 % and behind the
// relay) x SIR x load angle x fault resistance, and per zone what a careful
// engineer asks: the reach in per cent of the line per fault type and SIR,
// zone 1 beyond the remote bus, forward zones operating for reverse faults
// (and the export angle where it starts), reverse zones for forward faults,
// healthy loops operating, zones that never operate; then the criteria the
// file states, each passed or failed.
//
// The file: one [[relay]] as in a study, the [fault] table of the system
// (the generator's keys; default the relay's [relay.line] system, else the
// generator's line and sources), and
//   [check]
//   sir = [0.2, 0.5, 1.0, 2.0]
//   load_angle = {from = -30, to = 30, step = 5}   # degrees, export positive
//   r_fault = [0.0]                                # pu
//   location_step = 5                              # per cent
//   types = ["L1E", ...]                           # default all ten
//   forward_zones = [1, 2]   # default: the zones whose mode releases forward
//   reverse_zones = []       # default: the other directional zones
//   [check.criteria]         # default: zone1_max_reach = 100, reverse_secure_export = 90
//   zone1_max_reach = 90     # per cent: zone 1 operates for no fault farther out
//   zone1_min_reach = 70     # per cent: zone 1 operates at least this far for every type and SIR
//   reverse_secure_export = 30  # no forward zone operates for a reverse fault up to this export
//   forward_secure = true    # no reverse zone operates for a forward fault
//   no_healthy_loops = true  # no loop the fault does not involve operates
//   all_zones_operate = true # every zone with a reach operates for some fault
// With step_seconds = ... at the top and a [relay.scheme], the host's scheme
// timers: the time-distance steps of the scheme's trip per type and SIR and
// whether it trips for a reverse fault.
#ifndef VARNEL_HOST_CHECK_SETTING_CHECK_H
#define VARNEL_HOST_CHECK_SETTING_CHECK_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/fault/fault_toml.h"
#include "host/library.h"
#include "host/scenario.h"
#include "host/study/probe.h"
#include "host/study/study_file.h"

namespace varnel_host {

struct check_point {
  fault_type type;
  double location;  // per cent; behind the relay when reverse
  bool reverse;
  double sir, load_angle, r_fault;
};

struct check_criteria {
  std::optional<double> zone1_max_reach, zone1_min_reach, reverse_secure_export;
  bool forward_secure = false, no_healthy_loops = false, all_zones_operate = false;
};

struct setting_check {
  std::string source, description;
  relay_definition relay;
  std::optional<double> step_seconds;
  fault_input base;
  std::vector<fault_type> types;
  std::vector<double> sirs, load_angles, r_faults, forward_locations, reverse_locations;
  std::vector<int> forward_zones, reverse_zones;
  std::vector<int> set_zones;  // zones with a reactive reach in either half
  check_criteria criteria;
  std::vector<check_point> points;
};

setting_check read_setting_check(const study_file &f, const relay_library &lib);

std::vector<probe_outcome> run_setting_check(const relay_library &lib, const setting_check &c,
                                             unsigned jobs, bool progress);

struct criterion_result {
  std::string name, text;
  bool passed = true;
};

struct check_findings {
  std::string text;  // the report, for a person
  std::vector<criterion_result> criteria;
  bool passed() const;
};

check_findings analyse_setting_check(const setting_check &c,
                                     const std::vector<probe_outcome> &results);

// One HTML page: reach against SIR per zone and type, and the security map
// of each directional zone over load angle and location.
void write_check_page(const std::filesystem::path &file, const setting_check &c,
                      const std::vector<probe_outcome> &results, const check_findings &findings);

}  // namespace varnel_host

#endif
