// The `comtrade` subcommand of the host: summary of a record, and conversion.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "host/command.h"

namespace varnel_host {

// More that the subcommand can do: adds its options to the subcommand and
// returns what runs after the summary, given the .cfg.
using comtrade_extension =
    std::function<std::function<void(const std::string &cfg)>(CLI::App &comtrade)>;

// Adds `comtrade FILE.cfg [--units U] [--write OUT.cfg [--type T]]`.
void add_comtrade_commands(command_line &cl, const comtrade_extension &extend = {});

}  // namespace varnel_host
