/*
 * Registers the run, settings and demo commands and takes a run from its options to its files,
 * printed summary and exit code. The run command first tries to step while the input is still
 * being read; when that yields no exit code, it loads the whole scenario and goes through
 * run_and_report, as the demo does. Both ways end in finish_run, which writes the requested files
 * as a group before it prints the summary. Dumps, the report and explanations are gathered by
 * observers chained around one another, called after each relay's step.
 */
#include "host/run_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/comtrade/comtrade_output.h"
#include "host/demo.h"
#include "host/expectations.h"
#include "host/explain/explain_command.h"
#include "host/host_error.h"
#include "host/line/line_settings.h"
#include "host/output_files.h"
#include "host/phasor_table.h"
#include "host/record_text.h"
#include "host/report/report.h"
#include "host/results_stream.h"
#include "host/run.h"
#include "host/run_pipeline.h"
#include "host/scenario.h"
#include "host/summary.h"
#include "host/utf8_path.h"
#include "host/warnings/setting_warnings.h"

namespace varnel_host {

namespace {

// An empty string or list means the output was not asked for. The demo uses the same struct and
// leaves the members it has no option for at these defaults.
struct run_options {
  std::string scenario_file;
  std::string out;
  std::string comtrade_out, comtrade_type = "binary";
  std::vector<std::size_t> dump_steps;
  std::string report;
  bool explain = false;
};

using summary_format = std::string (*)(const scenario &, const run_result &);

// The demo's table leads with its description like the summary does.
std::string demo_summary(const scenario &s, const run_result &result) {
  return s.description + "\n\n" + format_demo_table(s, result);
}

// Called before any relay steps, so that a bad choice of output costs no run. The names passed
// along are the options as the user typed them.
void check_outputs(const run_options &options, const std::vector<std::filesystem::path> &inputs) {
  check_output_files(inputs, {{"--out", utf8_path(options.out)},
                              {"--report", utf8_path(options.report)},
                              {"--comtrade-out", utf8_path(options.comtrade_out), true}});
}

// The results CSV is formatted and written while the relays step, into a
// temporary file that becomes the output in write_all_or_none; none when
// it is written after the run.
void open_results_stream(std::optional<results_csv_stream> &streamed, const run_options &options,
                         const scenario &s) {
  // The stream keeps a reference to s, so the scenario must outlive streamed. Constructing it
  // already opens the temporary file and starts its threads.
  if (!options.out.empty() && results_can_stream(utf8_path(options.out), s)) {
    streamed.emplace(utf8_path(options.out), s);
  }
}

// What a run writes and prints once its steps are done.
int finish_run(const scenario &s, const run_result &result, const run_options &options,
               std::optional<results_csv_stream> &streamed, const std::string &dumps,
               const report_collector *collected, const explain_collector *explained,
               summary_format format) {
  // Each entry pairs the paths an output occupies with the action that writes it. The actions
  // capture this function's arguments by reference and run inside write_all_or_none, while those
  // are still alive.
  std::vector<pending_output> outputs;
  if (collected) {
    outputs.push_back({{utf8_path(options.report)},
                       [&] { write_report(utf8_path(options.report), s, result, *collected); }});
  }
  if (!options.out.empty()) {
    outputs.push_back({{utf8_path(options.out)}, [&] {
                         // Most of the work is done by now: commit waits for the rows still queued
                         // and renames the temporary file. Without a stream, all rows are
                         // formatted here from the finished result.
                         if (streamed) {
                           streamed->commit();
                           return;
                         }
                         write_file_atomically(utf8_path(options.out), [&](std::ostream &out) {
                           write_results_csv(out, s, result);
                         });
                       }});
  }
  if (!options.comtrade_out.empty()) {
    // One option, but a record is more than one file, so record_files lists the paths the entry
    // covers.
    outputs.push_back({record_files(utf8_path(options.comtrade_out)), [&] {
                         write_record_atomically(results_record(s, result),
                                                 utf8_path(options.comtrade_out),
                                                 parse_data_type(options.comtrade_type));
                       }});
  }
  // Comes before all printing to standard output: if an output throws here, no summary or "written
  // to" line has appeared for a run that failed.
  write_all_or_none(outputs);
  std::cout << dumps << format(s, result);
  if (explained) std::cout << '\n' << format_explanation(s, *explained, explain_request{});
  const std::vector<std::string> misses = check_expectations(s, result);
  // An empty list of misses also results when nothing was expected, so the expectations are looked
  // for separately; "all held" is printed only if some relay has one.
  bool any_expectation = false;
  for (const relay_definition &relay : s.relays) {
    any_expectation = any_expectation || !relay.expect.empty();
  }
  if (any_expectation) {
    std::cout << '\n';
    if (misses.empty()) std::cout << "expectations: all held\n";
    for (const std::string &miss : misses) std::cout << "expectation missed: " << miss << '\n';
  }
  if (!options.out.empty()) std::cout << "results written to " << options.out << '\n';
  if (!options.report.empty()) std::cout << "report written to " << options.report << '\n';
  if (!options.comtrade_out.empty()) {
    std::cout << "results record written to " << options.comtrade_out << '\n';
  }
  // A missed expectation fails the command although its files have been written and stay in place.
  return misses.empty() ? exit_ok : exit_failed;
}

int run_and_report(const relay_library &lib, const scenario &s, const run_options &options,
                   summary_format format = format_summary,
                   const std::vector<std::filesystem::path> &inputs = {}) {
  check_outputs(options, inputs);
  // Warnings go to standard error, which keeps them out of a summary redirected to a file.
  std::cerr << format_warnings(lib, s);
  const std::size_t steps = s.relays.front().input->rows();
  for (std::size_t step : options.dump_steps) {
    // Steps count from 1: with 100 rows, 0 and 101 are refused. Checked before the relays are
    // created, since the observer would just never match such a step.
    if (step < 1 || step > steps) {
      throw host_error(fmt::format("--dump-record {}: the run has steps 1 to {}", step, steps));
    }
  }
  std::string dumps;
  step_observer observe;
  if (!options.dump_steps.empty()) {
    // The text is collected and printed by finish_run ahead of the summary. It follows the order
    // of the run, not of the options: asking for 5 and then 3 prints step 3 first, with every
    // relay of a step together. A step asked for twice is dumped twice.
    observe = [&](std::size_t step, std::size_t relay, const Varnel_instance &record) {
      for (std::size_t wanted : options.dump_steps) {
        if (wanted != step) continue;
        dumps += fmt::format("# record of relay {} after {}\n", s.relays[relay].name,
                             step_label(s, step));
        dumps += dump_record(record) + "\n";
      }
    };
  }
  std::optional<report_collector> collected;
  if (!options.report.empty()) {
    collected.emplace(s.relays.size());
    // The observer so far is copied into the new one before observe is assigned; captured by
    // reference, it would call itself without end. The copy is empty when no dump was asked for,
    // hence the test before the call.
    observe = [&, dump = observe](std::size_t step, std::size_t relay,
                                  const Varnel_instance &record) {
      if (dump) dump(step, relay, record);
      collected->observe(step, relay, record);
    };
  }
  std::optional<explain_collector> explained;
  if (options.explain) {
    explained.emplace(s, explain_request{});
    // Wrapped the same way, so with all three options a step goes to the dump, then the report,
    // then the explanation. With none of them observe stays empty and the stepper skips the call.
    observe = [&, before = observe](std::size_t step, std::size_t relay,
                                    const Varnel_instance &record) {
      if (before) before(step, relay, record);
      explained->observe(step, relay, record);
    };
  }
  // The stream formats rows out of the run's traces on its own threads, so
  // it goes before them: declared after the result, it is stopped first when
  // an output fails and the stack unwinds.
  std::optional<run_result> result;
  std::optional<results_csv_stream> streamed;
  open_results_stream(streamed, options, s);
  run_progress progress;
  if (streamed) {
    progress = [&streamed](const run_result &r, std::size_t done) { streamed->add(r, done); };
  }
  // Rows may still be queued when run_scenario returns, and the jobs point at the result's relay
  // array. Moving the result into the optional keeps that array where it is, so those pointers
  // hold until commit or the stream's destructor has joined the threads.
  result.emplace(run_scenario(lib, s, observe, progress));
  return finish_run(s, *result, options, streamed, dumps, collected ? &*collected : nullptr,
                    explained ? &*explained : nullptr, format);
}

// The scenario file and the files its relays read.
std::vector<std::filesystem::path> input_files(const scenario &s) {
  // These are handed to check_outputs along with the outputs. Inputs with no source are left out,
  // and a file shared by two relays appears twice.
  std::vector<std::filesystem::path> files = {s.source};
  for (const relay_definition &relay : s.relays) {
    if (relay.input && !relay.input->source.empty()) files.emplace_back(relay.input->source);
  }
  return files;
}

// A run whose relays read the scenario's CSV input, read while they step.
// nullopt when the scenario is of another form, or when the streamed run
// fails before a step (the library, an output file, creation, the first
// rows): the plain run then meets the same problem in its own order.
std::optional<int> run_streamed_and_report(command_line &c, const std::filesystem::path &file,
                                           const run_options &options) {
  std::optional<streamed_scenario> streamed = load_streamed_scenario(file);
  if (!streamed) return std::nullopt;
  // s lives inside streamed, and the results stream below refers to it; streamed is declared first
  // so that it is destroyed last.
  const scenario &s = streamed->s;
  std::optional<results_csv_stream> results;
  std::optional<run_result> result;
  std::string warnings;
  // Passed to run_streamed by reference, and read after a failure to decide whether the plain run
  // may still take over.
  bool stepped = false;
  try {
    const relay_library &lib = command_library(c);
    check_outputs(options, input_files(s));
    // Printed once the rows are read: a row that fails comes first.
    warnings = format_warnings(lib, s);
    open_results_stream(results, options, s);
    result = run_streamed(lib, *streamed, results ? &*results : nullptr, stepped);
  } catch (const host_error &) {
    // Before the first step the error is dropped, because the caller's plain run will report it;
    // the stream's destructor removes its temporary file on the way out. After a step the error
    // goes to the user. Exceptions other than host_error pass through in either case.
    if (!stepped) return std::nullopt;
    throw;
  }
  if (!result) {
    // The rows failed a check, or did not parse. The library's module-wide
    // state has seen the steps taken, so the run is not repeated: the
    // scenario read whole says what is wrong.
    if (!stepped) return std::nullopt;
    results.reset();  // its temporary file goes
    // Called for the error it throws; the scenario it returns is discarded. The throw below is
    // reached only if the file now loads without complaint.
    load_scenario(file);
    throw host_error(
        fmt::format("{}: the file changed while the run read it", s.relays.front().input->source));
  }
  std::cerr << warnings;
  // No dumps or collectors to pass: the run command comes this way only when none of them was
  // asked for.
  return finish_run(s, *result, options, results, {}, nullptr, nullptr, format_summary);
}

}  // namespace

// The parser writes into the option structs, and the callbacks read them, after this function has
// returned. They are therefore held by shared pointers that the callbacks copy, and not by locals.
void add_run_commands(command_line &cl) {
  auto run = std::make_shared<run_options>();
  CLI::App *run_cmd =
      add_command(cl, "run", "run the relays of a scenario file", [run](command_line &c) {
        // The record after each step (dumps, the report, explanations)
        // needs the whole input first.
        if (run->dump_steps.empty() && run->report.empty() && !run->explain) {
          const std::optional<int> code =
              run_streamed_and_report(c, utf8_path(run->scenario_file), *run);
          // A code means the run is finished, also when it reports missed expectations. Only
          // nullopt goes on to load the whole scenario below.
          if (code) return *code;
        }
        const scenario s = load_scenario(utf8_path(run->scenario_file));
        return run_and_report(command_library(c), s, *run, format_summary, input_files(s));
      });
  run_cmd->add_option("scenario", run->scenario_file, "scenario file (TOML)")->required();
  run_cmd->add_option("--out", run->out, "write the results as CSV to this file");
  run_cmd->add_option("--comtrade-out", run->comtrade_out,
                      "write the results as a COMTRADE record FILE.cfg (and .dat)");
  // The check accepts either case but does not change the text, so "BINARY" reaches
  // parse_data_type as typed.
  run_cmd->add_option("--comtrade-type", run->comtrade_type, "data type of that record")
      ->check(CLI::IsMember({"ascii", "binary", "binary32", "float32"}, CLI::ignore_case))
      ->capture_default_str();
  // An option bound to a vector would otherwise take the arguments after it as well, the scenario
  // file among them. With one value each time and TakeAll, "--dump-record 3 --dump-record 7" gives
  // steps 3 and 7.
  run_cmd
      ->add_option("--dump-record", run->dump_steps,
                   "print every named field of each relay's record after this step "
                   "(repeat for more steps)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  run_cmd->add_flag("--explain", run->explain,
                    "say after the summary why each zone position did or did not operate");

  // The initial values are the defaults the help shows, through capture_default_str. When
  // from_line is set, the others are not used.
  struct creation_arguments {
    double reach_r = 0.2, reach_x = 0.3, angle = 75.0;
    int32_t mode = 0;
    std::string from_line;
  };
  auto created = std::make_shared<creation_arguments>();
  CLI::App *settings_cmd = add_command(
      cl, "settings", "print every setting after creation, as a scenario's [[relay]] section",
      [created](command_line &c) {
        // Answered before command_library is called, so deriving settings from line data does not
        // ask for the relay library.
        if (!created->from_line.empty()) {
          std::cout << settings_from_line_file(created->from_line);
          return exit_ok;
        }
        std::cout << settings_toml(command_library(c), created->reach_r, created->reach_x,
                                   created->angle, created->mode);
        return exit_ok;
      });
  settings_cmd->add_option("--reach-r", created->reach_r, "resistive reach of zone 1")
      ->capture_default_str();
  settings_cmd->add_option("--reach-x", created->reach_x, "reactive reach of zone 1")
      ->capture_default_str();
  settings_cmd->add_option("--angle", created->angle, "characteristic angle, degrees")
      ->capture_default_str();
  settings_cmd->add_option("--mode", created->mode, "direction mode of zones 1 to 5")
      ->capture_default_str();
  settings_cmd->add_option("--from-line", created->from_line,
                           "derive every setting from the line data in this file instead");

  // A struct of its own, so the options of run and demo do not share values.
  auto demo = std::make_shared<run_options>();
  CLI::App *demo_cmd =
      add_command(cl, "demo", "run the built-in demo scenario", [demo](command_line &c) {
        // The demo scenario is a temporary that lasts until run_and_report returns, which covers
        // the results stream's reference to it. No input files are passed, so outputs are checked
        // without any.
        return run_and_report(command_library(c), demo_scenario(), *demo, demo_summary);
      });
  demo_cmd->add_option("--out", demo->out, "write the results as CSV to this file");
  // Adds the one option with the same wording to both commands. The plain pointers serve only
  // during this loop; the structs stay alive through the callbacks' shared pointers.
  for (auto [cmd, options] : {std::pair{run_cmd, run.get()}, std::pair{demo_cmd, demo.get()}}) {
    cmd->add_option("--report", options->report,
                    "write an HTML report (loop plane and time chart) to this file");
  }
}

}  // namespace varnel_host
