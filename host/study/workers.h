// Items of a study run in worker processes. Instances of one process share
// the library's module-wide countdowns and must be stepped one at a time, so
// parallel work needs separate processes: each worker is a fork of this
// process (the library already loaded, each copy with its own countdowns)
// that takes items from a shared counter and writes fixed-size results into
// shared memory at the item's index. The results do not depend on which
// worker ran an item, as long as each item starts from the same state.
#ifndef VARNEL_HOST_STUDY_WORKERS_H
#define VARNEL_HOST_STUDY_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace varnel_host {

// work(i, result) fills result_size bytes for item i; an exception ends the
// run with its message (the first worker's to fail). Returns items *
// result_size bytes in item order. A progress bar on standard error when
// it is a terminal and progress_label is not empty.
std::vector<unsigned char> run_in_workers(
    std::size_t items, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t item, unsigned char *result)> &work,
    const std::string &progress_label);

// One worker per processor this process may use (its affinity mask).
unsigned default_jobs();

}  // namespace varnel_host

#endif
