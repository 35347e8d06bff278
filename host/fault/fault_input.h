// The "fault" input kind: phasors from the line-fault generator, described in
// the scenario's [input] table instead of a CSV.
#ifndef VARNEL_HOST_FAULT_INPUT_H
#define VARNEL_HOST_FAULT_INPUT_H

#include <string>
#include <vector>

#include <toml++/toml.h>

#include "host/fault/fault_generator.h"
#include "host/phasor_table.h"
#include "host/scenario.h"

namespace varnel_host {

// The table's keys are the generator's (host/fault/fault_toml.h) besides
// "kind"; the generator checks them itself.
phasor_table read_fault_table(const toml::table &input, const std::string &source);

// Lets scenarios use [input] kind = "fault".
void add_fault_input_kind();

// The generator's phasor sets as the twelve phasor columns, one row a set.
phasor_table fault_phasor_table(const std::vector<phasor_set> &sets, const std::string &source);

}  // namespace varnel_host

#endif
