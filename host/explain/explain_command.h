// `varnel explain SCENARIO.toml [--zone Z] [--loop L] [--steps A..B]`.
#ifndef VARNEL_HOST_EXPLAIN_EXPLAIN_COMMAND_H
#define VARNEL_HOST_EXPLAIN_EXPLAIN_COMMAND_H

#include <string>

#include "host/command.h"
#include "host/explain/explain.h"

namespace varnel_host {

struct explain_options {
  std::string zone, loop, steps;
};

// The request the options name; throws host_error for a bad one.
explain_request explain_request_of(const explain_options &options);

// Runs the scenario and prints the explanation after its summary.
void add_explain_command(command_line &cl);

}  // namespace varnel_host

#endif
