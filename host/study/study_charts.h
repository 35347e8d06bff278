// Reports of studies: for a sweep, the time-distance diagram (operate step
// against fault location, per zone) of each fault type, SIR and other
// parameter set; for a search, the measured zone edges over the edges of
// the characteristic as set. Built into the study library, which calls them
// for `--report`.
#ifndef VARNEL_HOST_REPORT_STUDY_CHARTS_H
#define VARNEL_HOST_REPORT_STUDY_CHARTS_H

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/study/probe.h"
#include "host/study/search.h"
#include "host/study/sweep.h"

namespace varnel_host {

// One chart of a report page: series of [x, y] points.
struct study_chart {
  std::string title, x_title, y_title;
  bool equal_scale = false;
  struct series {
    std::string name;
    std::vector<std::pair<double, double>> points;
    bool line = true;
    std::string marker;  // a point style of its own ("none": no points); empty: the page's
    std::string colour;  // empty: the page's
    int size = 0;        // point radius, pixels; 0: the page's
  };
  std::vector<series> series_list;
};

// Operate times of one series along the locations of a parameter set, as
// runs of equal value: [first index, last index, steps from inception]. A
// sweep of fine locations holds long runs, so the page carries a few numbers
// per zone instead of every point, and a location where the zone did not
// operate ends a run: a hole stays a hole.
struct operate_runs {
  std::string json = "[";
  bool open = false;
  std::size_t first = 0, last = 0;
  long long value = 0;

  void close();
  void add(std::size_t index, bool operated, long long v);
  std::string done();
};

// A sweep's page built point by point in grid order (location innermost):
// the finished parameter sets as text, the one being filled as runs. Its
// size follows the runs, not the points.
struct sweep_report {
  std::string source, description;
  sweep_times times;
  // The location axis in grid order, and each value's place in it: from the
  // sweep where it is known, else from the first parameter set's points
  // (every set runs through the same locations).
  std::vector<double> locations;
  std::map<double, std::size_t> location_index;
  std::size_t points = 0;
  long long latest = 0;
  std::string groups = "[";
  bool open = false;
  sweep_point head;
  // The trip, the zones and the host's scheme trip.
  operate_runs series[2 + VARNEL_ZONES];
  double reach[2 + VARNEL_ZONES] = {};
};
sweep_report start_sweep_report(const sweep &s);
void add_to_report(sweep_report &report, const sweep_point &p, const probe_outcome &o);
void write_sweep_report(const std::filesystem::path &file, const sweep_report &report);

void write_sweep_report(const std::filesystem::path &file, const sweep &s,
                        const std::vector<probe_outcome> &results);
// Without settings (a merge that could not read the search file) the
// characteristic as set is drawn through the lines' edges as set.
void write_search_report(const std::filesystem::path &file, const search &s,
                         const std::vector<search_result> &results, bool settings_known = true);

}  // namespace varnel_host

#endif
