// Reports of studies: for a sweep, the time-distance diagram (operate step
// against fault location, per zone) of each fault type, SIR and other
// parameter set; for a search, the measured zone edges over the edges of
// the characteristic as set. Built into the study library, which calls them
// for `--report`.
#ifndef VARNEL_HOST_REPORT_STUDY_CHARTS_H
#define VARNEL_HOST_REPORT_STUDY_CHARTS_H

#include <filesystem>
#include <vector>

#include "host/study/probe.h"
#include "host/study/search.h"
#include "host/study/sweep.h"

namespace varnel_host {

void write_sweep_report(const std::filesystem::path &file, const sweep &s,
                        const std::vector<probe_outcome> &results);
void write_search_report(const std::filesystem::path &file, const search &s,
                         const std::vector<search_result> &results);

}  // namespace varnel_host

#endif
