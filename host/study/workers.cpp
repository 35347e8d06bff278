#include "host/study/workers.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "host/host_error.h"

namespace varnel_host {

namespace {

// Lives in the shared mapping; lock-free atomics work across processes.
struct shared_state {
  std::atomic<std::size_t> next;
  std::atomic<std::size_t> done;
  std::atomic<int> failed;
  // The lowest item that failed, so that the error reported does not depend
  // on which worker got there first.
  std::atomic<std::size_t> first_failed{SIZE_MAX};
  std::atomic_flag message_lock = ATOMIC_FLAG_INIT;
  char message[2048];
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

void record_failure(shared_state &state, std::size_t item, const char *what) {
  while (state.message_lock.test_and_set(std::memory_order_acquire)) {
  }
  if (item < state.first_failed.load()) {
    state.first_failed.store(item);
    std::snprintf(state.message, sizeof state.message, "%s", what);
  }
  state.failed.store(1);
  state.message_lock.clear(std::memory_order_release);
}

void worker(shared_state &state, unsigned char *results, std::size_t items, std::size_t result_size,
            std::size_t chunk, const std::function<void(std::size_t, unsigned char *)> &work) {
  // Items are handed out in ascending order, so every item below a failed one
  // has already been taken and still runs: the lowest failure is found.
  for (;;) {
    const std::size_t first = state.next.fetch_add(chunk);
    if (first >= items) return;
    const std::size_t last = std::min(items, first + chunk);
    for (std::size_t i = first; i < last; ++i) {
      if (i > state.first_failed.load()) return;
      try {
        work(i, results + i * result_size);
      } catch (const std::exception &e) {
        record_failure(state, i, e.what());
      }
    }
    state.done.fetch_add(last - first);
  }
}

void draw_progress(const std::string &label, std::size_t done, std::size_t items, double seconds) {
  constexpr int width = 30;
  const double part = items ? static_cast<double>(done) / static_cast<double>(items) : 1.0;
  const int filled = static_cast<int>(part * width);
  std::string left = "--";
  if (done > 0) {
    left = fmt::format("{:.0f} s",
                       seconds * static_cast<double>(items - done) / static_cast<double>(done));
  }
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %s, %s left   ", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), done, items, label.c_str(), left.c_str());
  std::fflush(stderr);
}

}  // namespace

unsigned default_jobs() {
  // The processors this process may run on (taskset, a container's cpuset),
  // not all of the machine's.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::vector<unsigned char> run_in_workers(
    std::size_t items, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t, unsigned char *)> &work,
    const std::string &progress_label) {
  if (items == 0) return {};
  jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, items));
  const std::size_t bytes = sizeof(shared_state) + items * result_size;
  void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw host_error(fmt::format("cannot map {} bytes for results", bytes));
  auto *state = new (map) shared_state{};
  unsigned char *results = static_cast<unsigned char *>(map) + sizeof(shared_state);
  // Small chunks keep the workers busy to the end; not so small that the
  // counter becomes the bottleneck.
  const std::size_t chunk = std::clamp<std::size_t>(items / (jobs * 64u), 1, 64);

  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> pids;
  const pid_t parent = getpid();
  for (unsigned j = 0; j < jobs; ++j) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A worker ends with its parent, whatever ended the parent (SIGINT,
      // SIGTERM); the check closes the gap of a parent gone before prctl.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      worker(*state, results, items, result_size, chunk, work);
      _exit(0);  // no destructors or buffers of the parent's copy
    }
    if (pid < 0) {
      record_failure(*state, 0, "cannot start a worker process");
      break;
    }
    pids.push_back(pid);
  }

  const bool progress = !progress_label.empty() && isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  std::string ended;
  std::size_t running = pids.size();
  while (running > 0) {
    int status = 0;
    const pid_t pid = progress ? waitpid(-1, &status, WNOHANG) : waitpid(-1, &status, 0);
    if (pid > 0) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ended = WIFSIGNALED(status)
                    ? fmt::format("a worker process ended by signal {}", WTERMSIG(status))
                    : "a worker process failed";
      }
      continue;
    }
    if (pid < 0) break;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    draw_progress(progress_label, state->done.load(), items, seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  std::string failure;
  if (state->failed.load()) failure = state->message;
  if (failure.empty() && !ended.empty()) failure = ended;
  if (failure.empty() && state->done.load() != items) failure = "the workers left items undone";
  std::vector<unsigned char> out;
  if (failure.empty()) out.assign(results, results + items * result_size);
  state->~shared_state();
  munmap(map, bytes);
  if (!failure.empty()) throw host_error(failure);
  return out;
}

}  // namespace varnel_host
