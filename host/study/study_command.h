// The `sweep` and `search` subcommands of the host.
#ifndef VARNEL_HOST_STUDY_STUDY_COMMAND_H
#define VARNEL_HOST_STUDY_STUDY_COMMAND_H

#include "host/command.h"

namespace varnel_host {

// Adds `sweep FILE [--out CSV] [--jobs N]` and `search FILE [--out CSV]
// [--jobs N]`.
void add_study_commands(command_line &cl);

}  // namespace varnel_host

#endif
