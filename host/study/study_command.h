// The `sweep` and `search` subcommands of the host.
#ifndef VARNEL_HOST_STUDY_STUDY_COMMAND_H
#define VARNEL_HOST_STUDY_STUDY_COMMAND_H

#include <CLI/CLI.hpp>

namespace varnel_host {

// Adds `sweep FILE [--out CSV] [--jobs N]` and `search FILE [--out CSV]
// [--jobs N]`. They run from their callbacks while the command line is
// parsed and read the app's --lib option.
void add_study_commands(CLI::App &app);

}  // namespace varnel_host

#endif
