// `varnel comtrade FILE.cfg --phasors OUT.csv`: the phasors a replay would
// feed the relay, written as the CSV that `varnel run` reads.
#ifndef VARNEL_HOST_REPLAY_REPLAY_COMMAND_H
#define VARNEL_HOST_REPLAY_REPLAY_COMMAND_H

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace varnel_host {

// Adds --phasors and the replay settings to the comtrade subcommand; returns
// what runs after its summary, given the .cfg.
std::function<void(const std::string &cfg)> add_phasor_options(CLI::App &comtrade);

}  // namespace varnel_host

#endif
