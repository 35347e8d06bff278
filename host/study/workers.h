// Items of a study run in worker processes. Instances of one process share
// the library's module-wide countdowns and must be stepped one at a time, so
// parallel work needs separate processes: each worker is a fork of this
// process (the library already loaded, each copy with its own countdowns)
// that takes chunks of items from a shared counter and writes fixed-size
// results into a window of slots in shared memory. The parent hands the
// results on in item order as chunks complete, so memory holds a few chunks
// per worker, not every item. The results do not depend on which worker ran
// an item, as long as each item starts from the same state.
#ifndef VARNEL_HOST_STUDY_WORKERS_H
#define VARNEL_HOST_STUDY_WORKERS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace varnel_host {

// work(i, result) fills result_size bytes for item i (first <= i < last);
// an exception ends the run with its message (the lowest failed item's).
// consume(i, result) runs in this process for every item in ascending
// order; an exception from it stops the workers and leaves the call. A
// progress bar on standard error when it is a terminal and progress_label is
// not empty. SIGTERM during the run stops the workers and throws host_error.
void stream_in_workers(
    std::size_t first, std::size_t last, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t item, unsigned char *result)> &work,
    const std::function<void(std::size_t item, const unsigned char *result)> &consume,
    const std::string &progress_label);

// All items 0 to items - 1, their results gathered in item order
// (items * result_size bytes).
std::vector<unsigned char> run_in_workers(
    std::size_t items, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t item, unsigned char *result)> &work,
    const std::string &progress_label);

// One worker per processor this process may use (its affinity mask).
unsigned default_jobs();

// Whether this process is a worker that runs the command line again to reach
// the workers' call (Windows, which has no fork): it must write no output.
bool study_worker_process();

}  // namespace varnel_host

#endif
