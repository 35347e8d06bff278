// The study workers for Windows, which has no fork: each worker is this program
// started again with the same command line. It reads the same files and
// reaches the same call with the same items, in a process of its own with
// its own copy of the library's countdowns, and there takes items from a
// counter in memory shared with the parent (an inherited file mapping) and
// writes its results there, as the forked workers of the other builds do.
// A worker must therefore do nothing before the call that a second run of
// the command would notice: the study commands only read their inputs.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/study/progress.h"
#include "host/study/workers.h"

namespace varnel_host {

namespace {

// Names the inherited mapping in a worker's environment.
constexpr const wchar_t *worker_variable = L"VARNEL_WORKER_MAPPING";

// Lives in the shared mapping; lock-free atomics work across processes.
struct shared_state {
  // What the parent asked for: a worker that reaches a different call (its
  // inputs changed between the runs) refuses instead of mixing results.
  std::size_t items;
  std::size_t result_size;
  std::size_t chunk;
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

void worker(shared_state &state, unsigned char *results,
            const std::function<void(std::size_t, unsigned char *)> &work) {
  // Items are handed out in ascending order, so every item below a failed one
  // has already been taken and still runs: the lowest failure is found.
  for (;;) {
    const std::size_t first = state.next.fetch_add(state.chunk);
    if (first >= state.items) return;
    const std::size_t last = std::min(state.items, first + state.chunk);
    for (std::size_t i = first; i < last; ++i) {
      if (i > state.first_failed.load()) return;
      try {
        work(i, results + i * state.result_size);
      } catch (const std::exception &e) {
        record_failure(state, i, e.what());
      }
    }
    state.done.fetch_add(last - first);
  }
}

// The worker's side: never returns.
[[noreturn]] void serve(const wchar_t *mapping_text, std::size_t items, std::size_t result_size,
                        const std::function<void(std::size_t, unsigned char *)> &work) {
  const HANDLE mapping = reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>(std::wcstoull(mapping_text, nullptr, 10)));
  void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (!view) {
    std::fprintf(stderr, "varnel: error: a worker cannot map the parent's results\n");
    _exit(3);
  }
  auto &state = *static_cast<shared_state *>(view);
  if (state.items != items || state.result_size != result_size) {
    record_failure(state, 0, "a worker process read a different study: were its files changed?");
  } else {
    worker(state, static_cast<unsigned char *>(view) + sizeof(shared_state), work);
  }
  std::fflush(stderr);
  _exit(0);  // nothing of the command after this call belongs to a worker
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

}  // namespace

unsigned default_jobs() {
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

namespace {

// Items first to last - 1, their results gathered in item order.
std::vector<unsigned char> run_range(std::size_t first, std::size_t last, std::size_t result_size,
                                     unsigned jobs,
                                     const std::function<void(std::size_t, unsigned char *)> &work,
                                     const std::string &progress_label) {
  const std::size_t items = last - first;
  if (items == 0) return {};
  wchar_t mapping_text[32];
  if (GetEnvironmentVariableW(worker_variable, mapping_text, 32) - 1u < 31u) {
    serve(mapping_text, items, result_size,
          [&](std::size_t i, unsigned char *result) { work(first + i, result); });
  }
  jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, items));
  const std::uint64_t bytes = sizeof(shared_state) + std::uint64_t{items} * result_size;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
  void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (!view) {
    if (mapping) CloseHandle(mapping);
    throw host_error(fmt::format("cannot map {} bytes for results", bytes));
  }
  auto *state = new (view) shared_state{};
  state->items = items;
  state->result_size = result_size;
  // Small chunks keep the workers busy to the end; not so small that the
  // counter becomes the bottleneck.
  state->chunk = std::clamp<std::size_t>(items / (jobs * 64u), 1, 64);
  unsigned char *results = static_cast<unsigned char *>(view) + sizeof(shared_state);

  std::fflush(stdout);
  std::fflush(stderr);
  const std::wstring exe = own_path();
  const std::wstring handle_text =
      std::to_wstring(static_cast<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(mapping)));
  // The workers inherit this process's environment with the mapping named.
  SetEnvironmentVariableW(worker_variable, handle_text.c_str());
  std::vector<HANDLE> running;
  for (unsigned j = 0; j < jobs; ++j) {
    std::wstring command_line = GetCommandLineW();  // CreateProcessW may write to it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      record_failure(
          *state, 0,
          fmt::format("cannot start a worker process (error {})", GetLastError()).c_str());
      break;
    }
    CloseHandle(process.hThread);
    running.push_back(process.hProcess);
  }
  SetEnvironmentVariableW(worker_variable, nullptr);

  const bool progress = !progress_label.empty() && _isatty(_fileno(stderr));
  const auto start = std::chrono::steady_clock::now();
  std::string ended;
  while (!running.empty()) {
    const DWORD wait = WaitForSingleObject(running.front(), progress ? 200 : INFINITE);
    for (auto h = running.begin(); h != running.end();) {
      DWORD code = STILL_ACTIVE;
      if (WaitForSingleObject(*h, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(*h, &code)) {
        ++h;
        continue;
      }
      if (code >= 0xC0000000u) {
        ended = fmt::format("a worker process ended with exception {:#010x}", code);
      } else if (code != 0) {
        ended = "a worker process failed";
      }
      CloseHandle(*h);
      h = running.erase(h);
    }
    if (wait == WAIT_FAILED) break;
    if (progress && !running.empty()) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      draw_progress(progress_label, state->done.load(), items, seconds);
    }
  }
  for (HANDLE h : running) CloseHandle(h);
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  std::string failure;
  if (state->failed.load()) failure = state->message;
  if (failure.empty() && !ended.empty()) failure = ended;
  if (failure.empty() && state->done.load() != items) failure = "the workers left items undone";
  std::vector<unsigned char> out;
  if (failure.empty()) out.assign(results, results + items * result_size);
  state->~shared_state();
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  if (!failure.empty()) throw host_error(failure);
  return out;
}

}  // namespace

// The results of all items come back together and are handed on in order:
// without fork's shared window the Windows host holds every result of the
// range at once.
void stream_in_workers(
    std::size_t first, std::size_t last, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t item, unsigned char *result)> &work,
    const std::function<void(std::size_t item, const unsigned char *result)> &consume,
    const std::string &progress_label) {
  const std::vector<unsigned char> results =
      run_range(first, last, result_size, jobs, work, progress_label);
  for (std::size_t i = first; i < last; ++i) consume(i, results.data() + (i - first) * result_size);
}

std::vector<unsigned char> run_in_workers(
    std::size_t items, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t item, unsigned char *result)> &work,
    const std::string &progress_label) {
  return run_range(0, items, result_size, jobs, work, progress_label);
}

bool study_worker_process() {
  wchar_t mapping_text[32];
  return GetEnvironmentVariableW(worker_variable, mapping_text, 32) - 1u < 31u;
}

}  // namespace varnel_host
