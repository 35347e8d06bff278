// Why a zone position operated or did not: the chain of gates of each step,
// read from the decisions the model stored in the record (through the field
// table). Where the record keeps only the outcome (the pick of a zone
// position, the phase-selection flags), the host recomputes the comparison
// in single precision from the same stored operands, and tests hold every
// recomputation against the stored decision, so an explanation cannot
// contradict the model.
#ifndef VARNEL_HOST_EXPLAIN_EXPLAIN_H
#define VARNEL_HOST_EXPLAIN_EXPLAIN_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <varnel/instance.h>
#include "host/library.h"
#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

// The host's recomputation of one zone position's timer conditions.
struct zone_decision {
  bool pick = false, reset = false;
  bool release = false;                  // the release byte E
  std::vector<std::string> pick_failed;  // the pick conditions that failed, in the model's order
  std::vector<std::string> reset_causes;
  bool geometry = false;  // the characteristic's own bounds hold (pick without E, no-current)
};
zone_decision recompute_zone(const Varnel_instance &record, int zone, int position);

struct phase_selection_decision {
  int earth_choice = 1, phase_choice = 3;  // phases 1..3, loops 1..3 (L12, L23, L31)
  float earth_threshold = 0, phase_threshold = 0;
  bool earth_flag[3]{}, phase_flag[3]{}, selected[3]{};
};
phase_selection_decision recompute_phase_selection(const Varnel_instance &record);

struct earth_fault_decision {
  bool pick = false, reset = false;
  float i0 = 0, v0 = 0, ratio_level = 0;
};
earth_fault_decision recompute_earth_fault(const Varnel_instance &record);

// The bit inputs of one relay at one step.
struct step_bits {
  bool block = false, long_timing = false, bypass = false, output_block = false;
};
step_bits relay_bits(const relay_definition &relay, std::size_t row);

// The zone timer's limit this step.
int zone_limit(const Varnel_instance &record, int zone, bool long_timing);

// One step of one zone position: the first gate that stopped it ("operated"
// when none did), and the whole chain as lines.
struct step_explanation {
  bool operated = false;
  std::string gate;     // short, the same for steps that fail alike
  std::string summary;  // one line: the gate with the values it compared
  std::vector<std::string> chain;
};
step_explanation explain_step(const Varnel_instance &before, const Varnel_instance &after, int zone,
                              int position, const step_bits &bits);

struct explain_request {
  std::optional<int> zone;          // 0..5
  std::optional<int> position;      // 0..5
  std::size_t first = 1, last = 0;  // steps; last 0: to the end
  bool steps_given = false;         // step by step chains instead of the grouped summary
};

// Records of every relay after every step of the range (and the one before
// it), kept while a scenario runs.
struct explain_collector {
  explain_collector(const scenario &s, const explain_request &request);
  void observe(std::size_t step, std::size_t relay, const Varnel_instance &record);
  std::vector<std::vector<Varnel_instance>> records;  // [relay][step - first + 1]
  std::size_t first = 1, last = 0;
};

// One zone position of one relay: every step of the range, and the runs of
// steps that failed alike (first and last step).
struct position_explanation {
  std::size_t relay;
  int zone, position;
  std::vector<step_explanation> steps;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
};
// The positions worth showing: those the request names, or those whose loop
// was inside the characteristic, picked or operated in some step.
std::vector<position_explanation> explain_positions(const scenario &s, const explain_collector &c,
                                                    const explain_request &request);

// One HTML page of the same: the runs per position, each step's chain
// folded under it; no script.
std::string explanation_page(const scenario &s, const explain_collector &c,
                             const explain_request &request);

// "zone 2 L12: steps 11-40: phase selection ..." per relay and position.
std::string format_explanation(const scenario &s, const explain_collector &c,
                               const explain_request &request);

// Parses "A..B" or "A" into the request's range; throws host_error.
void parse_step_range(const std::string &text, explain_request &request);
// "L12", "L1E", "L1EB" or a position number to a position 0..5.
int parse_position(const std::string &text);

}  // namespace varnel_host

#endif
