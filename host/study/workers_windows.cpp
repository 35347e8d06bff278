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
#include "host/study/worker_window.h"
#include "host/study/workers.h"

namespace varnel_host {

namespace {

// Names the inherited mapping in a worker's environment.
constexpr const wchar_t *worker_variable = L"VARNEL_WORKER_MAPPING";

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
    work_on_chunks({&state, static_cast<unsigned char *>(view) + slots_offset}, work,
                   [] { Sleep(1); });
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
  const window_layout layout = lay_out_window(items, result_size, jobs);
  const std::uint64_t bytes = layout.bytes;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE mapping =
      CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE,
                         static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), nullptr);
  void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (!view) {
    if (mapping) CloseHandle(mapping);
    throw host_error(fmt::format("cannot map {} bytes for results", bytes));
  }
  const window w = open_window(view, items, result_size, layout);
  shared_state *const state = w.state;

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
  hand_on hand_on_ready(w, first, consume);
  while (!running.empty()) {
    const bool any = hand_on_ready();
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
  hand_on_ready();
  if (progress) std::fprintf(stderr, "\r%*s\r", 80, "");

  if (state->failed.load()) failure = state->message;
  if (failure.empty() && !ended.empty()) failure = ended;
  if (failure.empty() && !hand_on_ready.consume_error && hand_on_ready.next != w.chunks()) {
    failure = "the workers left items undone";
  }
  state->~shared_state();
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  if (!failure.empty()) throw host_error(failure);
  if (hand_on_ready.consume_error) std::rethrow_exception(hand_on_ready.consume_error);
}

bool study_worker_process() {
  wchar_t mapping_text[32];
  return GetEnvironmentVariableW(worker_variable, mapping_text, 32) - 1u < 31u;
}

}  // namespace varnel_host
