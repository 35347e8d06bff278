/*
 * Each subcommand is stored as a CLI11 app paired with its action; a run parses the arguments,
 * then calls the action of the subcommand that was given. Commands must therefore be added before
 * the run. Actions get the relay library through command_library, which relies on the path that
 * parsing has stored.
 */
#include "host/command.h"

#include <algorithm>
#include <exception>
#include <iostream>

namespace varnel_host {

command_line::command_line(const std::string &description) : app(description) {
  app.require_subcommand(1);
  // Lets --lib also stand after the subcommand's name: an option the subcommand does not know goes
  // to the main app.
  app.fallthrough();
  // Options are --name on every system; on Windows "/data/a.cfg" is a path.
  app.allow_windows_style_options(false);
  app.add_option("--lib", lib_path, "relay library to load (default: the one beside varnel)");
}

CLI::App *add_command(command_line &cl, const std::string &name, const std::string &help,
                      command_action action) {
  CLI::App *sub = cl.app.add_subcommand(name, help);
  cl.actions.emplace_back(sub, std::move(action));
  return sub;
}

const relay_library &command_library(command_line &cl) {
  if (!cl.library) {
    cl.library = load_library(cl.lib_path.empty() ? default_library_path() : cl.lib_path);
  }
  return *cl.library;
}

namespace {

template <class... Arguments>
int parse_and_run(command_line &cl, Arguments &&...arguments) {
  try {
    cl.app.parse(std::forward<Arguments>(arguments)...);
  } catch (const CLI::ParseError &e) {
    const int code = cl.app.exit(e);
    // CLI11 throws for --help too, with code 0; its various nonzero codes all become exit_error.
    return code == 0 ? exit_ok : exit_error;
  }
  for (auto &[sub, action] : cl.actions) {
    // An app converts to true once parsing has met it.
    if (!*sub) continue;
    try {
      return action(cl);
    } catch (const std::exception &e) {
      std::cerr << "varnel: error: " << e.what() << '\n';
      return exit_error;
    }
  }
  return exit_error;
}

}  // namespace

int run_command_line(command_line &cl, int argc, char **argv) {
  return parse_and_run(cl, argc, argv);
}

int run_command_line(command_line &cl, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  return parse_and_run(cl, args);
}

}  // namespace varnel_host
