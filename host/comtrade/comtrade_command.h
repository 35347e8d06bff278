// The `comtrade` subcommand of the host: summary of a record, and conversion.
#pragma once

#include <CLI/CLI.hpp>

namespace varnel_host {

// Adds `comtrade FILE.cfg [--units U] [--write OUT.cfg [--type T]]`.
void add_comtrade_commands(CLI::App &app);

}  // namespace varnel_host
