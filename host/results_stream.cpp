#include "host/results_stream.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unistd.h>

#include "host/host_error.h"
#include "host/phasor_table.h"
#include "host/processors.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

// Formatted and not yet written, at most: bounds the memory a slow disk
// makes the run hold (a part of 4096 steps is about 600 KB a relay).
constexpr std::size_t max_pending_parts = 32;
constexpr std::size_t steps_per_job = 4096;
// One for each formatter at most.
constexpr std::size_t max_spare_buffers = 4;

}  // namespace

bool results_can_stream(const std::filesystem::path &file, const scenario &s) {
  if (has_scheme(s)) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec) return status.type() == std::filesystem::file_type::not_found;
  return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

results_csv_stream::results_csv_stream(const std::filesystem::path &file, const scenario &s)
    : s_(s), file_(file) {
  temporary_ = file;
  temporary_ += fmt::format(".{}.partial", static_cast<long>(getpid()));
  errno = 0;
  out_.open(temporary_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    open_error_ = errno;
    failed_ = true;
  } else {
    const std::string header = results_csv_header(s);
    out_.write(header.data(), static_cast<std::streamsize>(header.size()));
  }
  const unsigned processors = std::max(2u, usable_processors());
  // The stepping thread keeps a processor; the writer needs little. Two at
  // least, so that the rows formatted keep up with the steps while other
  // threads take turns with them.
  const unsigned formatters = std::clamp(processors - 1, 2u, 4u);
  writer_ = std::thread([this] {
    give_way_to_the_steps();
    write_rows();
  });
  for (unsigned t = 0; t < formatters; ++t) {
    formatters_.emplace_back([this] {
      give_way_to_the_steps();
      format_rows();
    });
  }
}

results_csv_stream::~results_csv_stream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!committed_) {
      // Nothing more is written: the rows queued are dropped.
      jobs_.clear();
      failed_ = true;
    }
  }
  stop();
  if (!committed_ && out_.is_open()) {
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void results_csv_stream::add(const run_result &result, std::size_t done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (queued_ < done) {
      const std::size_t end = std::min(done, queued_ + steps_per_job);
      jobs_.push_back({next_job_++, queued_, end, 0, result.relays.data(), nullptr});
      queued_ = end;
    }
  }
  jobs_ready_.notify_all();
}

void results_csv_stream::add_part(std::shared_ptr<const run_result> part, std::size_t first_step) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t begin = 0; begin < part->steps; begin += steps_per_job) {
      const std::size_t end = std::min(part->steps, begin + steps_per_job);
      jobs_.push_back({next_job_++, begin, end, first_step, part->relays.data(), part});
    }
  }
  jobs_ready_.notify_all();
}

void results_csv_stream::format_rows() {
  for (;;) {
    job next{};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobs_ready_.wait(lock, [this] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) return;
      next = std::move(jobs_.front());
      jobs_.pop_front();
      // The part the writer waits for always goes on, so this cannot stall.
      room_.wait(lock, [&] { return next.index < next_written_ + max_pending_parts || failed_; });
      if (failed_) continue;
    }
    fmt::memory_buffer text;
    {
      // A buffer the writer is done with has the room of a part: reusing it
      // spares growing a new one and the kernel zeroing its pages.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        text = std::move(spare_.back());
        spare_.pop_back();
        text.clear();
      }
    }
    format_results_csv_rows(text, s_, next.traces, next.begin, next.end, next.first);
    next.part.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      formatted_.emplace(next.index, std::move(text));
    }
    text_ready_.notify_all();
  }
}

void results_csv_stream::write_rows() {
  for (;;) {
    fmt::memory_buffer text;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      text_ready_.wait(lock, [this] {
        return formatted_.count(next_written_) != 0 ||
               (closing_ && (next_written_ == all_jobs_ || failed_));
      });
      const auto found = formatted_.find(next_written_);
      if (found == formatted_.end()) return;
      text = std::move(found->second);
      formatted_.erase(found);
      ++next_written_;
      if (failed_) {
        room_.notify_all();
        continue;
      }
    }
    room_.notify_all();
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    const int error = errno;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!out_) {
      if (!failed_) open_error_ = error;
      failed_ = true;
      room_.notify_all();
    }
    if (spare_.size() < max_spare_buffers) spare_.push_back(std::move(text));
  }
}

void results_csv_stream::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    closing_ = true;
    all_jobs_ = next_job_;
  }
  jobs_ready_.notify_all();
  text_ready_.notify_all();
  room_.notify_all();
  for (std::thread &t : formatters_) t.join();
  // The formatters are done: whatever the writer waits for is there.
  text_ready_.notify_all();
  writer_.join();
}

void results_csv_stream::commit() {
  stop();
  committed_ = true;
  try {
    if (failed_) throw host_error(cannot_write(file_, open_error_));
    errno = 0;
    out_.flush();
    if (!out_) throw host_error(cannot_write(file_, errno));
    out_.close();
    if (!out_) throw host_error(cannot_write(file_, errno));
    std::error_code ec;
    std::filesystem::rename(temporary_, file_, ec);
    if (ec) throw host_error(fmt::format("cannot write {}: {}", file_.string(), ec.message()));
  } catch (...) {
    if (out_.is_open()) out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    throw;
  }
}

}  // namespace varnel_host
