// Replaying a disturbance record through the relay: the record's waveforms
// mapped to the relay's phases, scaled to its per-unit base, resampled to a
// whole number of samples per cycle where needed, and turned into the phasor
// table that `varnel run` steps the relay with.
#ifndef VARNEL_HOST_REPLAY_REPLAY_H
#define VARNEL_HOST_REPLAY_REPLAY_H

#include <optional>
#include <string>
#include <vector>

#include "host/comtrade/comtrade.h"
#include "host/phasor_table.h"

namespace varnel_host {

// Channel ids for the relay's inputs; an empty id is matched by the
// channel's phase field and unit.
struct channel_names {
  std::string v[3], i[3];
  std::string parallel_i0;  // optional, never matched: residual current of the parallel line
  // Per relay input (in relay_input_names order), the unit its channel is
  // read in instead of the record's; empty: the record's.
  std::string units[7];
};

// Analogue channel indices (into record.analog) and what the choice rests on.
struct channel_map {
  int v[3] = {-1, -1, -1}, i[3] = {-1, -1, -1};
  int parallel_i0 = -1;  // -1: none
  std::vector<std::string> notes;
};

// Names "v1".."v3", "i1".."i3", "parallel_i0" of the relay's inputs.
extern const char *const relay_input_names[7];

// Channels by id where named; otherwise the one channel whose phase field
// names the phase (A/B/C, R/S/T, L1/L2/L3, with a trailing N, G or E allowed)
// and whose unit is a voltage (V, kV) or current (A, kA) unit, or, with a
// unit given for the input, one the record leaves unknown. Throws
// host_error when a named id is missing or repeated, or a match is not
// unique, naming the candidates.
channel_map map_channels(const comtrade_record &record, const channel_names &names);

struct replay_settings {
  // The side of the instrument transformers that the rated values are on,
  // and in whose units the record is read: primary or secondary.
  value_units rated_side = value_units::primary;
  double rated_voltage = 0;  // phase to phase, volts (> 0): 1 pu is rated / sqrt(3) per phase
  double rated_current = 0;  // amperes (> 0): 1 pu
  channel_names channels;
  double parallel_i0_factor = 1;         // times the channel: 1/3 for a channel of 3 I0
  std::optional<double> frequency_hz;    // default: the record's line frequency
  std::optional<int> samples_per_cycle;  // default: the record's, rounded up when not whole
  std::optional<int> step_samples;       // default: the nearest whole number to 1 ms
  std::optional<double> mimic_tau;       // seconds; none: no mimic filter
  std::string encoding = "auto";         // of the record's text: read_options::encoding
};

struct replay_result {
  // Columns time (seconds from the record's start, of the sample that ends
  // the step's window), the twelve phasor columns and, with a parallel-line
  // channel, parallel_i0_re and parallel_i0_im.
  phasor_table phasors;
  double rate = 0;  // samples per second that the DFT ran on
  int samples_per_cycle = 0, step_samples = 0;
  double step_seconds = 0;
  bool resampled = false;
  std::vector<std::string> notes;  // channel choice, resampling, step, trigger: for the user
};

// `record` must have been read in the units of settings.rated_side. Throws
// host_error for a record or settings that cannot be replayed.
replay_result replay_record(const comtrade_record &record, const replay_settings &settings,
                            const std::string &source);

// Whether `unit` names a unit of the quantity of relay input `slot`
// (0 to 2 voltages, 3 to 6 currents): V, kV, volt, Amps, kA, mA, ...
bool is_unit_of(const std::string &unit, int slot);

// Reads FILE.cfg in the units the settings need, then replays it.
replay_result replay_file(const std::string &cfg, const replay_settings &settings);

}  // namespace varnel_host

#endif
