// Sharded studies: shard I of N computes a contiguous range of the study's
// items (points of a sweep, lines of a search), so that each shard's cost is
// predictable, and writes them as a part: the CSV of the whole study's rows
// of that range, after comment lines that name the study (a hash of the
// study file and the relay library), the range and what the summary and
// report need. Merging checks that parts of one study cover every item
// exactly once and writes the CSV the unsharded study writes.
#ifndef VARNEL_HOST_STUDY_SHARD_H
#define VARNEL_HOST_STUDY_SHARD_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace varnel_host {

struct shard_spec {
  std::size_t index = 0, count = 0;  // index 1 to count; count 0: not sharded
};

// "I/N" with 1 <= I <= N.
shard_spec parse_shard(const std::string &text);

// Items [first, last) of shard index of count: [items * (index - 1) /
// count, items * index / count), rounded down.
struct item_range {
  std::size_t first = 0, last = 0;
};
item_range shard_range(std::size_t items, const shard_spec &shard);

// 16 hex digits over the study file's text and the library file's bytes.
std::string study_hash(const std::string &study_text, const std::string &library_path);

struct part_header {
  std::string kind;  // "sweep" or "search"
  shard_spec shard;
  std::string hash;
  std::size_t first = 0, count = 0, total = 0;  // items of this part, of the study
  std::string source, description;
  // sweep: the prefault steps, the step length (0: not known) and the
  // host's scheme timers (empty: none); search: its method ("plane" or
  // "location") and resolution.
  uint32_t prefault_steps = 0;
  double step_seconds = 0;
  std::string scheme;
  std::string method;
  double resolution = 0;
};

// The comment lines that begin a part, each ending in a newline.
std::string format_part_header(const part_header &h);

// Reads the comment lines of a part; throws host_error naming file when
// they are missing or malformed. Returns false, reading nothing more, when
// the first line is not the start of a part.
bool read_part_header(std::istream &in, const std::string &file, part_header &h);

}  // namespace varnel_host

#endif
