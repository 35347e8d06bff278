#include "host/phasor_table.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <unistd.h>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/numbers.h"
#include "host/processors.h"

namespace varnel_host {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Into fields, reused from line to line.
void split_fields(std::string_view line, std::vector<std::string_view> &fields) {
  fields.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(trim(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

// Longest line read: room for max_csv_columns fields of 256 characters.
constexpr std::size_t max_csv_line = 1 << 20;

// std::getline with a limit: a device such as /dev/zero has no line end.
// buffer holds max_csv_line + 1 characters; istream::getline scans the
// stream's buffer, where a loop over single characters took most of a read.
bool read_line(std::istream &in, char *buffer, std::string_view &line, const std::string &source,
               std::size_t line_number) {
  in.getline(buffer, static_cast<std::streamsize>(max_csv_line + 1));
  const std::size_t count = static_cast<std::size_t>(in.gcount());
  if (in.eof()) {
    // The last line, without a line end.
    in.clear(in.rdstate() & ~std::ios::failbit);
    line = std::string_view(buffer, count);
    return count != 0;
  }
  if (in.fail()) {
    if (in.bad()) return false;
    throw host_error(
        fmt::format("{}:{}: a line of more than {} characters", source, line_number, max_csv_line));
  }
  line = std::string_view(buffer, count - 1);  // without the '\n'
  return true;
}

}  // namespace

int phasor_table::column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

phasor_table read_csv_table(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw host_error(cannot_open(file, errno));
  return read_csv_table(in, file.string());
}

namespace {

// What one thread found in its run of lines: their count, and the first
// line that fails (counted from 1 in the run; 0: none) with its message
// after the "source:line: " that the caller adds once it knows the line's
// number in the file.
struct run_of_lines {
  std::vector<float> values;
  std::size_t lines = 0, failed_line = 0;
  std::string message;
};

// A column's field in the row before and its value.
struct previous_field {
  std::string_view text;
  float value = 0.0f;
  bool known = false;
};

// The fields of a row that parses, into values, in one pass; a field whose
// text is the one in the row before takes its value (a steady stretch of a
// recording repeats its phasors). False for any problem, which the caller
// then finds again to say what it is.
bool parse_row(std::string_view content, std::vector<previous_field> &previous, float *values) {
  const char *from = content.data();
  const char *const end = from + content.size();
  const std::size_t columns = previous.size();
  for (std::size_t c = 0; c < columns; ++c) {
    const bool last = c + 1 == columns;
    previous_field &before = previous[c];
    // The text of the row before, then the field's end, is the whole field.
    const std::size_t size = before.text.size();
    if (before.known && size < static_cast<std::size_t>(end - from) + (last ? 1 : 0) &&
        std::memcmp(from, before.text.data(), size) == 0 &&
        (last ? from + size == end : from[size] == ',')) {
      values[c] = before.value;
      from += size + 1;
      continue;
    }
    const auto *comma =
        static_cast<const char *>(std::memchr(from, ',', static_cast<std::size_t>(end - from)));
    if ((comma == nullptr) != last) return false;
    if (!comma) comma = end;
    const std::string_view field(from, static_cast<std::size_t>(comma - from));
    if (!before.known || field != before.text) {
      if (parse_float(trim(field), &before.value) != parse_status::ok) {
        before.known = false;
        return false;
      }
      before.text = field;
      before.known = true;
    }
    values[c] = before.value;
    from = comma + 1;
  }
  return true;
}

// Parses the lines of text (each ends in '\n', or is the file's last) into
// rows of the table's columns, stopping at the first that fails.
void parse_lines(const phasor_table &table, std::string_view text, run_of_lines &run) {
  std::vector<std::string_view> fields;
  const std::size_t columns = table.columns.size();
  std::vector<previous_field> previous(columns);
  // Room for the rows of the shortest lines, a character a field: growing
  // copies every row read so far. At least doubled, as the vector's own
  // growth, so that many short texts parsed into one run stay linear.
  const std::size_t room = run.values.size() + text.size() / 2 + columns;
  if (room > run.values.capacity()) run.values.reserve(std::max(room, 2 * run.values.capacity()));
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++run.lines;
    const auto fail = [&](std::string message) {
      run.failed_line = run.lines;
      run.message = std::move(message);
    };
    if (line.size() > max_csv_line) {
      return fail(fmt::format("a line of more than {} characters", max_csv_line));
    }
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t row = run.values.size();
    run.values.resize(row + columns);
    if (parse_row(content, previous, &run.values[row])) continue;
    run.values.resize(row);
    split_fields(content, fields);
    if (fields.size() != columns) {
      return fail(fmt::format("{} fields, the header has {}", fields.size(), columns));
    }
    const std::size_t first = run.values.size();
    run.values.resize(first + columns);
    for (std::size_t c = 0; c < columns; ++c) {
      switch (parse_float(fields[c], &run.values[first + c])) {
        case parse_status::ok:
          break;
        case parse_status::not_a_number:
          return fail(fmt::format("column {} ({}): '{}' is not a number", c + 1, table.columns[c],
                                  fields[c]));
        case parse_status::out_of_range:
          return fail(fmt::format("column {} ({}): {} is out of the float range", c + 1,
                                  table.columns[c], fields[c]));
      }
    }
  }
}

// Parsing takes most of a read: the whole lines of a block are split into
// runs at line ends and parsed by all processors, the values appended to the
// table's in order; the first failing line in the file is the one reported.
// line_number counts the lines before the block and is moved past them.
void parse_block(phasor_table &table, std::string_view block, std::size_t &line_number) {
  constexpr std::size_t min_bytes_per_thread = 256 << 10;
  const std::size_t processors = usable_processors();
  const std::size_t threads =
      std::clamp<std::size_t>(block.size() / min_bytes_per_thread, 1, processors);
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t t = 1; t <= threads && from < block.size(); ++t) {
    std::size_t to = t == threads ? block.size() : block.size() * t / threads;
    if (to < from) to = from;
    // Each run ends after a line end.
    const std::size_t end = to == block.size() ? to : block.find('\n', to);
    to = end == std::string_view::npos ? block.size() : end + 1;
    parts.push_back(block.substr(from, to - from));
    from = to;
  }
  std::vector<run_of_lines> runs(parts.size());
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < parts.size(); ++t) {
    workers.emplace_back([&, t] { parse_lines(table, parts[t], runs[t]); });
  }
  if (!parts.empty()) parse_lines(table, parts[0], runs[0]);
  for (std::thread &worker : workers) worker.join();
  for (run_of_lines &run : runs) {
    if (run.failed_line) {
      throw host_error(
          fmt::format("{}:{}: {}", table.source, line_number + run.failed_line, run.message));
    }
    line_number += run.lines;
    table.values.insert(table.values.end(), run.values.begin(), run.values.end());
  }
}

}  // namespace

