#include "host/study/study_command.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/library.h"
#include "host/phasor_table.h"
#include "host/study/merge.h"
#include "host/study/shard.h"
#include "host/study/study_charts.h"
#include "host/study/search.h"
#include "host/study/study_file.h"
#include "host/study/sweep.h"
#include "host/study/workers.h"
#include "host/utf8_path.h"

namespace varnel_host {

namespace {

struct study_options {
  std::string file;
  std::string out;
  unsigned jobs = 0;  // 0: one per processor
  bool quiet = false;
  std::string report;
  std::string shard;  // "I/N"
  bool skip_existing = false;
};

struct merge_options {
  std::vector<std::string> parts;
  std::string out, report;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// With --skip-existing, whether --out already holds what this run would
// write (files are written whole, so one that exists is complete).
bool already_written(const study_options &o, const part_header &expected) {
  if (!o.skip_existing || !std::filesystem::exists(utf8_path(o.out))) return false;
  if (expected.shard.count) {
    std::ifstream in(utf8_path(o.out), std::ios::binary);
    part_header h;
    if (!read_part_header(in, o.out, h) || h.kind != expected.kind || h.hash != expected.hash ||
        h.shard.index != expected.shard.index || h.shard.count != expected.shard.count) {
      throw host_error(fmt::format("{} exists but is not part {}/{} of this study: remove it",
                                   o.out, expected.shard.index, expected.shard.count));
    }
  }
  std::cout << o.out << " exists: skipped\n";
  return true;
}

part_header study_part(command_line &cl, const study_options &o, const study_file &f,
                       const char *kind) {
  part_header h;
  h.kind = kind;
  if (!o.shard.empty()) {
    h.shard = parse_shard(o.shard);
    if (o.out.empty()) throw host_error("--shard writes a part: it needs --out");
  }
  if (o.skip_existing && o.out.empty()) throw host_error("--skip-existing needs --out");
  if (h.shard.count || o.skip_existing) h.hash = study_hash(f.text, command_library(cl).path);
  return h;
}

void run_sweep_command(command_line &cl, const study_options &o) {
  const study_file f = load_study_file(utf8_path(o.file));
  const sweep s = read_sweep(f);
  const relay_library &lib = command_library(cl);
  part_header part = study_part(cl, o, f, "sweep");
  if (already_written(o, part)) return;
  const item_range range = shard_range(s.points, part.shard);
  const std::size_t points = range.last - range.first;
  part.first = range.first;
  part.count = points;
  part.total = s.points;
  part.source = s.source;
  part.description = s.description;
  part.prefault_steps = static_cast<uint32_t>(s.base.profile.prefault_steps);

  const unsigned jobs = o.jobs ? o.jobs : default_jobs();
  sweep_summary summary = start_sweep_summary(s, points);
  sweep_report report = start_sweep_report(s);
  const auto start = std::chrono::steady_clock::now();
  // Rows reach the file in point order as the workers finish them.
  const auto run = [&](std::ostream *csv) {
    std::string text;
    if (csv) {
      if (part.shard.count) text += format_part_header(part);
      text += sweep_csv_header();
    }
    stream_sweep(lib, s, range.first, range.last, jobs, !o.quiet,
                 [&](std::size_t i, const probe_outcome &outcome) {
                   const sweep_point p = sweep_point_at(s, i);
                   add_to_summary(summary, p, outcome);
                   if (!o.report.empty()) add_to_report(report, p, outcome);
                   if (!csv) return;
                   append_sweep_csv_row(text, p, outcome);
                   if (text.size() > (1u << 20)) {
                     *csv << text;
                     text.clear();
                   }
                 });
    if (csv) *csv << text;
  };
  if (o.out.empty()) {
    run(nullptr);
  } else {
    write_file_atomically(utf8_path(o.out), [&](std::ostream &out) { run(&out); });
  }
  const double seconds = seconds_since(start);
  std::cout << summary_text(summary);
  std::cout << fmt::format("\n{} points in {:.3g} s with {} worker(s): {:.0f} points per second\n",
                           points, seconds, std::min<std::size_t>(jobs, points),
                           static_cast<double>(points) / seconds);
  if (part.shard.count) {
    std::cout << fmt::format("shard {}/{}: points {} to {} of {}\n", part.shard.index,
                             part.shard.count, range.first, range.last - 1, s.points);
  }
  if (!o.out.empty()) std::cout << "results written to " << o.out << '\n';
  if (!o.report.empty()) {
    write_sweep_report(utf8_path(o.report), report);
    std::cout << "report written to " << o.report << '\n';
  }
}

void run_search_command(command_line &cl, const study_options &o) {
  const study_file f = load_study_file(utf8_path(o.file));
  const relay_library &lib = command_library(cl);
  search s = read_search(f, lib);
  part_header part = study_part(cl, o, f, "search");
  if (already_written(o, part)) return;
  // A shard takes a contiguous range of the lines.
  const item_range range = shard_range(s.lines.size(), part.shard);
  part.first = range.first;
  part.count = range.last - range.first;
  part.total = s.lines.size();
  part.source = s.source;
  part.description = s.description;
  part.method = s.method == search_method::plane ? "plane" : "location";
  part.resolution = s.resolution;
  s.lines = std::vector<search_line>(s.lines.begin() + static_cast<std::ptrdiff_t>(range.first),
                                     s.lines.begin() + static_cast<std::ptrdiff_t>(range.last));
  const unsigned jobs = o.jobs ? o.jobs : default_jobs();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<search_result> results = run_search(lib, s, jobs, !o.quiet);
  const double seconds = seconds_since(start);
  if (!o.out.empty()) {
    write_file_atomically(utf8_path(o.out), [&](std::ostream &out) {
      if (part.shard.count) out << format_part_header(part);
      write_search_csv(out, s, results);
    });
  }
  std::cout << format_search_summary(s, results);
  std::size_t probes = 0;
  for (const search_result &r : results) probes += r.probes;
  std::cout << fmt::format("\n{} probes in {:.3g} s with {} worker(s)\n", probes, seconds,
                           std::min<std::size_t>(jobs, results.size()));
  if (!o.out.empty()) std::cout << "results written to " << o.out << '\n';
  if (!o.report.empty()) {
    write_search_report(utf8_path(o.report), s, results);
    std::cout << "report written to " << o.report << '\n';
  }
}

void add_study(command_line &cl, const char *name, const char *help, const char *file_help,
               void (*run)(command_line &, const study_options &)) {
  auto options = std::make_shared<study_options>();
  CLI::App *sub = add_command(cl, name, help, [options, run](command_line &c) {
    run(c, *options);
    return exit_ok;
  });
  sub->add_option("file", options->file, file_help)->required();
  sub->add_option("--out", options->out, "write the results as CSV to this file");
  sub->add_option("--jobs", options->jobs, "worker processes (default: one per processor)")
      ->check(CLI::Range(1u, 4096u));
  sub->add_flag("--no-progress", options->quiet, "no progress bar, also on a terminal");
  sub->add_option("--report", options->report, "write an HTML report of the results to this file");
  sub->add_option("--shard", options->shard,
                  "I/N: compute only shard I of N (contiguous ranges of the items) and write it "
                  "as a part for `varnel merge`");
  sub->add_flag("--skip-existing", options->skip_existing,
                "do nothing when --out already holds this run's results");
}

void add_merge(command_line &cl) {
  auto options = std::make_shared<merge_options>();
  CLI::App *sub = add_command(
      cl, "merge", "merge the parts of a sharded sweep or search into its CSV, summary and report",
      [options](command_line &) {
        merge_parts(options->parts, options->out, options->report, std::cout);
        return exit_ok;
      });
  sub->add_option("parts", options->parts, "part files written by sweep or search --shard")
      ->required();
  sub->add_option("--out", options->out, "write the study's CSV to this file");
  sub->add_option("--report", options->report, "write the study's HTML report to this file");
}

}  // namespace

void add_study_commands(command_line &cl) {
  add_study(cl, "sweep", "run a grid of generated faults and report each zone's reach",
            "sweep file (TOML)", run_sweep_command);
  add_study(cl, "search", "search the edge of each zone by bisection", "search file (TOML)",
            run_search_command);
  add_merge(cl);
}

}  // namespace varnel_host
