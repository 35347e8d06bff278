// The results CSV of a run written while the relays step: finished steps are
// formatted by a few threads and written in order by another, into a
// temporary file beside the target that is renamed when the output is
// committed, so that a long run costs about its steps.
#ifndef VARNEL_HOST_RESULTS_STREAM_H
#define VARNEL_HOST_RESULTS_STREAM_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// Whether the results of s to file can be written while s runs: a regular
// file (or none yet), and no relay with a scheme, whose trip column needs
// the whole run. Otherwise write_results_csv writes them after the run.
bool results_can_stream(const std::filesystem::path &file, const scenario &s);

class results_csv_stream {
 public:
  // Never throws for the file: a file that cannot be written fails commit,
  // where write_file_atomically would have failed.
  results_csv_stream(const std::filesystem::path &file, const scenario &s);
  // Removes the temporary file unless committed.
  ~results_csv_stream();
  results_csv_stream(const results_csv_stream &) = delete;
  results_csv_stream &operator=(const results_csv_stream &) = delete;

  // Steps [0, done) of result are final (a run_progress).
  void add(const run_result &result, std::size_t done);
  // Or the run in parts, each held until its rows are formatted: part holds
  // the steps after the run's first first_step.
  void add_part(std::shared_ptr<const run_result> part, std::size_t first_step);
  // After the last add: waits for the rows, closes the file and renames it
  // to its name; throws host_error as write_file_atomically does.
  void commit();

 private:
  // Rows [begin, end) of traces, the run's steps from first + 1 on.
  struct job {
    std::size_t index, begin, end, first;
    const relay_trace *traces;
    std::shared_ptr<const run_result> part;  // the owner of traces, if a part
  };
  void format_rows();
  void write_rows();
  void stop();

  const scenario &s_;
  std::filesystem::path file_, temporary_;
  std::ofstream out_;
  int open_error_ = 0;
  bool failed_ = false, committed_ = false;

  std::mutex mutex_;
  std::condition_variable jobs_ready_, text_ready_, room_;
  std::deque<job> jobs_;
  std::map<std::size_t, fmt::memory_buffer> formatted_;  // by job index, not yet written
  std::vector<fmt::memory_buffer> spare_;                // written, for the formatters again
  std::size_t queued_ = 0, next_job_ = 0, next_written_ = 0, all_jobs_ = 0;
  bool closing_ = false;
  std::vector<std::thread> formatters_;
  std::thread writer_;
};

}  // namespace varnel_host

#endif