csv_block_reader::csv_block_reader(const std::filesystem::path &file) {
  errno = 0;
  auto opened = std::make_unique<std::ifstream>(file, std::ios::binary);
  if (!*opened) throw host_error(cannot_open(file, errno));
  file_ = std::move(opened);
  in_ = file_.get();
  header_.source = file.string();
  read_header();
}

csv_block_reader::csv_block_reader(std::istream &in, const std::string &source) : in_(&in) {
  header_.source = source;
  read_header();
}

void csv_block_reader::read_header() {
  std::istream &in = *in_;
  std::size_t &line_number = header_lines_;
  // Line by line up to the header. Not cleared: only the pages a line
  // reaches are touched.
  const std::unique_ptr<char[]> buffer(new char[max_csv_line + 1]);
  std::string_view line;
  std::vector<std::string_view> fields;
  bool have_header = false;
  while (!have_header && read_line(in, buffer.get(), line, header_.source, line_number + 1)) {
    ++line_number;
    // Spreadsheets start their CSV export with a UTF-8 byte-order mark.
    if (line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    split_fields(content, fields);
    const std::string where = fmt::format("{}:{}", header_.source, line_number);
    if (fields.size() > max_csv_columns) {
      throw host_error(fmt::format("{}: {} columns in the header, more than {}", where,
                                   fields.size(), max_csv_columns));
    }
    // A set, not column(): a header of many thousand names stays linear.
    std::unordered_set<std::string_view> names;
    for (std::string_view name : fields) {
      if (name.empty()) throw host_error(where + ": empty column name in the header");
      if (!names.insert(name).second) {
        throw host_error(fmt::format("{}: column {} appears twice in the header", where, name));
      }
      header_.columns.emplace_back(name);
    }
    have_header = true;
  }
  if (in.bad()) throw host_error(fmt::format("cannot read {}", header_.source));
  if (!have_header) throw host_error(fmt::format("{}: no header line", header_.source));
}

csv_block_reader::state csv_block_reader::read(std::string &block, std::size_t bytes) {
  block.clear();
  if (state_ != state::more) return state_;
  std::istream &in = *in_;
  const std::size_t kept = carried_.size();
  block.resize(kept + bytes);
  std::memcpy(block.data(), carried_.data(), kept);
  in.read(block.data() + kept, static_cast<std::streamsize>(bytes));
  const std::size_t size = kept + static_cast<std::size_t>(in.gcount());
  const bool end = !in.good();
  const std::size_t last_end = std::string_view(block.data(), size).rfind('\n');
  const std::size_t whole = end && !in.bad()                ? size
                            : last_end == std::string::npos ? 0
                                                            : last_end + 1;
  carried_.assign(block, whole, size - whole);
  block.resize(whole);
  if (in.bad()) {
    state_ = state::read_error;
  } else if (end) {
    state_ = state::end;
  } else if (carried_.size() > max_csv_line) {
    // A device such as /dev/zero has no line end.
    state_ = state::line_too_long;
  }
  return state_;
}

bool csv_block_reader::parse(std::string_view block, std::vector<float> &values) const {
  run_of_lines run;
  run.values = std::move(values);
  parse_lines(header_, block, run);
  values = std::move(run.values);
  return run.failed_line == 0;
}

phasor_table read_csv_table(std::istream &in, const std::string &source) {
  csv_block_reader reader(in, source);
  phasor_table table = reader.header();
  std::size_t line_number = reader.header_lines();
  // The rows a block at a time, each block's whole lines parsed by all
  // processors. In blocks: the text of a whole file would be touched page
  // by page once more.
  constexpr std::size_t block_bytes = 8 << 20;
  std::string block;
  for (;;) {
    const csv_block_reader::state state = reader.read(block, block_bytes);
    // The rows before the line that stopped the read fail first.
    parse_block(table, block, line_number);
    switch (state) {
      case csv_block_reader::state::more:
        continue;
      case csv_block_reader::state::end:
        return table;
      case csv_block_reader::state::line_too_long:
        throw host_error(fmt::format("{}:{}: a line of more than {} characters", table.source,
                                     line_number + 1, max_csv_line));
      case csv_block_reader::state::read_error:
        throw host_error(fmt::format("cannot read {}", source));
    }
  }
}

void write_csv_table(std::ostream &out, const phasor_table &table) {
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    out << (c ? "," : "") << table.columns[c];
  }
  out << '\n';
  for (std::size_t r = 0; r < table.rows(); ++r) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      out << (c ? "," : "") << format_float(table.at(r, static_cast<int>(c)));
    }
    out << '\n';
  }
}

