/*
 * Shares a run's items among worker processes and passes the results back in item order. The state
 * must be built in the mapping before workers start. They claim chunks from one counter, fill
 * slots and mark them ready, while the parent consumes ready chunks and advances a count that lets
 * slots be reused. Failures and stop requests travel through the same state.
 */
#include "host/study/worker_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/study/workers.h"

namespace varnel_host {

window_layout lay_out_window(std::size_t items, std::size_t result_size, unsigned jobs) {
  // Small chunks keep the workers busy to the end; not so small that the
  // counter becomes the bottleneck. Four slots a worker let each run ahead of
  // the slowest chunk without holding more than that.
  const std::size_t chunk = std::clamp<std::size_t>(items / (jobs * 64u), 1, 64);
  const std::size_t chunks = (items + chunk - 1) / chunk;
  const std::size_t slot_count = std::min<std::size_t>(chunks, jobs * 4u);
  // Rounding up to 64 keeps each header aligned. With 1000 items of 8 bytes and 4 jobs, chunk is
  // 3, there are 334 chunks in 16 slots, and stride is 64 + 24 rounded up to 128.
  const std::size_t stride = (sizeof(slot_header) + chunk * result_size + 63) / 64 * 64;
  return {chunk, slot_count, stride, slots_offset + std::uint64_t{slot_count} * stride};
}

window open_window(void *mapping, std::size_t items, std::size_t result_size,
                   const window_layout &layout) {
  auto *state = new (mapping) shared_state{};
  state->items = items;
  state->result_size = result_size;
  state->chunk = layout.chunk;
  state->slot_count = layout.slot_count;
  state->stride = layout.stride;
  unsigned char *slots = static_cast<unsigned char *>(mapping) + slots_offset;
  for (std::size_t k = 0; k < layout.slot_count; ++k) {
    new (slots + k * layout.stride) slot_header{};
  }
  return {state, slots};
}

void record_failure(shared_state &state, std::size_t item, const char *what) {
  while (state.message_lock.test_and_set(std::memory_order_acquire)) {
  }
  // first_failed starts at SIZE_MAX, so the first failure passes; later ones replace the message
  // only for a lower item.
  if (item < state.first_failed.load()) {
    state.first_failed.store(item);
    std::snprintf(state.message, sizeof state.message, "%s", what);
  }
  state.failed.store(1);
  state.message_lock.clear(std::memory_order_release);
}

void work_on_chunks(const window &w, const std::function<void(std::size_t, unsigned char *)> &work,
                    void (*pause)()) {
  shared_state &state = *w.state;
  // Chunks are handed out in ascending order, so every item below a failed
  // one has already been taken and still runs: the lowest failure is found.
  for (;;) {
    const std::size_t k = state.next_chunk.fetch_add(1);
    const std::size_t begin = k * state.chunk;
    if (begin >= state.items) return;
    const std::size_t end = std::min(state.items, begin + state.chunk);
    // With 16 slots and nothing consumed, chunk 16 waits here until chunk 0 is handed on.
    while (k >= state.consumed.load() + state.slot_count) {  // the slot holds an older chunk
      if (state.stop.load() || begin > state.first_failed.load()) return;
      pause();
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
    // The release makes the results visible to the parent's acquire load. Storing k + 1 tells this
    // chunk from a fresh slot's 0 and from the slot's earlier chunks.
    w.header(k).ready.store(k + 1, std::memory_order_release);
  }
}

bool hand_on::operator()() {
  shared_state &state = *w.state;
  const std::size_t chunks = w.chunks();
  bool any = false;
  while (next < chunks && w.header(next).ready.load(std::memory_order_acquire) == next + 1) {
    // After a failure chunks are still passed over, unconsumed, so their slots free up for workers
    // waiting with lower items.
    if (!state.failed.load() && !consume_error) {
      const std::size_t begin = next * state.chunk;
      const std::size_t end = std::min(state.items, begin + state.chunk);
      try {
        for (std::size_t i = begin; i < end; ++i) {
          consume(first + i, w.results(next) + (i - begin) * state.result_size);
        }
      } catch (...) {
        consume_error = std::current_exception();
        state.stop.store(1);
      }
    }
    ++next;
    // Stored only after consume has read the results, since a worker may then overwrite the slot.
    state.consumed.store(next);
    any = true;
  }
  return any;
}

std::vector<unsigned char> run_in_workers(
    std::size_t items, std::size_t result_size, unsigned jobs,
    const std::function<void(std::size_t, unsigned char *)> &work,
    const std::string &progress_label) {
  // With no items this stays empty, as stream_in_workers returns at once.
  std::vector<unsigned char> out(items * result_size);
  stream_in_workers(
      0, items, result_size, jobs, work,
      [&](std::size_t i, const unsigned char *result) {
        std::memcpy(out.data() + i * result_size, result, result_size);
      },
      progress_label);
  return out;
}

}  // namespace varnel_host
