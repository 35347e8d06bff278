// Disturbance records that the host writes: the relays' results of a run as
// a COMTRADE record beside the record of their input, and the atomic write
// that every record of the host goes through.
#ifndef VARNEL_HOST_COMTRADE_OUTPUT_H
#define VARNEL_HOST_COMTRADE_OUTPUT_H

#include <filesystem>
#include <string>

#include "host/comtrade/comtrade.h"
#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// The fixed start of the host's records, so that the records of one run
// line up in a viewer that places them by date: 1 January 2000, midnight.
comtrade_time record_start();

// `start` plus `seconds` (>= 0, under a day), to the microsecond.
comtrade_time time_after(const comtrade_time &start, double seconds);

// "ascii", "binary", "binary32" or "float32" in any case; throws host_error
// for another name. The 32-bit types need revision 2013.
data_type parse_data_type(const std::string &name);

// Per relay, the status channels trip and the 36 outputs (named like the
// results CSV columns) and the six analogue outputs as analogue channels in
// per unit; one sample per step at the scenario's step length (1 ms without
// one), step 1 at time 0. The trigger is the first step any relay tripped.
// With several relays each channel id starts with the relay's name; the
// circuit field is the relay's name. Values that are not finite are missing.
comtrade_record results_record(const scenario &s, const run_result &result);

// Writes FILE.cfg and its .dat under temporary names beside them and renames
// them when both are complete, the .dat first; revision 2013 for the 32-bit
// types, the record's otherwise. Scales the analogue channels with
// fit_scaling. Throws host_error.
void write_record_atomically(comtrade_record record, const std::filesystem::path &cfg,
                             data_type type);

}  // namespace varnel_host

#endif
