// varnel merge: the parts of a sharded sweep or search (shard.h) into the
// CSV, the summary and the report that the unsharded study gives.
#ifndef VARNEL_HOST_STUDY_MERGE_H
#define VARNEL_HOST_STUDY_MERGE_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/study/search.h"

namespace varnel_host {

// Checks that the parts come from one study and hold every item once (in
// any order of files), then writes out (if not empty) and report (if not
// empty) and prints the summary to summary. Throws host_error before
// writing anything when a check fails; nothing is left behind when a part
// turns out short while writing.
// A search's report draws its characteristic from the settings, which the
// parts do not hold: read_settings reads the search file again (throwing
// when it cannot); without it, or when it fails, the page draws
// the edges as set through the lines.
void merge_parts(const std::vector<std::string> &files, const std::string &out,
                 const std::string &report, std::ostream &summary,
                 const std::function<search(const std::string &source)> &read_settings = {});

}  // namespace varnel_host

#endif
