#include "host/study/study_command.h"

#include <chrono>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "host/library.h"
#include "host/phasor_table.h"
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
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_sweep_command(command_line &cl, const study_options &o) {
  const sweep s = read_sweep(load_study_file(utf8_path(o.file)));
  const relay_library &lib = command_library(cl);
  const unsigned jobs = o.jobs ? o.jobs : default_jobs();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<probe_outcome> results = run_sweep(lib, s, jobs, !o.quiet);
  const double seconds = seconds_since(start);
  if (!o.out.empty()) {
    write_file_atomically(utf8_path(o.out),
                          [&](std::ostream &out) { write_sweep_csv(out, s, results); });
  }
  std::cout << format_sweep_summary(s, results);
  std::cout << fmt::format("\n{} points in {:.3g} s with {} worker(s): {:.0f} points per second\n",
                           s.points.size(), seconds, std::min<std::size_t>(jobs, s.points.size()),
                           static_cast<double>(s.points.size()) / seconds);
  if (!o.out.empty()) std::cout << "results written to " << o.out << '\n';
  if (!o.report.empty()) {
    write_sweep_report(utf8_path(o.report), s, results);
    std::cout << "report written to " << o.report << '\n';
  }
}

void run_search_command(command_line &cl, const study_options &o) {
  const study_file f = load_study_file(utf8_path(o.file));
  const relay_library &lib = command_library(cl);
  const search s = read_search(f, lib);
  const unsigned jobs = o.jobs ? o.jobs : default_jobs();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<search_result> results = run_search(lib, s, jobs, !o.quiet);
  const double seconds = seconds_since(start);
  if (!o.out.empty()) {
    write_file_atomically(utf8_path(o.out),
                          [&](std::ostream &out) { write_search_csv(out, s, results); });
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
}

}  // namespace

void add_study_commands(command_line &cl) {
  add_study(cl, "sweep", "run a grid of generated faults and report each zone's reach",
            "sweep file (TOML)", run_sweep_command);
  add_study(cl, "search", "search the edge of each zone by bisection", "search file (TOML)",
            run_search_command);
}

}  // namespace varnel_host
