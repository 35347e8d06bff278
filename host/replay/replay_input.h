// The "comtrade" input kind of a scenario: a disturbance record replayed
// through the relay.
//
//   [input]
//   kind = "comtrade"
//   file = "fault.cfg"         the record (its .dat beside it); relative to the scenario
//   rated_side = "secondary"   or "primary" (default): the side the rated values are on
//   rated_voltage = 100.0      phase to phase, V; 1 pu per phase is rated_voltage / sqrt(3)
//   rated_current = 1.0        A; 1 pu
//   frequency_hz = 50.0        nominal frequency; default: the record's line frequency
//   samples_per_cycle = 20     DFT window; default: the record's, rounded up when not whole
//   step_samples = 1           samples per relay step; default: nearest to 1 ms
//   mimic_tau = 0.05           s; mimic filter against decaying DC (default: none)
//   parallel_i0_factor = 1.0   scales the parallel-line channel (1/3 for a 3 I0 channel)
//   encoding = "auto"          of the record's text, or an iconv name ("CP1251")
//   [input.channels]           channel ids; those not named are matched by phase and unit
//   v1 = "VA"  v2 = "VB"  v3 = "VC"  i1 = "IA"  i2 = "IB"  i3 = "IC"  parallel_i0 = "IN2"
//   [input.units]              per relay input, the unit its channel is read in
//   i1 = "A"                   (for records with empty, Cyrillic or vendor units)
//
// The channel choice, the resampling and the step are printed on reading.
#ifndef VARNEL_HOST_REPLAY_REPLAY_INPUT_H
#define VARNEL_HOST_REPLAY_REPLAY_INPUT_H

#include <string>

#include <toml++/toml.h>

#include "host/replay/replay.h"

namespace varnel_host {

// The settings of a comtrade input table (all keys but kind and file).
// Throws host_error naming the key's file, line and column.
replay_settings read_replay_settings(const toml::table &input, const std::string &where);

// Registers the kind with the scenario reader.
void add_comtrade_input_kind();

}  // namespace varnel_host

#endif
