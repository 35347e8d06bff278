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
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/study/progress.h"
#include "host/study/worker_window.h"

namespace varnel_host {

namespace {

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// SIGTERM (a batch system's cancel) is noted here and acted on by the loop
// that waits for the workers; the previous handler is back after the run.
volatile std::sig_atomic_t terminate_requested = 0;
extern "C" void note_terminate(int) {
  terminate_requested = 1;
}

struct terminate_guard {
  struct sigaction previous {};
  terminate_guard() {
    terminate_requested = 0;
    struct sigaction action {};
    action.sa_handler = note_terminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &previous);
  }
  ~terminate_guard() { sigaction(SIGTERM, &previous, nullptr); }
  terminate_guard(const terminate_guard &) = delete;
  terminate_guard &operator=(const terminate_guard &) = delete;
};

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

void stream_in_workers(std::size_t first, std::size_t last, std::size_t result_size, unsigned jobs,
                       const std::function<void(std::size_t, unsigned char *)> &work,
                       const std::function<void(std::size_t, const unsigned char *)> &consume,
                       const std::string &progress_label) {
  if (last <= first) return;
  const std::size_t items = last - first;
  jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, items));
  const window_layout layout = lay_out_window(items, result_size, jobs);
  const std::size_t bytes = layout.bytes;
  void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw host_error(fmt::format("cannot map {} bytes for results", bytes));
  const window w = open_window(map, items, result_size, layout);
  shared_state *const state = w.state;

  const terminate_guard guard;
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<pid_t> pids;
  const pid_t parent = getpid();
  for (unsigned j = 0; j < jobs; ++j) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A cancel ends a worker at once; only the parent cleans up.
      std::signal(SIGTERM, SIG_DFL);
      // A worker ends with its parent, whatever ended the parent (SIGINT,
      // SIGTERM); the check closes the gap of a parent gone before prctl.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      work_on_chunks(
          w, [&](std::size_t i, unsigned char *result) { work(first + i, result); }, pause_briefly);
      _exit(0);  // no destructors or buffers of the parent's copy
    }
    if (pid < 0) {
      record_failure(*state, 0, "cannot start a worker process");
      state->stop.store(1);
      break;
    }
    pids.push_back(pid);
  }

  const bool progress = !progress_label.empty() && isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto drawn = start;
  std::string ended, failure;
  bool terminated = false;
  hand_on hand_on_ready(w, first, consume);
  std::size_t running = pids.size();
  while (running > 0) {
    if (terminate_requested && !terminated) {
      terminated = true;
      state->stop.store(1);
      for (pid_t pid : pids) kill(pid, SIGKILL);
    }
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ended = WIFSIGNALED(status)
                    ? fmt::format("a worker process ended by signal {}", WTERMSIG(status))
                    : "a worker process failed";
        // The others would wait for its chunk's slot forever.
        state->stop.store(1);
      }
      continue;
    }
    if (pid < 0) break;
    const bool any = hand_on_ready();
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - drawn > std::chrono::milliseconds(200)) {
      drawn = now;
      draw_progress(progress_label, state->done.load(), items,
                    std::chrono::duration<double>(now - start).count());
    }
    if (!any) pause_briefly();
  }
  hand_on_ready();
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  if (terminated || terminate_requested) failure = "stopped by SIGTERM";
  if (failure.empty() && state->failed.load()) failure = state->message;
  if (failure.empty() && !ended.empty()) failure = ended;
  if (failure.empty() && !hand_on_ready.consume_error && hand_on_ready.next != w.chunks()) {
    failure = "the workers left items undone";
  }
  state->~shared_state();
  munmap(map, bytes);
  if (!failure.empty()) throw host_error(failure);
  if (hand_on_ready.consume_error) std::rethrow_exception(hand_on_ready.consume_error);
}

// The workers are forks: they never run the command's own code.
bool study_worker_process() {
  return false;
}

}  // namespace varnel_host
