// varnel: runs relay models of the loaded library on scenarios and reports
// what they did.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "host/demo.h"
#include "host/expectations.h"
#include "host/host_error.h"
#include "host/library.h"
#include "host/phasor_table.h"
#include "host/record_text.h"
#include "host/run.h"
#include "host/scenario.h"
#include "host/summary.h"
#ifdef VARNEL_HAVE_COMTRADE
#include "host/comtrade/comtrade_command.h"
#include "host/comtrade_output.h"
#endif
#ifdef VARNEL_HAVE_REPLAY
#include "host/replay/replay_command.h"
#include "host/replay/replay_input.h"
#endif
#ifdef VARNEL_HAVE_STUDY
#include "host/study/study_command.h"
#endif
#ifdef VARNEL_HAVE_FAULT
#include "host/fault_command.h"
#endif
#ifdef VARNEL_HAVE_REPORT
#include "host/report/report.h"
#endif

namespace {

// Exit codes: 0 all well, 1 an expectation missed, 2 bad input or usage.
constexpr int exit_missed = 1, exit_error = 2;

struct run_options {
  std::string scenario_file;
  std::string out;
  std::string comtrade_out, comtrade_type = "binary";
  std::vector<std::size_t> dump_steps;
  std::string report;
};

using summary_format = std::string (*)(const varnel_host::scenario &,
                                       const varnel_host::run_result &);

// The demo's table leads with its description like the summary does.
std::string demo_summary(const varnel_host::scenario &s, const varnel_host::run_result &result) {
  return s.description + "\n\n" + varnel_host::format_demo_table(s, result);
}

int run_and_report(const varnel_host::relay_library &lib, const varnel_host::scenario &s,
                   const run_options &options,
                   summary_format format = varnel_host::format_summary) {
  const std::size_t steps = s.relays.front().input->rows();
  for (std::size_t step : options.dump_steps) {
    if (step < 1 || step > steps) {
      throw varnel_host::host_error(
          fmt::format("--dump-record {}: the run has steps 1 to {}", step, steps));
    }
  }
  std::string dumps;
  varnel_host::step_observer observe;
  if (!options.dump_steps.empty()) {
    observe = [&](std::size_t step, std::size_t relay, const Varnel_instance &record) {
      for (std::size_t wanted : options.dump_steps) {
        if (wanted != step) continue;
        dumps += fmt::format("# record of relay {} after {}\n", s.relays[relay].name,
                             varnel_host::step_label(s, step));
        dumps += varnel_host::dump_record(record) + "\n";
      }
    };
  }
#ifdef VARNEL_HAVE_REPORT
  std::optional<varnel_host::report_collector> collected;
  if (!options.report.empty()) {
    collected.emplace(s.relays.size());
    observe = [&, dump = observe](std::size_t step, std::size_t relay,
                                  const Varnel_instance &record) {
      if (dump) dump(step, relay, record);
      collected->observe(step, relay, record);
    };
  }
#endif
  const varnel_host::run_result result = varnel_host::run_scenario(lib, s, observe);
#ifdef VARNEL_HAVE_REPORT
  if (collected) varnel_host::write_report(options.report, s, result, *collected);
#endif
  if (!options.out.empty()) {
    varnel_host::write_file_atomically(
        options.out, [&](std::ostream &out) { varnel_host::write_results_csv(out, s, result); });
  }
#ifdef VARNEL_HAVE_COMTRADE
  if (!options.comtrade_out.empty()) {
    varnel_host::write_record_atomically(varnel_host::results_record(s, result),
                                         options.comtrade_out,
                                         varnel_host::parse_data_type(options.comtrade_type));
  }
#endif
  std::cout << dumps << format(s, result);
  const std::vector<std::string> misses = varnel_host::check_expectations(s, result);
  bool any_expectation = false;
  for (const varnel_host::relay_definition &relay : s.relays) {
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
  return misses.empty() ? 0 : exit_missed;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"varnel: runs the relay model of the loaded library on scenarios"};
  app.require_subcommand(1);
  app.fallthrough();
  std::string lib_path;
  app.add_option("--lib", lib_path, "relay library to load (default: the one beside varnel)");

  run_options run;
  CLI::App *run_cmd = app.add_subcommand("run", "run the relays of a scenario file");
  run_cmd->add_option("scenario", run.scenario_file, "scenario file (TOML)")->required();
  run_cmd->add_option("--out", run.out, "write the results as CSV to this file");
#ifdef VARNEL_HAVE_COMTRADE
  run_cmd->add_option("--comtrade-out", run.comtrade_out,
                      "write the results as a COMTRADE record FILE.cfg (and .dat)");
  run_cmd->add_option("--comtrade-type", run.comtrade_type, "data type of that record")
      ->check(CLI::IsMember({"ascii", "binary", "binary32", "float32"}, CLI::ignore_case))
      ->capture_default_str();
#endif
  run_cmd
      ->add_option("--dump-record", run.dump_steps,
                   "print every named field of each relay's record after this step "
                   "(repeat for more steps)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  double reach_r = 0.2, reach_x = 0.3, angle = 75.0;
  int32_t mode = 0;
  CLI::App *settings_cmd = app.add_subcommand(
      "settings", "print every setting after creation, as a scenario's [[relay]] section");
  settings_cmd->add_option("--reach-r", reach_r, "resistive reach of zone 1")
      ->capture_default_str();
  settings_cmd->add_option("--reach-x", reach_x, "reactive reach of zone 1")->capture_default_str();
  settings_cmd->add_option("--angle", angle, "characteristic angle, degrees")
      ->capture_default_str();
  settings_cmd->add_option("--mode", mode, "direction mode of zones 1 to 5")->capture_default_str();

  run_options demo;
  CLI::App *demo_cmd = app.add_subcommand("demo", "run the built-in demo scenario");
  demo_cmd->add_option("--out", demo.out, "write the results as CSV to this file");
#ifdef VARNEL_HAVE_REPORT
  for (auto [cmd, options] : {std::pair{run_cmd, &run}, std::pair{demo_cmd, &demo}}) {
    cmd->add_option("--report", options->report,
                    "write an HTML report (loop plane and time chart) to this file");
  }
#endif

#ifdef VARNEL_HAVE_COMTRADE
  // Runs from its own callback while the command line is parsed.
#ifdef VARNEL_HAVE_REPLAY
  varnel_host::add_comtrade_commands(app, varnel_host::add_phasor_options);
  varnel_host::add_comtrade_input_kind();
#else
  varnel_host::add_comtrade_commands(app);
#endif
#endif
#ifdef VARNEL_HAVE_STUDY
  varnel_host::add_study_commands(app);
#endif
#ifdef VARNEL_HAVE_FAULT
  varnel_host::add_fault_command(app);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : exit_error;
  }

  // A subcommand that ran from its callback needs no library.
  if (!*run_cmd && !*settings_cmd && !*demo_cmd) return 0;
  try {
    if (lib_path.empty()) lib_path = varnel_host::default_library_path();
    const varnel_host::relay_library lib = varnel_host::load_library(lib_path);
    if (*run_cmd) {
      return run_and_report(lib, varnel_host::load_scenario(run.scenario_file), run);
    }
    if (*settings_cmd) {
      std::cout << varnel_host::settings_toml(lib, reach_r, reach_x, angle, mode);
      return 0;
    }
    if (*demo_cmd) {
      return run_and_report(lib, varnel_host::demo_scenario(), demo, demo_summary);
    }
  } catch (const varnel_host::host_error &e) {
    std::cerr << "varnel: error: " << e.what() << '\n';
    return exit_error;
  } catch (const std::exception &e) {
    std::cerr << "varnel: error: " << e.what() << '\n';
    return exit_error;
  }
  return exit_error;
}
