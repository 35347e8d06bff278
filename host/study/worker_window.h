// The memory a study's worker processes share with their parent, the same on
// every platform: the run's state, then a window of result slots. Workers take
// chunks of items from a counter and fill a chunk's slot; the parent hands the
// results on in item order and frees the slot. Only how workers start, wait
// and end belongs to the platform (workers.cpp, workers_windows.cpp).
#ifndef VARNEL_HOST_STUDY_WORKER_WINDOW_H
#define VARNEL_HOST_STUDY_WORKER_WINDOW_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace varnel_host {

// Lives at the start of the shared mapping; lock-free atomics work across
// processes.
struct shared_state {
  // What the parent asked for and how it laid the window out. A worker that
  // reaches a different call (its inputs changed between the runs) can tell.
  std::size_t items;
  std::size_t result_size;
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

// The slots start on the first cache line after the state.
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
  std::size_t chunks() const { return (state->items + state->chunk - 1) / state->chunk; }
};

// How `items` results of `result_size` bytes are laid out for `jobs` workers
// (jobs already at most items).
struct window_layout {
  std::size_t chunk, slot_count, stride;
  std::uint64_t bytes;  // of the whole mapping
};
window_layout lay_out_window(std::size_t items, std::size_t result_size, unsigned jobs);

// Builds the state and the slot headers in `mapping` (layout.bytes long).
window open_window(void *mapping, std::size_t items, std::size_t result_size,
                   const window_layout &layout);

void record_failure(shared_state &state, std::size_t item, const char *what);

// A worker's loop: chunks until none is left or the parent stops the run;
// work(i, result) for items 0 <= i < items. pause() waits while the chunk's
// slot still holds an older chunk.
void work_on_chunks(const window &w, const std::function<void(std::size_t, unsigned char *)> &work,
                    void (*pause)());

// The parent's side: hands on every chunk that is ready, in order, to
// consume(first + i, result). An exception from consume stops the workers and
// is kept for the caller to rethrow once they have ended.
struct hand_on {
  hand_on(const window &w_, std::size_t first_,
          const std::function<void(std::size_t, const unsigned char *)> &consume_)
      : w(w_), first(first_), consume(consume_) {}

  window w;
  std::size_t first;
  const std::function<void(std::size_t, const unsigned char *)> &consume;
  std::size_t next = 0;  // the next chunk to hand on
  std::exception_ptr consume_error;

  // Whether any chunk was handed on.
  bool operator()();
};

}  // namespace varnel_host

#endif