std::string cannot_open(const std::filesystem::path &file, int error) {
  std::error_code ec;
  const std::filesystem::path resolved =
      std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  std::string text = "cannot open " + file.string();
  if (!ec && resolved != file) text += " (" + resolved.string() + ")";
  if (error != 0) text += ": " + std::generic_category().message(error);
  return text;
}

std::string cannot_write(const std::filesystem::path &file, int error) {
  std::string text = "cannot write " + file.string();
  if (error != 0) text += ": " + std::generic_category().message(error);
  return text;
}

void write_file_atomically(const std::filesystem::path &file,
                           const std::function<void(std::ostream &)> &write) {
  // A device or pipe (/dev/stdout) is written as it is: nothing to rename.
  std::error_code status_error;
  const auto status = std::filesystem::status(file, status_error);
  if (!status_error && std::filesystem::exists(status) &&
      !std::filesystem::is_regular_file(status)) {
    errno = 0;
    std::ofstream out(file, std::ios::binary);
    if (!out) throw host_error(cannot_write(file, errno));
    write(out);
    out.flush();
    if (!out) throw host_error(cannot_write(file, errno));
    return;
  }
  std::filesystem::path temporary = file;
  temporary += fmt::format(".{}.partial", static_cast<long>(getpid()));
  try {
    {
      errno = 0;
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) throw host_error(cannot_write(file, errno));
      write(out);
      out.flush();
      if (!out) throw host_error(cannot_write(file, errno));
      out.close();
      if (!out) throw host_error(cannot_write(file, errno));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    if (ec) throw host_error(fmt::format("cannot write {}: {}", file.string(), ec.message()));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace varnel_host
