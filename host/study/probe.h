// One study point or probe: a relay of the study run on generated input,
// starting from the library's state at load (module-wide countdowns zero),
// so that no result depends on which points ran before it in the process.
#ifndef VARNEL_HOST_STUDY_PROBE_H
#define VARNEL_HOST_STUDY_PROBE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/fault/fault_generator.h"
#include "host/library.h"
#include "host/phasor_table.h"
#include "host/scenario.h"

namespace varnel_host {

// Steps count from 1 as in `varnel run`; 0: never. Plain bytes, so that a
// worker process can hand it over through shared memory.
struct probe_outcome {
  uint32_t first[VARNEL_OUTPUTS];  // first step each output was set
  uint32_t trip;                   // first step the relay tripped
  // The host's scheme ([relay.scheme]): its first trip step and the zone
  // whose timer ran out (scheme_zone is 0 when it never tripped).
  uint32_t scheme_trip;
  uint32_t scheme_zone;
};

// Brings the three module-wide countdowns to zero whatever they held: an
// instance of the same creation arguments (each thread keeps the last one),
// no settings, stepped on balanced load. That input loads none of them (currents and voltages well
// above the low-level marks, no negative sequence), so each counts down by
// one per step, and nothing loads one above 7.
void settle_countdowns(const relay_library &lib, const relay_definition &relay);

// Settles the countdowns, then runs relay (its settings and bit inputs) on
// input; with a step length, the relay's scheme timers too.
probe_outcome run_probe(const relay_library &lib, const relay_definition &relay,
                        std::shared_ptr<const phasor_table> input, double step_seconds = 0.0);

// Steps that all take the same phasors.
struct phasor_run {
  phasor_set set;
  std::size_t steps;
};

// run_probe on the table of these runs' rows (fault_phasor_table's, named
// source): the same outcome and errors. A relay whose inputs are constants
// steps through the sets themselves, without the table and the trace.
probe_outcome run_probe(const relay_library &lib, const relay_definition &relay,
                        const phasor_run *runs, std::size_t count, const std::string &source,
                        double step_seconds = 0.0);

// Loop positions (0 to 2 phase to earth, 3 to 5 phase to phase) that a
// fault of this type involves, as bits. A three-phase fault carries no zero
// sequence, so the earth-fault detector holds its earth loops back: only
// the phase loops.
unsigned involved_positions(fault_type type);

// Zone zone operated on one of positions.
bool zone_operated(const probe_outcome &o, int zone, unsigned positions);

}  // namespace varnel_host

#endif
