// A scenario's [relay.expect] sections held against what the relays did.
#ifndef VARNEL_HOST_EXPECTATIONS_H
#define VARNEL_HOST_EXPECTATIONS_H

#include <string>
#include <vector>

#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// One line per miss, naming relay, expectation and what happened; empty when
// every expectation held.
std::vector<std::string> check_expectations(const scenario &s, const run_result &result);

}  // namespace varnel_host

#endif
