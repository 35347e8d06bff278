// How many processors the host's threads can share, and their order
// against the thread that steps the relays.
#ifndef VARNEL_HOST_PROCESSORS_H
#define VARNEL_HOST_PROCESSORS_H

#include <algorithm>
#include <cerrno>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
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

// For a thread that reads, parses, formats or writes for the steps: below
// the stepping thread in the scheduler's order, so that on as many
// processors as threads the steps are not the ones kept waiting. (Linux
// sets a nice value per thread; elsewhere nothing changes.)
inline void give_way_to_the_steps() {
#if defined(__linux__)
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(nice + 5, 19));
#endif
}

}  // namespace varnel_host

#endif
