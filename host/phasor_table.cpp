#include "host/phasor_table.h"

#include <algorithm>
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

// A row kept for parsing: its text in the kept text, its number in the file.
struct kept_row {
  std::size_t offset, size, line_number;
};

// Parses rows [begin, end) into values, row-major from row begin. Returns the
// message of the first row that fails, empty when every row parses.
std::string parse_rows(const phasor_table &table, const std::string &text,
                       const std::vector<kept_row> &rows, std::size_t begin, std::size_t end,
                       float *values) {
  std::vector<std::string_view> fields;
  for (std::size_t r = begin; r < end; ++r) {
    split_fields(std::string_view(text).substr(rows[r].offset, rows[r].size), fields);
    if (fields.size() != table.columns.size()) {
      return fmt::format("{}:{}: {} fields, the header has {}", table.source, rows[r].line_number,
                         fields.size(), table.columns.size());
    }
    for (std::size_t c = 0; c < fields.size(); ++c) {
      switch (parse_float(fields[c], values++)) {
        case parse_status::ok:
          break;
        case parse_status::not_a_number:
          return fmt::format("{}:{}: column {} ({}): '{}' is not a number", table.source,
                             rows[r].line_number, c + 1, table.columns[c], fields[c]);
        case parse_status::out_of_range:
          return fmt::format("{}:{}: column {} ({}): {} is out of the float range", table.source,
                             rows[r].line_number, c + 1, table.columns[c], fields[c]);
      }
    }
  }
  return {};
}

// Parsing the numbers takes most of a read: the rows kept are parsed by all
// processors, each a run of rows, appended to the table's values; the first
// failing row in the file is the one reported.
void parse_kept_rows(phasor_table &table, const std::string &text,
                     const std::vector<kept_row> &rows) {
  constexpr std::size_t min_rows_per_thread = 2048;
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(rows.size() / min_rows_per_thread, 1, processors);
  const std::size_t first = table.values.size();
  table.values.resize(first + rows.size() * table.columns.size());
  std::vector<std::string> errors(threads);
  auto parse_part = [&](std::size_t t) {
    const std::size_t begin = rows.size() * t / threads, end = rows.size() * (t + 1) / threads;
    errors[t] = parse_rows(table, text, rows, begin, end,
                           table.values.data() + first + begin * table.columns.size());
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(parse_part, t);
  parse_part(0);
  for (std::thread &worker : workers) worker.join();
  for (const std::string &error : errors) {
    if (!error.empty()) throw host_error(error);
  }
}

}  // namespace

phasor_table read_csv_table(std::istream &in, const std::string &source) {
  phasor_table table;
  table.source = source;
  // Not cleared: only the pages a line reaches are touched.
  const std::unique_ptr<char[]> buffer(new char[max_csv_line + 1]);
  std::string_view line;
  std::vector<std::string_view> fields;
  std::string text;  // rows after the header, parsed a batch at a time
  constexpr std::size_t batch_bytes = 8 << 20;
  std::vector<kept_row> rows;
  std::size_t line_number = 0;
  bool have_header = false;
  try {
    while (read_line(in, buffer.get(), line, table.source, line_number + 1)) {
      ++line_number;
      // Spreadsheets start their CSV export with a UTF-8 byte-order mark.
      if (line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      const std::string_view content = trim(line);
      if (content.empty() || content.front() == '#') continue;
      if (have_header) {
        rows.push_back({text.size(), content.size(), line_number});
        text += content;
        // In batches: the text of a whole file would be touched page by
        // page once more.
        if (text.size() >= batch_bytes) {
          parse_kept_rows(table, text, rows);
          text.clear();
          rows.clear();
        }
        continue;
      }
      split_fields(content, fields);
      const std::string where = fmt::format("{}:{}", table.source, line_number);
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
        table.columns.emplace_back(name);
      }
      have_header = true;
    }
  } catch (const host_error &) {
    // A row before the line that stopped the read fails first.
    parse_kept_rows(table, text, rows);
    throw;
  }
  parse_kept_rows(table, text, rows);
  if (in.bad()) throw host_error(fmt::format("cannot read {}", source));
  if (!have_header) throw host_error(fmt::format("{}: no header line", table.source));
  return table;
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
