#include "host/study/progress.h"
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

namespace varnel_host {

namespace {

// Lives in the shared mapping; lock-free atomics work across processes.
struct shared_state {
  std::atomic<std::size_t> next_chunk;
  std::atomic<std::size_t> consumed;  // chunks the parent has handed on
  std::atomic<std::size_t> done;      // items computed
  std::atomic<int> failed;
  std::atomic<int> stop;  // the parent gives up: leave at once
  // The lowest item that failed, so that the error reported does not depend
  // on which worker got there first.
  std::atomic<std::size_t> first_failed{SIZE_MAX};
  std::atomic_flag message_lock = ATOMIC_FLAG_INIT;
  char message[2048];
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// One slot of the window: chunk k lives in slot k % slots; ready holds k + 1
// once the chunk's results are written (or abandoned after a failure).
struct slot_header {
  alignas(64) std::atomic<std::size_t> ready;
};

struct window {
  shared_state *state;
  unsigned char *slots;
  std::size_t count, stride, chunk, result_size;

  slot_header &header(std::size_t k) const {
    return *reinterpret_cast<slot_header *>(slots + (k % count) * stride);
  }
  unsigned char *results(std::size_t k) const {
    return slots + (k % count) * stride + sizeof(slot_header);
  }
};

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

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void worker(const window &w, std::size_t first, std::size_t items,
            const std::function<void(std::size_t, unsigned char *)> &work) {
  shared_state &state = *w.state;
  // Chunks are handed out in ascending order, so every item below a failed
  // one has already been taken and still runs: the lowest failure is found.
  for (;;) {
    const std::size_t k = state.next_chunk.fetch_add(1);
    const std::size_t begin = k * w.chunk;
    if (begin >= items) return;
    const std::size_t end = std::min(items, begin + w.chunk);
    while (k >= state.consumed.load() + w.count) {  // the slot still holds chunk k - count
      if (state.stop.load() || begin > state.first_failed.load()) return;
      pause_briefly();
    }
    unsigned char *results = w.results(k);
    for (std::size_t i = begin; i < end; ++i) {
      if (state.stop.load() || i > state.first_failed.load()) break;
      try {
        work(first + i, results + (i - begin) * w.result_size);
      } catch (const std::exception &e) {
        record_failure(state, i, e.what());
      }
    }
    state.done.fetch_add(end - begin);
    w.header(k).ready.store(k + 1, std::memory_order_release);
  }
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
  // Small chunks keep the workers busy to the end; not so small that the
  // counter becomes the bottleneck. Four slots a worker let each run ahead of
  // the slowest chunk without holding more than that.
  const std::size_t chunk = std::clamp<std::size_t>(items / (jobs * 64u), 1, 64);
  const std::size_t chunks = (items + chunk - 1) / chunk;
  const std::size_t slot_count = std::min<std::size_t>(chunks, jobs * 4u);
  const std::size_t stride = (sizeof(slot_header) + chunk * result_size + 63) / 64 * 64;
  const std::size_t bytes = sizeof(shared_state) + 64 + slot_count * stride;
  void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw host_error(fmt::format("cannot map {} bytes for results", bytes));
  auto *state = new (map) shared_state{};
  unsigned char *slots = static_cast<unsigned char *>(map) + (sizeof(shared_state) + 63) / 64 * 64;
  for (std::size_t k = 0; k < slot_count; ++k) new (slots + k * stride) slot_header{};
  const window w{state, slots, slot_count, stride, chunk, result_size};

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
      worker(w, first, items, work);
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
  std::exception_ptr consume_error;
  bool terminated = false;
  std::size_t next = 0;  // the next chunk to hand on
  const auto hand_on = [&] {
    bool any = false;
    while (next < chunks && w.header(next).ready.load(std::memory_order_acquire) == next + 1) {
      if (!state->failed.load() && !consume_error) {
        const std::size_t begin = next * chunk, end = std::min(items, begin + chunk);
        try {
          for (std::size_t i = begin; i < end; ++i) {
            consume(first + i, w.results(next) + (i - begin) * result_size);
          }
        } catch (...) {
          consume_error = std::current_exception();
          state->stop.store(1);
        }
      }
      ++next;
      state->consumed.store(next);
      any = true;
    }
    return any;
  };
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
    const bool any = hand_on();
    const auto now = std::chrono::steady_clock::now();
    if (progress && now - drawn > std::chrono::milliseconds(200)) {
      drawn = now;
      draw_progress(progress_label, state->done.load(), items,
                    std::chrono::duration<double>(now - start).count());
    }
    if (!any) pause_briefly();
  }
  hand_on();
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  if (terminated || terminate_requested) failure = "stopped by SIGTERM";
  if (failure.empty() && state->failed.load()) failure = state->message;
  if (failure.empty() && !ended.empty()) failure = ended;
  if (failure.empty() && !consume_error && next != chunks) {
    failure = "the workers left items undone";
  }
  state->~shared_state();
  munmap(map, bytes);
  if (!failure.empty()) throw host_error(failure);
  if (consume_error) std::rethrow_exception(consume_error);
}

std::vector<unsigned char> run_in_workers(
    std::size_t items, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t, unsigned char *)> &work,
    const std::string &progress_label) {
  std::vector<unsigned char> out(items * result_size);
  stream_in_workers(
      0, items, result_size, jobs, work,
      [&](std::size_t i, const unsigned char *result) {
        std::memcpy(out.data() + i * result_size, result, result_size);
      },
      progress_label);
  return out;
}

// The workers are forks: they never run the command's own code.
bool study_worker_process() {
  return false;
}

}  // namespace varnel_host
