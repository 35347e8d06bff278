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
  };
  std::vector<series> series_list;
};

// A sweep's report built point by point in grid order: it keeps the points
// at which something operated, not the points' outcomes.
struct sweep_report {
  std::string source, description;
  double onset = 0;  // the prefault steps
  std::map<std::tuple<int, double, double, double, bool>, std::size_t> index;
  std::vector<study_chart> charts;
};
sweep_report start_sweep_report(const sweep &s);
void add_to_report(sweep_report &report, const sweep_point &p, const probe_outcome &o);
void write_sweep_report(const std::filesystem::path &file, const sweep_report &report);

void write_sweep_report(const std::filesystem::path &file, const sweep &s,
                        const std::vector<probe_outcome> &results);
void write_search_report(const std::filesystem::path &file, const search &s,
                         const std::vector<search_result> &results);

}  // namespace varnel_host

#endif
