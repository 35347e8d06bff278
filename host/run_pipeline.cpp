#include "host/run_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/phasor_table.h"
#include "host/processors.h"

namespace varnel_host {

namespace {

// Batches handed from one stage to the next in order; a full queue holds
// back the stage before it, so that reading runs a bounded way ahead of the
// steps.
template <typename T>
class batch_queue {
 public:
  explicit batch_queue(std::size_t capacity) : capacity_(capacity) {}

  // False once the queue is closed.
  bool push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  // False once the queue is closed and empty.
  bool pop(T &item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return true;
  }
  void close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

// Parsing on a few threads, the batches taken in the order given: the steps
// wait for the oldest batch, and a thread per batch would leave the order to
// the scheduler.
class workers {
 public:
  explicit workers(std::size_t count) {
    for (std::size_t t = 0; t < count; ++t)
      threads_.emplace_back([this] {
        give_way_to_the_steps();
        work();
      });
  }
  // Tasks not begun are dropped: their futures report a broken promise.
  ~workers() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread &thread : threads_) thread.join();
  }
  workers(const workers &) = delete;
  workers &operator=(const workers &) = delete;

  template <typename F>
  auto add(F task) -> std::future<decltype(task())> {
    auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
    auto result = packaged->get_future();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      tasks_.emplace_back([packaged] { (*packaged)(); });
    }
    ready_.notify_one();
    return result;
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A batch's rows, row-major; ok false for a batch whose lines fail or for
// what stopped the read (a line too long, a read error).
struct parsed_rows {
  std::vector<float> values;
  bool ok = true;
};

// About 9000 rows of twelve phasors at most: small enough that the last
// batch is formatted and written in a few milliseconds, large enough that
// handing a batch on costs nothing to speak of. The first batches are
// smaller, so that the steps start sooner.
constexpr std::size_t first_batch_bytes = 32 << 10, batch_bytes = 1 << 20;

std::future<parsed_rows> ready(parsed_rows rows) {
  std::promise<parsed_rows> promise;
  promise.set_value(std::move(rows));
  return promise.get_future();
}

// Appends a part of the run to the whole.
void append_part(run_result &whole, const run_result &part) {
  whole.steps += part.steps;
  for (std::size_t k = 0; k < whole.relays.size(); ++k) {
    relay_trace &to = whole.relays[k];
    const relay_trace &from = part.relays[k];
    to.trip.insert(to.trip.end(), from.trip.begin(), from.trip.end());
    to.outputs.insert(to.outputs.end(), from.outputs.begin(), from.outputs.end());
    to.analog.insert(to.analog.end(), from.analog.begin(), from.analog.end());
  }
}

}  // namespace

std::optional<run_result> run_streamed(const relay_library &lib, streamed_scenario &streamed,
                                       results_csv_stream *out, bool &stepped) {
  const scenario &s = streamed.s;
  csv_block_reader &csv = *streamed.rows;
  stepped = false;
  relay_stepper relays(lib, s);

  // Every bit column a relay follows: load_scenario takes 0 or 1 only.
  std::set<int> bit_columns;
  for (const relay_definition &def : s.relays) {
    for (const bit_input_slot &slot : bit_inputs) {
      const bit_input &bit = def.*slot.input;
      if (!bit.column.empty()) bit_columns.insert(def.input->column(bit.column));
    }
  }

  // Parsing a row costs about as much as a step: a few workers keep up with
  // the steps on a busy machine. The rows read run up to a few hundred
  // thousand steps ahead.
  const std::size_t processors = usable_processors();
  workers pool(std::clamp<std::size_t>(processors / 2, 2, 8));
  batch_queue<std::future<parsed_rows>> parsed(32);

  std::thread reader([&] {
    give_way_to_the_steps();
    try {
      for (std::size_t bytes = first_batch_bytes;; bytes = std::min(2 * bytes, batch_bytes)) {
        auto block = std::make_shared<std::string>();
        const csv_block_reader::state state = csv.read(*block, bytes);
        if (!block->empty()) {
          auto parse = [&csv, block] {
            parsed_rows rows;
            rows.ok = csv.parse(*block, rows.values);
            return rows;
          };
          if (!parsed.push(pool.add(parse))) break;
        }
        if (state == csv_block_reader::state::end) break;
        if (state != csv_block_reader::state::more) {
          // Where the steps reach it: the rows before come first.
          parsed_rows stop;
          stop.ok = false;
          parsed.push(ready(std::move(stop)));
          break;
        }
      }
    } catch (...) {
      std::promise<parsed_rows> failed;
      failed.set_exception(std::current_exception());
      parsed.push(failed.get_future());
    }
    parsed.close();
  });
  // Whatever ends the steps, the reader stops before the table it reads
  // goes away.
  struct stop_reader {
    batch_queue<std::future<parsed_rows>> &parsed;
    std::thread &reader;
    ~stop_reader() {
      parsed.close();
      reader.join();
    }
  } stop{parsed, reader};

  // The parts are joined into one trace on another thread as they are
  // stepped: joined at the end, a million steps took the steps 30-40 ms.
  run_result whole;
  whole.relays.resize(s.relays.size());
  batch_queue<std::shared_ptr<const run_result>> stepped_parts(SIZE_MAX);
  std::thread joiner([&] {
    give_way_to_the_steps();
    std::shared_ptr<const run_result> part;
    while (stepped_parts.pop(part)) append_part(whole, *part);
  });
  struct stop_joiner {
    batch_queue<std::shared_ptr<const run_result>> &parts;
    std::thread &joiner;
    ~stop_joiner() {
      parts.close();
      if (joiner.joinable()) joiner.join();
    }
  } stop_joining{stepped_parts, joiner};

  std::size_t steps = 0;
  const std::size_t stride = csv.header().columns.size();
  std::vector<const float *> rows(s.relays.size());
  std::future<parsed_rows> next;
  while (parsed.pop(next)) {
    const parsed_rows batch = next.get();
    if (!batch.ok) return std::nullopt;
    const std::size_t count = batch.values.size() / stride;
    if (count == 0) continue;
    for (int c : bit_columns) {
      for (std::size_t row = 0; row < count; ++row) {
        const float v = batch.values[row * stride + static_cast<std::size_t>(c)];
        if (v != 0.0f && v != 1.0f) return std::nullopt;
      }
    }
    if (static_cast<double>(s.relays.size()) * static_cast<double>(steps + count) >
        static_cast<double>(max_relay_steps)) {
      return std::nullopt;
    }
    auto part = std::make_shared<run_result>();
    part->steps = count;
    part->relays.resize(s.relays.size());
    for (relay_trace &trace : part->relays) {
      trace.trip.resize(count);
      trace.outputs.resize(count);
      trace.analog.resize(count);
    }
    std::fill(rows.begin(), rows.end(), batch.values.data());
    relays.step(rows.data(), count, *part, 0);
    stepped = true;
    if (out) out->add_part(part, steps);
    stepped_parts.push(std::move(part));
    steps += count;
  }
  if (steps == 0) return std::nullopt;
  stepped_parts.close();
  joiner.join();
  return whole;
}

}  // namespace varnel_host
