/*
 * Adds the `check` subcommand and carries its run from file to exit code. The callback reads the
 * study file against the loaded library, probes the points in worker processes, and analyses the
 * results in point order. Warnings go to stderr before the long run starts; the report goes to
 * stdout, after any page has been written.
 */
#include "host/check/check_command.h"

#include <iostream>
#include <memory>

#include "host/check/setting_check.h"
#include "host/study/workers.h"
#include "host/warnings/setting_warnings.h"

namespace varnel_host {

void add_check_command(command_line &cl) {
  struct options {
    std::string file, page;
    unsigned jobs = 0;
    bool quiet = false;
  };
  // The callback runs after this function has returned, and the parser's options write into these
  // fields, so both share ownership.
  auto o = std::make_shared<options>();
  CLI::App *cmd = add_command(
      cl, "check",
      "check a relay's settings over fault type, location, SIR, load angle and fault resistance",
      [o](command_line &c) {
        const relay_library &lib = command_library(c);
        const setting_check check = read_setting_check(load_study_file(o->file), lib);
        for (const setting_warning &w : relay_warnings(lib, check.relay)) {
          std::cerr << "warning: " << w.text << '\n';
        }
        // A jobs value of 0, also the default, means default_jobs().
        const std::vector<probe_outcome> results =
            run_setting_check(lib, check, o->jobs ? o->jobs : default_jobs(), !o->quiet);
        const check_findings findings = analyse_setting_check(check, results);
        if (!o->page.empty()) write_check_page(o->page, check, results, findings);
        std::cout << findings.text;
        if (!o->page.empty()) std::cout << "page written to " << o->page << '\n';
        return findings.passed() ? exit_ok : exit_failed;
      });
  cmd->add_option("relay", o->file, "the relay and its check (TOML)")->required();
  cmd->add_option("--page", o->page, "write the check's HTML page to this file");
  cmd->add_option("--jobs", o->jobs, "worker processes (default: one per processor)");
  cmd->add_flag("--no-progress", o->quiet, "no progress bar");
}

}  // namespace varnel_host
