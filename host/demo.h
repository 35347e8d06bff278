// The built-in scenario of `varnel demo`: one relay set for a typical line,
// seen as one relay per generated fault, and the table that tells a person
// what it did for each.
#ifndef VARNEL_HOST_DEMO_H
#define VARNEL_HOST_DEMO_H

#include <string>

#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// Relays named after their fault, all with the same settings; each fault
// starts at the same step.
scenario demo_scenario();

// Per fault: whether and when the relay tripped, the zone 1 loops that
// operated, the zones that operated.
std::string format_demo_table(const scenario &s, const run_result &result);

}  // namespace varnel_host

#endif
