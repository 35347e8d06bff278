/*
 * Registers the `explain` subcommand and turns its text options into an explain_request. When the
 * command runs, the request is built first, then the scenario is loaded and run while a collector
 * observes each record the run hands over; the summary and the explanation are printed once the
 * run has returned. The parser fills one shared options struct, which the action reads later.
 */
#include "host/explain/explain_command.h"

#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/phasor_table.h"
#include "host/run.h"
#include "host/scenario.h"
#include "host/summary.h"
#include "host/warnings/setting_warnings.h"

namespace varnel_host {

explain_request explain_request_of(const explain_options &o) {
  explain_request r;
  // An option left out is an empty string and leaves its field at the request's default, so an
  // unset zone or position narrows nothing.
  if (!o.zone.empty()) {
    // The length is tested first, so "12" is refused rather than read as zone 1.
    if (o.zone.size() != 1 || o.zone[0] < '0' || o.zone[0] > '5') {
      throw host_error(fmt::format("--zone {}: zones are 0 to 5", o.zone));
    }
    r.zone = o.zone[0] - '0';
  }
  if (!o.loop.empty()) r.position = parse_position(o.loop);
  if (!o.steps.empty()) parse_step_range(o.steps, r);
  return r;
}

void add_explain_command(command_line &cl) {
  struct options : explain_options {
    std::string scenario_file, page;
  };
  // Shared ownership: the action's copy keeps the struct alive after this function returns, while
  // the options write into it by reference.
  auto o = std::make_shared<options>();
  CLI::App *cmd = add_command(
      cl, "explain",
      "run a scenario and say, per zone position, which gate stopped it or that it operated",
      [o](command_line &c) {
        // Comes before the load and the run, so a bad --zone, --loop or --steps throws before any
        // work is done.
        const explain_request request = explain_request_of(*o);
        const scenario s = load_scenario(o->scenario_file);
        std::cerr << format_warnings(command_library(c), s);
        explain_collector collected(s, request);
        const run_result result =
            run_scenario(command_library(c), s,
                         [&](std::size_t step, std::size_t relay, const Varnel_instance &record) {
                           collected.observe(step, relay, record);
                         });
        std::cout << format_summary(s, result) << '\n' << format_explanation(s, collected, request);
        if (!o->page.empty()) {
          write_file_atomically(
              o->page, [&](std::ostream &out) { out << explanation_page(s, collected, request); });
          std::cout << "page written to " << o->page << '\n';
        }
        return exit_ok;
      });
  cmd->add_option("scenario", o->scenario_file, "scenario file (TOML)")->required();
  cmd->add_option("--zone", o->zone, "only this zone, 0 to 5");
  cmd->add_option("--page", o->page, "write the explanation as an HTML page to this file");
  cmd->add_option("--loop", o->loop, "only this loop position: L1E .. L3E, L12, L23, L31");
  cmd->add_option("--steps", o->steps,
                  "steps A..B (or one step): the whole chain of every step instead of the summary");
}

}  // namespace varnel_host
