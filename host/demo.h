// The built-in scenario of `varnel demo`: one relay, a balanced load, then a
// phase-1-to-earth fault close to the relay, then the fault cleared.
#ifndef VARNEL_HOST_DEMO_H
#define VARNEL_HOST_DEMO_H

#include "host/scenario.h"

namespace varnel_host {

scenario demo_scenario();

}  // namespace varnel_host

#endif
