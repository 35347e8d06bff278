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
#include <exception>
#include <new>
#include <string>
#include <vector>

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
  // The window of slots, as the parent laid it out.
  std::size_t chunk, slot_count, stride;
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

// One slot of the window: chunk k lives in slot k % slot_count; ready holds
// k + 1 once the chunk's results are written (or abandoned after a failure).
struct slot_header {
  alignas(64) std::atomic<std::size_t> ready;
};

constexpr std::size_t slots_offset = (sizeof(shared_state) + 63) / 64 * 64;

struct window {
  shared_state *state;
  unsigned char *slots;

  slot_header &header(std::size_t k) const {
    return *reinterpret_cast<slot_header *>(slots + (k % state->slot_count) * state->stride);
  }
  unsigned char *results(std::size_t k) const {
    return slots + (k % state->slot_count) * state->stride + sizeof(slot_header);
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

void worker(const window &w, const std::function<void(std::size_t, unsigned char *)> &work) {
  shared_state &state = *w.state;
  // Chunks are handed out in ascending order, so every item below a failed
  // one has already been taken and still runs: the lowest failure is found.
  for (;;) {
    const std::size_t k = state.next_chunk.fetch_add(1);
    const std::size_t begin = k * state.chunk;
    if (begin >= state.items) return;
    const std::size_t end = std::min(state.items, begin + state.chunk);
    while (k >= state.consumed.load() + state.slot_count) {  // the slot holds an older chunk
      if (state.stop.load() || begin > state.first_failed.load()) return;
      Sleep(1);
    }
    unsigned char *results = w.results(k);
    for (std::size_t i = begin; i < end; ++i) {
      if (state.stop.load() || i > state.first_failed.load()) break;
      try {
        work(i, results + (i - begin) * state.result_size);
      } catch (const std::exception &e) {
        record_failure(state, i, e.what());
      }
    }
    state.done.fetch_add(end - begin);
    w.header(k).ready.store(k + 1, std::memory_order_release);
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
    worker({&state, static_cast<unsigned char *>(view) + slots_offset}, work);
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

void stream_in_workers(std::size_t first, std::size_t last, std::size_t result_size, unsigned jobs,
                       const std::function<void(std::size_t, unsigned char *)> &work,
                       const std::function<void(std::size_t, const unsigned char *)> &consume,
                       const std::string &progress_label) {
  if (last <= first) return;
  const std::size_t items = last - first;
  wchar_t mapping_text[32];
  if (GetEnvironmentVariableW(worker_variable, mapping_text, 32) - 1u < 31u) {
    serve(mapping_text, items, result_size,
          [&](std::size_t i, unsigned char *result) { work(first + i, result); });
  }
  jobs = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, items));
  // Small chunks keep the workers busy to the end; not so small that the
  // counter becomes the bottleneck. Four slots a worker let each run ahead of
  // the slowest chunk without holding more than that.
  const std::size_t chunk = std::clamp<std::size_t>(items / (jobs * 64u), 1, 64);
  const std::size_t chunks = (items + chunk - 1) / chunk;
  const std::size_t slot_count = std::min<std::size_t>(chunks, jobs * 4u);
  const std::size_t stride = (sizeof(slot_header) + chunk * result_size + 63) / 64 * 64;
  const std::uint64_t bytes = slots_offset + std::uint64_t{slot_count} * stride;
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
  state->chunk = chunk;
  state->slot_count = slot_count;
  state->stride = stride;
  unsigned char *slots = static_cast<unsigned char *>(view) + slots_offset;
  for (std::size_t k = 0; k < slot_count; ++k) new (slots + k * stride) slot_header{};
  const window w{state, slots};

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
      state->stop.store(1);
      break;
    }
    CloseHandle(process.hThread);
    running.push_back(process.hProcess);
  }
  SetEnvironmentVariableW(worker_variable, nullptr);

  const bool progress = !progress_label.empty() && _isatty(_fileno(stderr));
  const auto start = std::chrono::steady_clock::now();
  auto drawn = start;
  std::string ended, failure;
  std::exception_ptr consume_error;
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
  while (!running.empty()) {
    const bool any = hand_on();
    // A worker's end wakes the wait at once; otherwise it doubles as the pause.
    const DWORD waited =
        static_cast<DWORD>(std::min<std::size_t>(running.size(), MAXIMUM_WAIT_OBJECTS));
    const DWORD wait = WaitForMultipleObjects(waited, running.data(), FALSE, any ? 0 : 1);
    if (wait == WAIT_FAILED) break;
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
      // The others would wait for its chunk's slot forever.
      if (code != 0) state->stop.store(1);
      CloseHandle(*h);
      h = running.erase(h);
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress && !running.empty() && now - drawn > std::chrono::milliseconds(200)) {
      drawn = now;
      draw_progress(progress_label, state->done.load(), items,
                    std::chrono::duration<double>(now - start).count());
    }
  }
  for (HANDLE h : running) CloseHandle(h);
  hand_on();
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  if (state->failed.load()) failure = state->message;
  if (failure.empty() && !ended.empty()) failure = ended;
  if (failure.empty() && !consume_error && next != chunks) {
    failure = "the workers left items undone";
  }
  state->~shared_state();
  UnmapViewOfFile(view);
  CloseHandle(mapping);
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

bool study_worker_process() {
  wchar_t mapping_text[32];
  return GetEnvironmentVariableW(worker_variable, mapping_text, 32) - 1u < 31u;
}

}  // namespace varnel_host
