// A search judged as a test set judges it: each edge against the tolerance
// of its zone, and for an edge outside it, what the relay's record of a
// probe between the two edges shows: which decision held the zone back or
// let it operate.
#ifndef VARNEL_HOST_STUDY_SEARCH_VERDICT_H
#define VARNEL_HOST_STUDY_SEARCH_VERDICT_H

#include <string>
#include <vector>

#include <varnel/instance.h>
#include "host/library.h"
#include "host/study/search.h"

namespace varnel_host {

// One verdict per line; empty when no zone has a tolerance. Failing lines
// are probed once more, in this process, for their reason.
std::vector<edge_verdict> judge_search(const relay_library &lib, const search &s,
                                       const std::vector<search_result> &results);

// Why zone did or did not operate on positions, from the record after a
// step: the release byte (current presence, phase selection), the
// characteristic's limits, the zone timer, the earth-fault detector and
// load blocking, the direction release, the output.
std::string decision_reason(const Varnel_instance &record, int zone, unsigned positions);

// The failing lines, one line each, and the count; empty when nothing is judged.
std::string format_verdicts(const search &s, const std::vector<edge_verdict> &verdicts);

}  // namespace varnel_host

#endif
