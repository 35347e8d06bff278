// What the relays did, for a person: trip and first trip step, and per output
// when it first operated and for how long; and the results CSV.
#ifndef VARNEL_HOST_SUMMARY_H
#define VARNEL_HOST_SUMMARY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "host/run.h"
#include "host/scenario.h"

namespace varnel_host {

struct output_activity {
  std::size_t first = 0;       // first step it was set; 0: never
  std::size_t first_run = 0;   // steps it stayed set from then
  std::size_t operations = 0;  // separate times it was set
  std::size_t total = 0;       // steps set in all
};

struct relay_summary {
  std::size_t first_trip = 0;  // first step that returned trip; 0: none
  std::size_t trip_steps = 0;
  std::array<output_activity, VARNEL_OUTPUTS> outputs{};
};

relay_summary summarise(const relay_trace &trace);

// "step 21" or, with a step length, "step 21 (20 ms)"; step 1 is at time 0.
std::string step_label(const scenario &s, std::size_t step);

// The host's scheme of a relay: per step whether it trips (an output of a
// zone with a timer has stayed set for the zone's time), the first step it
// did (0: never) and by which zone. Empty trips without a scheme.
struct scheme_result {
  std::vector<uint8_t> trips;
  std::size_t first_trip = 0;
  int zone = -1;
};
scheme_result run_scheme(const relay_definition &relay, const relay_trace &trace,
                         double step_seconds);
// "t1 0 ms, t2 300 ms"; empty without a scheme.
std::string scheme_timers_text(const relay_definition &relay);

// The fault inception of the run: the first relay's input's; 0: unknown.
std::size_t inception_step(const scenario &s);

std::string format_summary(const scenario &s, const run_result &result);

// step, time (with a step length), relay, trip, the 36 outputs, the six
// analogue outputs; one row per step and relay.
void write_results_csv(std::ostream &out, const scenario &s, const run_result &result);

// The same in parts, for results written while the run steps: the header
// line, then the rows of a run without a scheme (whose trip column needs the
// whole run); traces[k] is relay k's from the run's step first + 1 on, and
// the rows are of its steps [begin, end).
std::string results_csv_header(const scenario &s);
bool has_scheme(const scenario &s);
void format_results_csv_rows(fmt::memory_buffer &text, const scenario &s, const relay_trace *traces,
                             std::size_t begin, std::size_t end, std::size_t first = 0);

}  // namespace varnel_host

#endif
