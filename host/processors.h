// How many processors the host's threads can share.
#ifndef VARNEL_HOST_PROCESSORS_H
#define VARNEL_HOST_PROCESSORS_H

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace varnel_host {

// Those this process may run on (taskset, a container's cpuset), not all of
// the machine's: more threads than that only take turns with the steps.
inline unsigned usable_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace varnel_host

#endif
