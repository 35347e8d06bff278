// One way to add a subcommand to varnel: a CLI11 subcommand with its options
// and an action that runs after the whole command line has been parsed. The
// helper owns what every command shares: the relay library named by --lib
// (loaded on first use), the "varnel: error: ..." message and the exit codes.
#ifndef VARNEL_HOST_COMMAND_H
#define VARNEL_HOST_COMMAND_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/library.h"

namespace varnel_host {

// Exit codes: 0 all well, 1 a check failed (an expectation missed), 2 bad
// input or usage.
inline constexpr int exit_ok = 0, exit_failed = 1, exit_error = 2;

struct command_line;

// What a command does once its options are parsed; returns the exit code.
// Errors leave as exceptions (host_error for the user's mistakes).
using command_action = std::function<int(command_line &)>;

struct command_line {
  CLI::App app;
  std::string lib_path;  // --lib; empty: the library beside varnel
  std::optional<relay_library> library;
  std::vector<std::pair<CLI::App *, command_action>> actions;

  explicit command_line(const std::string &description);
};

// Adds subcommand NAME; the caller adds its options to the returned app.
CLI::App *add_command(command_line &cl, const std::string &name, const std::string &help,
                      command_action action);

// The relay library of --lib, or the one beside varnel; loaded once.
const relay_library &command_library(command_line &cl);

// Parses the command line and runs the chosen command's action; prints
// errors as "varnel: error: MESSAGE" and returns their exit code.
int run_command_line(command_line &cl, int argc, char **argv);
// The same for arguments in order, without the program name (for tests).
int run_command_line(command_line &cl, std::vector<std::string> args);

}  // namespace varnel_host

#endif
