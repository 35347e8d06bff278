/*
 * Joins the result files of a study run in shards into one CSV, a summary and, if asked, a report.
 * The part headers are read first and must belong to the same study and cover items 0 to total - 1
 * without gap or overlap. Only then are the files opened again and their rows copied in item
 * order. Each row is also parsed back into a point or a line, from which the summary and the
 * report are built. A part or row that does not fit raises host_error.
 */
#include "host/study/merge.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "host/fault/fault_generator.h"
#include "host/host_error.h"
#include "host/phasor_table.h"
#include "host/study/search.h"
#include "host/study/shard.h"
#include "host/study/study_charts.h"
#include "host/study/sweep.h"

namespace varnel_host {

namespace {

struct part {
  std::string file;
  part_header header;
};

// Empty fields are kept: "a,,b" gives three, an empty line gives one. The views point into the
// caller's line, which must outlive them.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// ok is only ever cleared, so a caller can pass several fields through one flag and test it once
// at the end. The copy gives strtod the terminator a view lacks; empty text or anything left after
// the number is a failure.
double number(std::string_view text, bool &ok) {
  const std::string s(text);
  char *end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') ok = false;
  return v;
}

// An empty field means that the event did not happen and gives 0. A written 0 is refused, so the
// two cannot be confused.
uint32_t step(std::string_view text, bool &ok) {
  if (text.empty()) return 0;
  const std::string s(text);
  char *end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (*end != '\0' || v == 0 || v > UINT32_MAX) ok = false;
  return static_cast<uint32_t>(v);
}

// A sweep row back into its point and outcome; the numbers were written
// shortest round trip, so they read back exactly. The times from inception
// follow from the steps, but the scheme's trip.
bool parse_sweep_row(std::string_view line, const sweep_times &times, sweep_point &p,
                     probe_outcome &o) {
  const std::vector<std::string_view> f = split(line);
  // Counted for the length check only; the values in these columns are not read.
  const std::size_t after_columns = (VARNEL_ZONES + 1) * (times.step_seconds ? 2 : 1);
  if (f.size() != 6 + VARNEL_OUTPUTS + 1 + after_columns + (times.scheme.empty() ? 0 : 3))
    return false;
  const std::optional<fault_type> t = parse_fault_type(f[0]);
  if (!t) return false;
  bool ok = true;
  p.type = *t;
  p.location = number(f[1], ok);
  p.r_fault = number(f[2], ok);
  p.sir = number(f[3], ok);
  p.load_angle = number(f[4], ok);
  if (f[5] != "forward" && f[5] != "reverse") return false;
  p.reverse = f[5] == "reverse";
  for (int i = 0; i < VARNEL_OUTPUTS; ++i)
    o.first[i] = step(f[6 + static_cast<std::size_t>(i)], ok);
  o.trip = step(f[6 + VARNEL_OUTPUTS], ok);
  if (!times.scheme.empty()) {
    const std::string_view after = f[f.size() - 3], zone = f.back();
    if (!after.empty()) {
      // The column counts from inception, the outcome holds absolute steps: with 100 prefault
      // steps inception is 101, and a field of 20 becomes step 121. An empty field leaves both
      // members as they came in, so the caller must pass a zeroed outcome.
      o.scheme_trip = static_cast<uint32_t>(number(after, ok) + times.inception);
      o.scheme_zone = static_cast<uint32_t>(number(zone, ok));
    }
  }
  return ok;
}

// A search row back into its line and result (empty numbers: NaN).
bool parse_search_row(std::string_view line, search_method method, search_line &l,
                      search_result &r) {
  const std::vector<std::string_view> f = split(line);
  const bool plane = method == search_method::plane;
  // The plane method's extra columns shift the numbers after the zone; probes and status are the
  // last two fields in both layouts.
  if (f.size() != (plane ? 11u : 8u)) return false;
  const std::optional<fault_type> t = parse_fault_type(f[0]);
  if (!t) return false;
  bool ok = true;
  const auto value = [&](std::string_view text) {
    return text.empty() ? std::numeric_limits<double>::quiet_NaN() : number(text, ok);
  };
  l.type = *t;
  l.zone = static_cast<int>(number(f[1], ok));
  l.parameter = number(f[plane ? 3 : 2], ok);
  r.boundary = value(f[plane ? 4 : 3]);
  r.computed = value(f[plane ? 7 : 4]);
  const std::string_view probes = f[f.size() - 2], status = f.back();
  // step() would accept an empty field as 0, but a search row must carry its probe count, so
  // emptiness is refused here.
  r.probes = probes.empty() ? (ok = false, 0u) : step(probes, ok);
  if (status == "found") {
    r.status = found;
  } else if (status == "not operating at from") {
    r.status = not_at_start;
  } else if (status == "operating at to") {
    r.status = beyond_end;
  } else {
    return false;
  }
  return ok;
}

// last is exclusive: 3 and 4 give "item 3", 3 and 6 give "items 3 to 5".
std::string range_text(std::size_t first, std::size_t last) {
  return last - first == 1 ? fmt::format("item {}", first)
                           : fmt::format("items {} to {}", first, last - 1);
}

}  // namespace

void merge_parts(const std::vector<std::string> &files, const std::string &out,
                 const std::string &report_file, std::ostream &summary_out,
                 const std::function<search(const std::string &source)> &read_settings) {
  if (files.empty()) throw host_error("merge needs the part files");
  std::vector<part> parts;
  for (const std::string &file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw host_error(fmt::format("cannot open {}", file));
    part p{file, {}};
    if (!read_part_header(in, file, p.header)) {
      throw host_error(
          fmt::format("{} is not a part of a sharded study (written by --shard)", file));
    }
    if (p.header.kind != "sweep" && p.header.kind != "search") {
      throw host_error(
          fmt::format("{}: a part of an unknown kind of study '{}'", file, p.header.kind));
    }
    const part &first = parts.empty() ? p : parts.front();
    if (p.header.hash != first.header.hash || p.header.total != first.header.total ||
        p.header.kind != first.header.kind) {
      throw host_error(fmt::format("{} and {} are parts of different studies (study {} and {})",
                                   first.file, file, first.header.hash, p.header.hash));
    }
    parts.push_back(std::move(p));
  }
  // Ordering by first item lets one pass check the coverage, with next as the lowest item not yet
  // covered.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const part &a, const part &b) { return a.header.first < b.header.first; });
  const std::size_t total = parts.front().header.total;
  std::size_t next = 0;
  const part *previous = nullptr;
  for (const part &p : parts) {
    const part_header &h = p.header;
    // With a total of 10 and parts holding 0 to 3 and 6 to 9, next is 4 at the second part, and
    // items 4 to 5 are reported.
    if (h.first > next) {
      throw host_error(fmt::format("{} of {} are in no part: is a shard missing?",
                                   range_text(next, h.first), total));
    }
    // A part without rows may start anywhere up to next. previous is set by now, because only a
    // part with rows moves next past 0.
    if (h.first < next && h.count > 0) {
      throw host_error(fmt::format("{} and {} both hold {}", previous->file, p.file,
                                   range_text(h.first, std::min(next, h.first + h.count))));
    }
    next = std::max(next, h.first + h.count);
    if (h.count > 0) previous = &p;
  }
  // The loop sees a gap only when another part follows it, so items missing at the end are caught
  // here.
  if (next < total) {
    throw host_error(fmt::format("{} of {} are in no part: is a shard missing?",
                                 range_text(next, total), total));
  }

  const part_header &study = parts.front().header;
  const bool is_sweep = study.kind == "sweep";
  // A sweep's summary and report are built row by row; a search's (at most
  // a million lines) from its lines and results.
  sweep_times times;
  times.inception = study.prefault_steps + 1;
  times.step_seconds = study.step_seconds;
  times.scheme = study.scheme;
  sweep_summary summary = start_sweep_summary(times, study.description, total);
  sweep_report report;
  report.source = study.source;
  report.description = study.description;
  report.times = times;
  search lines;
  lines.source = study.source;
  lines.description = study.description;
  lines.method = study.method == "plane" ? search_method::plane : search_method::location;
  lines.resolution = study.resolution;
  std::vector<search_result> results;
  std::string header = sweep_csv_header(times);
  if (!is_sweep) {
    // Writing the still empty lines and results yields just the header that each part's own is
    // compared with, so this must come before add_row fills them.
    std::ostringstream text;
    write_search_csv(text, lines, results);
    header = text.str();
  }
  const auto add_row = [&](const std::string &line) {
    if (!is_sweep) {
      search_line l{};
      search_result r{};
      if (!parse_search_row(line, lines.method, l, r)) return false;
      lines.lines.push_back(l);
      results.push_back(r);
      return true;
    }
    sweep_point point{};
    probe_outcome o{};
    if (!parse_sweep_row(line, times, point, o)) return false;
    add_to_summary(summary, point, o);
    if (!report_file.empty()) add_to_report(report, point, o);
    return true;
  };

  const auto copy = [&](std::ostream *csv) {
    if (csv) *csv << header;
    std::string line, text;
    for (const part &p : parts) {
      std::ifstream in(p.file, std::ios::binary);
      part_header ignored;
      // Read again only to bring the stream to the CSV header.
      read_part_header(in, p.file, ignored);
      if (!std::getline(in, line) || line + "\n" != header) {
        throw host_error(fmt::format("{}: the CSV header is not a {}'s", p.file, study.kind));
      }
      std::size_t rows = 0;
      while (std::getline(in, line)) {
        // One surplus row is enough: rows stops at count + 1 and fails the check after the loop.
        if (++rows > p.header.count) break;
        // getline hits the end of the file within a row only when the newline is missing. Such a
        // row may be cut off inside its last field and still parse, so it is refused.
        if (in.eof() || !add_row(line)) {
          throw host_error(
              fmt::format("{}: row {} is not a complete {} row", p.file, rows, study.kind));
        }
        if (csv) {
          text += line;
          text += '\n';
          // Rows collect across parts and go out once they exceed 1 MiB; the remainder is written
          // after the last part.
          if (text.size() > (1u << 20)) {
            *csv << text;
            text.clear();
          }
        }
      }
      if (rows != p.header.count) {
        throw host_error(
            fmt::format("{} holds {} rows, its header says {}", p.file, rows, p.header.count));
      }
    }
    if (csv) *csv << text;
  };
  if (out.empty()) {
    // Without an output file the rows must still be read, since they feed the summary and the
    // report.
    copy(nullptr);
  } else {
    write_file_atomically(out, [&](std::ostream &csv) { copy(&csv); });
  }
  if (is_sweep) {
    summary_out << summary_text(summary);
    summary_out << fmt::format("\n{} points merged from {} part(s)\n", total, parts.size());
  } else {
    summary_out << format_search_summary(lines, results);
    summary_out << fmt::format("\n{} lines merged from {} part(s)\n", total, parts.size());
  }
  if (!out.empty()) summary_out << "results written to " << out << '\n';
  if (!report_file.empty()) {
    if (is_sweep) {
      write_sweep_report(report_file, report);
    } else {
      bool settings_known = false;
      if (read_settings) {
        try {
          // Settings are read before lines is touched, so if that throws, the report is still
          // written from the lines as parsed. On success the parsed lines move over in the same
          // order, as each result belongs to the line at its index.
          search settings = read_settings(lines.source);
          settings.lines = std::move(lines.lines);
          lines = std::move(settings);
          settings_known = true;
        } catch (const std::exception &e) {
          summary_out << "report: the characteristic as set through the lines' edges (" << e.what()
                      << ")\n";
        }
      }
      write_search_report(report_file, lines, results, settings_known);
    }
    summary_out << "report written to " << report_file << '\n';
  }
}

}  // namespace varnel_host
