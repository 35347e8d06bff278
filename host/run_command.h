// The `run`, `settings` and `demo` subcommands: scenarios through the relays,
// the settings after creation, and the built-in demonstration.
#ifndef VARNEL_HOST_RUN_COMMAND_H
#define VARNEL_HOST_RUN_COMMAND_H

#include "host/command.h"

namespace varnel_host {

void add_run_commands(command_line &cl);

}  // namespace varnel_host

#endif
