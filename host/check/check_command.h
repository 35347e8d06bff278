// `varnel check RELAY.toml [--page CHECK.html] [--jobs N]`: the setting
// check; exit 1 when a criterion fails.
#ifndef VARNEL_HOST_CHECK_CHECK_COMMAND_H
#define VARNEL_HOST_CHECK_CHECK_COMMAND_H

#include "host/command.h"

namespace varnel_host {

void add_check_command(command_line &cl);

}  // namespace varnel_host

#endif
