/*
 * Splits a study's items into numbered shards and writes and reads the header that identifies each
 * shard's part file. The header carries the shard, its item range, a hash over study text and
 * library, and the settings of the sweep or search. format_part_header and read_part_header must
 * agree on line order and wording, since the reader takes the lines strictly in sequence.
 */
#include "host/study/shard.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "host/host_error.h"

namespace varnel_host {

namespace {

// Part comment lines hold one line of text each.
std::string escape(const std::string &text) {
  // Doubling the backslash keeps a literal backslash followed by n distinct from an escaped line
  // break when unescape reads it back.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      // An unknown escape yields its second character, which also covers the doubled backslash; a
      // lone backslash at the end of the text is kept.
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

constexpr uint64_t fnv_offset = 14695981039346656037ull, fnv_prime = 1099511628211ull;

// FNV-1a: h carries over between calls, so data fed in blocks hashes as if it were one piece. The
// unsigned cast keeps bytes from 0x80 up from being sign-extended into the upper bits of h.
void fnv(uint64_t &h, const char *data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= fnv_prime;
  }
}

}  // namespace

shard_spec parse_shard(const std::string &text) {
  shard_spec s;
  char *end = nullptr;
  const auto number = [&](const char *from) -> std::size_t {
    // strtoull would accept leading blanks and signs; the digit test turns them into 0, which the
    // range check refuses. For "2/" end stays on the slash and count is 0, so that is refused too.
    if (*from < '0' || *from > '9') return 0;
    return static_cast<std::size_t>(std::strtoull(from, &end, 10));
  };
  s.index = number(text.c_str());
  const bool slash = end && *end == '/';
  if (slash) s.count = number(end + 1);
  if (!slash || !end || *end != '\0' || s.index < 1 || s.count < 1 || s.index > s.count ||
      s.count > 1000000) {
    throw host_error(
        fmt::format("--shard '{}' must be I/N with 1 <= I <= N <= 1000000, as 2/8", text));
  }
  return s;
}

item_range shard_range(std::size_t items, const shard_spec &shard) {
  if (shard.count == 0) return {0, items};
  // items * k / count without overflow: items = q * count + r.
  const std::size_t q = items / shard.count, r = items % shard.count;
  // Each shard ends where the next begins, and the last bound is items. 10 items in 3 shards give
  // q = 3, r = 1 and bounds 0, 3, 6, 10, so the sizes are 3, 3 and 4.
  const auto bound = [&](std::size_t k) { return q * k + r * k / shard.count; };
  return {bound(shard.index - 1), bound(shard.index)};
}

std::string study_hash(const std::string &study_text, const std::string &library_path) {
  uint64_t h = fnv_offset;
  fnv(h, study_text.data(), study_text.size());
  fnv(h, "", 1);
  std::ifstream lib(library_path, std::ios::binary);
  char buffer[1 << 16];
  // The last block is usually short and makes read fail, so gcount decides whether there are still
  // bytes to hash.
  while (lib.read(buffer, sizeof buffer) || lib.gcount() > 0) {
    fnv(h, buffer, static_cast<std::size_t>(lib.gcount()));
  }
  return fmt::format("{:016x}", h);
}

std::string format_part_header(const part_header &h) {
  std::string out =
      fmt::format("# varnel {} part {}/{}, study {}, from item {}, {} of {}\n", h.kind,
                  h.shard.index, h.shard.count, h.hash, h.first, h.count, h.total);
  out += "# source " + escape(h.source) + "\n";
  out += "# description " + escape(h.description) + "\n";
  if (h.kind == "sweep") {
    // Parts of sweeps without a step length or scheme keep the one number.
    out += fmt::format("# prefault_steps {}", h.prefault_steps);
    if (h.step_seconds) out += fmt::format(" step_seconds {}", h.step_seconds);
    // The scheme comes last because the reader takes everything up to the end of the line as its
    // text.
    if (!h.scheme.empty()) out += " scheme " + escape(h.scheme);
    out += '\n';
  } else {
    out += fmt::format("# method {} resolution {}\n", h.method, h.resolution);
  }
  return out;
}

// Returns false without consuming anything if the stream does not start with '#'; a first line of
// another form is consumed and may leave h partly filled. Damage in the later lines throws
// instead.
bool read_part_header(std::istream &in, const std::string &file, part_header &h) {
  if (in.peek() != '#') return false;
  std::string line;
  std::getline(in, line);
  char kind[16] = {}, hash[17] = {};
  std::size_t index = 0, count = 0;
  // %16s stops after the 16 hex digits of the hash, leaving the comma for the format to match.
  if (std::sscanf(line.c_str(), "# varnel %15s part %zu/%zu, study %16s, from item %zu, %zu of %zu",
                  kind, &index, &count, hash, &h.first, &h.count, &h.total) != 7) {
    return false;
  }
  h.kind = kind;
  if (!h.kind.empty() && h.kind.back() == ',') h.kind.pop_back();
  h.shard = {index, count};
  h.hash = hash;
  const auto field = [&](const std::string &name) {
    if (!std::getline(in, line) || line.rfind("# " + name + " ", 0) != 0) {
      // An empty value leaves no space after the name.
      if (line == "# " + name) return std::string();
      throw host_error(fmt::format("{}: the part's '# {}' line is missing", file, name));
    }
    return line.substr(name.size() + 3);
  };
  h.source = unescape(field("source"));
  h.description = unescape(field("description"));
  if (h.kind == "sweep") {
    const std::string line_text = field("prefault_steps");
    char *end = nullptr;
    h.prefault_steps = static_cast<uint32_t>(std::strtoul(line_text.c_str(), &end, 10));
    std::string rest = end;
    if (rest.rfind(" step_seconds ", 0) == 0) {
      // 14 is the length of " step_seconds ". After "200 step_seconds 0.001 scheme a" has given up
      // its two numbers, rest is " scheme a"; a missing optional field leaves its member of h as
      // it was.
      h.step_seconds = std::strtod(rest.c_str() + 14, &end);
      rest = end;
    }
    if (rest.rfind(" scheme ", 0) == 0) {
      h.scheme = unescape(rest.substr(8));
    } else if (!rest.empty()) {
      throw host_error(fmt::format("{}: the part's '# prefault_steps' line is malformed", file));
    }
  } else {
    const std::string m = field("method");
    char method[16] = {};
    if (std::sscanf(m.c_str(), "%15s resolution %lf", method, &h.resolution) != 2) {
      throw host_error(fmt::format("{}: the part's '# method' line is malformed", file));
    }
    h.method = method;
  }
  return true;
}

}  // namespace varnel_host
