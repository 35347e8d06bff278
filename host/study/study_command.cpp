/*
 * Registers the sweep, search and merge commands and carries them out. A study run checks its
 * output paths, loads the study file, finds the range of items its shard takes, stops early if
 * asked to skip existing output, then computes, writes the CSV and report together or not at all,
 * and prints a summary. A sweep streams its rows and feeds summary and report as points arrive,
 * while a search holds its results before it judges and writes them. The part header goes along:
 * study_part fills its identity, the command the rest.
 */
#include "host/study/study_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "host/fault/fault_toml.h"
#include "host/host_error.h"
#include "host/library.h"
#include "host/output_files.h"
#include "host/phasor_table.h"
#include "host/study/merge.h"
#include "host/study/shard.h"
#include "host/study/study_charts.h"
#include "host/study/search.h"
#include "host/study/search_verdict.h"
#include "host/study/study_file.h"
#include "host/study/sweep.h"
#include "host/study/workers.h"
#include "host/utf8_path.h"

namespace varnel_host {

namespace {

// Filled by the command line parser and read when the command runs. An empty string or a 0 means
// the option was not given.
struct study_options {
  std::string file;
  std::string out;
  unsigned jobs = 0;  // 0: one per processor
  bool quiet = false;
  std::string report;
  std::size_t probe_line = 0;  // search: write this line's probe as a scenario (from 1)
  std::string shard;           // "I/N"
  bool skip_existing = false;
};

struct merge_options {
  std::vector<std::string> parts;
  std::string out, report;
};

// The steady clock does not follow changes of the system time, so they cannot distort the measured
// interval.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The outputs of a study, checked before it runs and written all or none.
void check_study_outputs(const study_options &o) {
  std::vector<output_file> outputs = {{"--out", utf8_path(o.out)},
                                      {"--report", utf8_path(o.report)}};
  if (o.probe_line) {
    for (const char *ext : {"toml", "csv"}) {
      outputs.push_back({"--probe-scenario", fmt::format("probe_{}.{}", o.probe_line, ext)});
    }
  }
  check_output_files({utf8_path(o.file)}, outputs);
}

// csv and report are called only for paths that were given. The actions hold the arguments by
// reference, so the list must not outlive this call.
void write_study_outputs(const study_options &o, const std::function<void(std::ostream &)> &csv,
                         const std::function<void()> &report) {
  std::vector<pending_output> outputs;
  if (!o.out.empty()) {
    outputs.push_back({{utf8_path(o.out)}, [&] { write_file_atomically(utf8_path(o.out), csv); }});
  }
  if (!o.report.empty()) outputs.push_back({{utf8_path(o.report)}, report});
  write_all_or_none(outputs);
}

// With --skip-existing, whether --out already holds what this run would
// write (files are written whole, so one that exists is complete).
bool already_written(const study_options &o, const part_header &expected) {
  // Without a shard, the existence of the file decides alone. A part must also agree in kind,
  // hash, index and count, so a part of an edited study, of another library or of another shard
  // stops the run instead of being taken for this one.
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

// Fills the fields that identify a part and rejects options that lack the --out they need. The
// caller adds the range and the descriptive fields after already_written, which compares only what
// is set here.
part_header study_part(command_line &cl, const study_options &o, const study_file &f,
                       const char *kind) {
  part_header h;
  h.kind = kind;
  if (!o.shard.empty()) {
    h.shard = parse_shard(o.shard);
    if (o.out.empty()) throw host_error("--shard writes a part: it needs --out");
  }
  if (o.skip_existing && o.out.empty()) throw host_error("--skip-existing needs --out");
  // Hashing reads the whole library file besides the study's text, so a run with neither option
  // leaves the hash empty.
  if (h.shard.count || o.skip_existing) h.hash = study_hash(f.text, command_library(cl).path);
  return h;
}

int run_sweep_command(command_line &cl, const study_options &o) {
  // Comes before the study is loaded, so that an unusable output path is refused before any
  // computing.
  check_study_outputs(o);
  const study_file f = load_study_file(utf8_path(o.file));
  const sweep s = read_sweep(f);
  const relay_library &lib = command_library(cl);
  part_header part = study_part(cl, o, f, "sweep");
  if (already_written(o, part)) return exit_ok;
  // For 10 points, shard 2 of 3 takes [10 * 1 / 3, 10 * 2 / 3), that is [3, 6): points 3, 4 and 5.
  const item_range range = shard_range(s.points, part.shard);
  const std::size_t points = range.last - range.first;
  part.first = range.first;
  part.count = points;
  part.total = s.points;
  part.source = s.source;
  part.description = s.description;
  part.prefault_steps = static_cast<uint32_t>(s.base.profile.prefault_steps);
  const sweep_times times = times_of(s);
  part.step_seconds = times.step_seconds;
  part.scheme = times.scheme;

  const unsigned jobs = o.jobs ? o.jobs : default_jobs();
  // The summary is started with the number of points in this run. The report starts from the whole
  // sweep, so a shard's page keeps the study's full location axis.
  sweep_summary summary = start_sweep_summary(times, s.description, points);
  sweep_report report = start_sweep_report(s);
  const auto start = std::chrono::steady_clock::now();
  // Rows reach the file in point order as the workers finish them.
  const auto run = [&](std::ostream *csv) {
    // With a null csv the points are still computed and fed to the summary and report, but no text
    // is made. A part's comment lines must come before the CSV header, as its reader expects them
    // first.
    std::string text;
    if (csv) {
      if (part.shard.count) text += format_part_header(part);
      text += sweep_csv_header(times);
    }
    stream_sweep(lib, s, range.first, range.last, jobs, !o.quiet,
                 [&](std::size_t i, const probe_outcome &outcome) {
                   // i counts through the whole study, not from the start of the shard, so the
                   // grid lookup needs no offset.
                   const sweep_point p = sweep_point_at(s, i);
                   add_to_summary(summary, p, outcome);
                   if (!o.report.empty()) add_to_report(report, p, outcome);
                   if (!csv) return;
                   append_sweep_csv_row(text, times, p, outcome);
                   // Rows gather until they pass 1 MiB (1 << 20 = 1048576 bytes), which bounds the
                   // memory held and avoids many small writes. What remains at the end is written
                   // after the stream.
                   if (text.size() > (1u << 20)) {
                     *csv << text;
                     text.clear();
                   }
                 });
    if (csv) *csv << text;
  };
  // The CSV is streamed as the points come; a report that then fails takes
  // the CSV with it.
  std::vector<pending_output> outputs;
  // This entry is present even without --out, then with no path, because its action is what
  // computes the study. It must stand before the report's entry, whose action reads the report
  // that these points fill.
  outputs.push_back({o.out.empty() ? std::vector<std::filesystem::path>{}
                                   : std::vector<std::filesystem::path>{utf8_path(o.out)},
                     [&] {
                       // A worker started again reaches the workers' call
                       // without a file of its own.
                       if (o.out.empty() || study_worker_process()) {
                         run(nullptr);
                       } else {
                         write_file_atomically(utf8_path(o.out),
                                               [&](std::ostream &out) { run(&out); });
                       }
                     }});
  if (!o.report.empty()) {
    outputs.push_back(
        {{utf8_path(o.report)}, [&] { write_sweep_report(utf8_path(o.report), report); }});
  }
  write_all_or_none(outputs);
  const double seconds = seconds_since(start);
  std::cout << summary_text(summary);
  // The workers named are no more than the points: 16 jobs over 10 points print 10.
  std::cout << fmt::format("\n{} points in {:.3g} s with {} worker(s): {:.0f} points per second\n",
                           points, seconds, std::min<std::size_t>(jobs, points),
                           static_cast<double>(points) / seconds);
  // The range excludes its end, so [3, 6) of 10 prints points 3 to 5 of 10, counted from 0.
  if (part.shard.count) {
    std::cout << fmt::format("shard {}/{}: points {} to {} of {}\n", part.shard.index,
                             part.shard.count, range.first, range.last - 1, s.points);
  }
  if (!o.out.empty()) std::cout << "results written to " << o.out << '\n';
  if (!o.report.empty()) std::cout << "report written to " << o.report << '\n';
  return exit_ok;
}

// One probe of a search as a scenario that `varnel run` replays: its input
// CSV beside it and the study's relay. The probe sits just inside the
// line's measured edge (half a resolution), or at from where the relay
// found none.
void write_probe_scenario(const study_file &f, const search &s,
                          const std::vector<search_result> &results, std::size_t n) {
  const search_line &line = s.lines[n - 1];
  const search_result &r = results[n - 1];
  // A measured edge of 80 at resolution 0.5 is probed at 79.75.
  const double at = r.status == found ? r.boundary - s.resolution / 2 : s.from;
  const std::filesystem::path toml_file = fmt::format("probe_{}.toml", n),
                              csv_file = fmt::format("probe_{}.csv", n);
  // The study's own file is given as the input the two outputs are checked against, and this
  // happens before either is written.
  check_output_files({s.source}, {{"--probe-scenario", toml_file}, {"--probe-scenario", csv_file}});
  toml::table scenario_table;
  scenario_table.insert(
      "description",
      fmt::format("{} line {}: {} zone {} at {} {}, probe at {} {}", s.source, n,
                  fault_type_name(line.type), line.zone,
                  s.method == search_method::plane ? "angle" : "r_fault", line.parameter, at,
                  s.method != search_method::plane ? "% of the line"
                  : s.model == test_model::constant_current
                      ? "pu (loop radius)"
                      : fmt::format("pu (the shot's loop point at test_current, {})",
                                    test_model_name(s.model))));
  scenario_table.insert("input", toml::table{{"file", csv_file.string()}});
  // The relay is copied from the study file's parsed tree, not rebuilt from the search, so the
  // scenario carries the settings as the file gives them. The dereference needs the relay key to
  // be present.
  scenario_table.insert("relay", *f.root.get("relay"));
  const std::shared_ptr<const phasor_table> input = probe_input(s, line, at);
  // The scenario refers to its CSV by name and could not be replayed without it, so the two are
  // written as a pair.
  write_all_or_none(
      {{{csv_file},
        [&] {
          write_file_atomically(csv_file, [&](std::ostream &out) { write_csv_table(out, *input); });
        }},
       {{toml_file}, [&] {
          write_file_atomically(toml_file, [&](std::ostream &out) {
            out << "# A probe of " << s.source
                << ", replayed by varnel run (the countdowns start at zero in a new process)\n"
                << toml::toml_formatter(scenario_table) << '\n';
          });
        }}});
  std::cout << fmt::format("probe scenario written to {} (input {})\n", toml_file.string(),
                           csv_file.string());
}

int run_search_command(command_line &cl, const study_options &o) {
  check_study_outputs(o);
  const study_file f = load_study_file(utf8_path(o.file));
  // Reading a search needs the library, so it is loaded even when existing output then ends the
  // run.
  const relay_library &lib = command_library(cl);
  search s = read_search(f, lib);
  // 0 means no probe was asked for and passes. A line number that is too large is refused here,
  // before the search spends its time.
  if (o.probe_line > s.lines.size()) {
    throw host_error(fmt::format("--probe-scenario {}: the search has lines 1 to {}", o.probe_line,
                                 s.lines.size()));
  }
  // Once the lines are cut to the shard's range, index N - 1 would name another line.
  if (o.probe_line && !o.shard.empty()) {
    throw host_error("--probe-scenario names a line of the whole search: not with --shard");
  }
  part_header part = study_part(cl, o, f, "search");
  if (already_written(o, part)) return exit_ok;
  // A shard takes a contiguous range of the lines.
  const item_range range = shard_range(s.lines.size(), part.shard);
  part.first = range.first;
  part.count = range.last - range.first;
  // Must be read before s.lines is cut below, or the part would give its own size as the study's.
  part.total = s.lines.size();
  part.source = s.source;
  part.description = s.description;
  part.method = s.method == search_method::plane ? "plane" : "location";
  part.resolution = s.resolution;
  // From here on the search holds only the shard's lines, so running, judging and writing need no
  // offset. With 7 lines, shard 2 of 3 is [2, 4) and keeps indexes 2 and 3.
  s.lines = std::vector<search_line>(s.lines.begin() + static_cast<std::ptrdiff_t>(range.first),
                                     s.lines.begin() + static_cast<std::ptrdiff_t>(range.last));
  const unsigned jobs = o.jobs ? o.jobs : default_jobs();
  const auto start = std::chrono::steady_clock::now();
  // results[k] belongs to s.lines[k]: the report and the probe scenario pair them by index.
  const std::vector<search_result> results = run_search(lib, s, jobs, !o.quiet);
  const double seconds = seconds_since(start);
  // Judging starts after the time is taken, so the seconds printed below cover the search alone.
  const std::vector<edge_verdict> verdicts = judge_search(lib, s, results);
  write_study_outputs(
      o,
      [&](std::ostream &out) {
        if (part.shard.count) out << format_part_header(part);
        write_search_csv(out, s, results, verdicts);
      },
      [&] { write_search_report(utf8_path(o.report), s, results); });
  std::cout << format_search_summary(s, results);
  std::size_t probes = 0;
  for (const search_result &r : results) probes += r.probes;
  std::cout << format_verdicts(s, verdicts);
  std::cout << fmt::format("\n{} probes in {:.3g} s with {} worker(s)\n", probes, seconds,
                           std::min<std::size_t>(jobs, results.size()));
  if (!o.out.empty()) std::cout << "results written to " << o.out << '\n';
  if (!o.report.empty()) std::cout << "report written to " << o.report << '\n';
  // A separate pair of files, written once the CSV and report are in place, so a failure here does
  // not take those back.
  if (o.probe_line) write_probe_scenario(f, s, results, o.probe_line);
  // Only an edge that was judged can fail, so a search whose edges have no verdict exits ok. The
  // outputs are written by now, and a failed search still leaves its results.
  const bool failed = std::any_of(verdicts.begin(), verdicts.end(),
                                  [](const edge_verdict &v) { return v.judged && !v.pass; });
  return failed ? exit_failed : exit_ok;
}

void add_study(command_line &cl, const char *name, const char *help, const char *file_help,
               const std::string &keys, int (*run)(command_line &, const study_options &)) {
  // The parser keeps references to these fields until it has read the command line, after this
  // function has returned. The shared pointer copied into the callback keeps them alive until
  // then.
  auto options = std::make_shared<study_options>();
  CLI::App *sub =
      add_command(cl, name, help, [options, run](command_line &c) { return run(c, *options); });
  sub->footer(keys);
  sub->add_option("file", options->file, file_help)->required();
  sub->add_option("--out", options->out, "write the results as CSV to this file");
  // The range excludes 0, so the 0 that selects default_jobs() can only mean that the option was
  // absent.
  sub->add_option("--jobs", options->jobs,
                  "worker processes (default: one per processor this process may use)")
      ->check(CLI::Range(1u, 4096u));
  sub->add_flag("--no-progress", options->quiet, "no progress bar, also on a terminal");
  sub->add_option("--report", options->report, "write an HTML report of the results to this file");
  sub->add_option("--shard", options->shard,
                  "I/N: compute only shard I of N (contiguous ranges of the items) and write it "
                  "as a part for `varnel merge`");
  sub->add_flag("--skip-existing", options->skip_existing,
                "do nothing when --out already holds this run's results");
  // name is a character pointer, and making a string of it compares the text, not the address.
  // Only a search has numbered lines to probe, and the number must be positive because 0 stands
  // for no probe.
  if (std::string(name) == "search") {
    sub->add_option("--probe-scenario", options->probe_line,
                    "write line N's probe (CSV row N) as a scenario, probe_N.toml and "
                    "probe_N.csv, for varnel run")
        ->check(CLI::PositiveNumber);
  }
}

void add_merge(command_line &cl) {
  auto options = std::make_shared<merge_options>();
  CLI::App *sub = add_command(
      cl, "merge", "merge the parts of a sharded sweep or search into its CSV, summary and report",
      [options](command_line &c) {
        // Merging gets a function that reads the search file, not the search itself, so that file
        // and the relay library are loaded only if it calls for them.
        merge_parts(options->parts, options->out, options->report, std::cout,
                    [&c](const std::string &source) {
                      return read_search(load_study_file(utf8_path(source)), command_library(c));
                    });
        return exit_ok;
      });
  sub->add_option("parts", options->parts, "part files written by sweep or search --shard")
      ->required();
  sub->add_option("--out", options->out, "write the study's CSV to this file");
  sub->add_option("--report", options->report, "write the study's HTML report to this file");
}

}  // namespace

// The commands run from callbacks registered here, so this must be called before the command line
// is parsed.
void add_study_commands(command_line &cl) {
  const std::string relay =
      "[[relay]]: one relay as in a scenario (name, reach_r, reach_x, angle_deg, direction_mode,\n"
      "  [relay.settings], [relay.zone.N.earth|phase], [relay.inputs]), no input or expect.\n";
  // The [fault] keys and the relay text are the same strings in both footers, so the help of sweep
  // and search cannot drift apart on them.
  add_study(
      cl, "sweep", "run a grid of generated faults and report each zone's reach",
      "sweep file (TOML)",
      "File keys: description = \"...\"; step_seconds = ... (times in ms, and the scheme's\n"
      "timers, [relay.scheme] t1..t5 in ms); [fault]: type, location, r_fault, sir, load_angle\n"
      "and direction each take a value, a list or {from, to, step} (sir = |zs1| / |z1 "
      "length|,\nscaling zs1 and zs0); the other keys, with their defaults:\n" +
          fault_keys_help() + relay,
      run_sweep_command);
  add_study(cl, "search", "search the edge of each zone by bisection", "search file (TOML)",
            "File keys: description = \"...\"; [search]:\n"
            "  method = \"plane\" or \"location\" (required)\n"
            "  type = [...]  zone = [...]   fault types (plane: one loop, or L123) and zones\n"
            "  angle = {from, to, step}     plane: rays of the loop plane, degrees\n"
            "  r_fault = [...]              location: fault resistances, pu (default [fault]'s)\n"
            "  from = ...  to = ...  resolution = ...   plane: loop radius, pu; location: per "
            "cent\n"
            "  test_current = 1.0           plane: pu; a probe's radius is its shot's loop point "
            "at it\n"
            "  test_model = \"constant_current\"   plane: or \"constant_voltage\" (test_voltage "
            "= 1.0,\n    the loop voltage, pu) or \"constant_source_impedance\" (source_impedance "
            "=\n    [0.0, 0.0] and source_emf = 1.0 of the loop, pu)\n"
            "  tolerance = {relative = 5.0, absolute = 0.01}   per cent of the edge as set or "
            "the\n    search's unit, whichever is wider; per zone {1 = {...}, 2 = {...}}; a "
            "search\n    with a tolerance judges every edge and exits 1 when one is outside\n"
            "[fault]: the line, the sources and the time profile of each probe, with their "
            "defaults:\n" +
                fault_keys_help() + relay,
            run_search_command);
  add_merge(cl);
}

}  // namespace varnel_host
