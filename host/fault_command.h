// The `fault` subcommand of the host: the phasor CSV of a generated line
// fault, the input `varnel run` reads.
#ifndef VARNEL_HOST_FAULT_COMMAND_H
#define VARNEL_HOST_FAULT_COMMAND_H

#include <CLI/CLI.hpp>

namespace varnel_host {

// Adds `fault [FILE.toml] [--type T --location P ...] [--out FILE.csv]`.
void add_fault_command(CLI::App &app);

}  // namespace varnel_host

#endif
