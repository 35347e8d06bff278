// A generated line fault as a COMTRADE record: the sampled waveforms of the
// fault generator in volts and amperes on the primary side of the relay's
// instrument transformers.
#ifndef VARNEL_HOST_FAULT_RECORD_H
#define VARNEL_HOST_FAULT_RECORD_H

#include "host/comtrade/comtrade.h"
#include "host/fault/fault_toml.h"
#include "host/fault/fault_waveform.h"

namespace varnel_host {

struct fault_record_settings {
  waveform_settings waveform;
  double rated_voltage = 110e3;  // V phase to phase: 1 pu per phase is rated_voltage / sqrt(3)
  double rated_current = 1000;   // A: 1 pu
  double vt_secondary = 100;     // V phase to phase
  double ct_secondary = 1;       // A
};

// Channels V1 V2 V3 (phase L1 L2 L3, V) then I1 I2 I3 (A), primary values
// with the VT and CT ratios; with the fault's [ct] the currents are those
// of its secondary times its ratio (computed at 50 kHz or more, then taken
// at the record's rate); one rate, sample n at n / rate from
// record_start(); the trigger at the fault inception. Throws
// std::invalid_argument for ratings that are not positive, and what
// generate_waveforms throws.
comtrade_record fault_record(const fault_input &fault, const fault_record_settings &settings);

}  // namespace varnel_host

#endif
