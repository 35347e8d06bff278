// The `fault` subcommand of the host: the phasor CSV of a generated line
// fault, the input `varnel run` reads.
#ifndef VARNEL_HOST_FAULT_COMMAND_H
#define VARNEL_HOST_FAULT_COMMAND_H

#include "host/command.h"

namespace varnel_host {

// Adds `fault [FILE.toml] [--type T --location P ...] [--out FILE.csv]`.
void add_fault_command(command_line &cl);

}  // namespace varnel_host

#endif
