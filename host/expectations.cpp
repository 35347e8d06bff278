/*
 * Compares what each relay did in a run with what its scenario section asked for, and collects one
 * text line per difference. A relay with no expectations is skipped. For the others the recorded
 * outputs are first condensed into a summary, and the trip, its timing, the host's scheme and the
 * named outputs are then checked against it in turn. A miss in one group does not stop the later
 * groups, so one relay can add several lines. A step number of 0 means that the event did not
 * happen.
 */
#include "host/expectations.h"

#include <fmt/format.h>

#include "host/outputs.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

// Outputs an expectation names: one output, or the six of a zone.
std::vector<int> named_outputs(const std::string &name) {
  // An exact output name wins. Otherwise the second character is taken as the zone digit, so the
  // name needs at least two characters: with six positions, a '2' there gives outputs 12 to 17.
  const int i = find_output(name);
  if (i >= 0) return {i};
  std::vector<int> all;
  const int zone = name[1] - '0';
  for (int p = 0; p < VARNEL_POSITIONS; ++p) all.push_back(zone * VARNEL_POSITIONS + p);
  return all;
}

}  // namespace

std::vector<std::string> check_expectations(const scenario &s, const run_result &result) {
  std::vector<std::string> misses;
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    const relay_definition &relay = s.relays[k];
    const expectations &e = relay.expect;
    if (e.empty()) continue;
    const relay_summary summary = summarise(result.relays[k]);
    const std::string who = "relay " + relay.name;
    const bool tripped = summary.first_trip != 0;
    // An explicit trip value decides. Without one, a step or time window alone implies that a trip
    // is wanted.
    const bool want_trip =
        e.trip.value_or(e.first_trip_step.has_value() || e.first_trip_ms.has_value());
    if ((e.trip || e.first_trip_step || e.first_trip_ms) && want_trip != tripped) {
      misses.push_back(tripped ? fmt::format("{}: expected no trip, tripped at {}", who,
                                             step_label(s, summary.first_trip))
                               : fmt::format("{}: expected a trip, did not trip", who));
    } else if (e.first_trip_step && tripped) {
      // Both ends of the window count as inside.
      const auto [first, last] = *e.first_trip_step;
      const auto step = static_cast<int64_t>(summary.first_trip);
      if (step < first || step > last) {
        misses.push_back(fmt::format("{}: expected the first trip in steps {} to {}, tripped at {}",
                                     who, first, last, step_label(s, summary.first_trip)));
      }
    }
    // Without a step length there is no way to turn steps into milliseconds, so the time window
    // goes unchecked.
    if (e.first_trip_ms && tripped && s.step_seconds) {
      const auto [first, last] = *e.first_trip_ms;
      // Time runs from fault inception, or from step 1 when there is none. Inception at step 101,
      // a trip at step 121 and 0.001 s steps give 20 ms.
      const std::size_t origin = inception_step(s) ? inception_step(s) : 1;
      const double ms = (static_cast<double>(summary.first_trip) - static_cast<double>(origin)) *
                        *s.step_seconds * 1e3;
      // The small margin keeps rounding in the product from failing a trip exactly on an edge.
      if (ms < first - 1e-9 || ms > last + 1e-9) {
        misses.push_back(fmt::format(
            "{}: expected the first trip {} to {} ms {}, tripped at {:.6g} "
            "ms ({})",
            who, first, last, inception_step(s) ? "after fault inception" : "from step 1", ms,
            step_label(s, summary.first_trip)));
      }
    }
    if (e.scheme_trip || e.scheme_first_trip_ms) {
      const scheme_result scheme =
          run_scheme(relay, result.relays[k], s.step_seconds.value_or(0.0));
      // A time window given without a trip value still demands a trip of the scheme.
      const bool want = e.scheme_trip.value_or(true);
      if (want != (scheme.first_trip != 0)) {
        misses.push_back(
            scheme.first_trip
                ? fmt::format("{}: expected no trip of the host's scheme, it tripped "
                              "at {} by zone {}",
                              who, step_label(s, scheme.first_trip), scheme.zone)
                : fmt::format("{}: expected the host's scheme to trip, it did not", who));
      } else if (e.scheme_first_trip_ms && scheme.first_trip && s.step_seconds) {
        const auto [first, last] = *e.scheme_first_trip_ms;
        const std::size_t origin = inception_step(s) ? inception_step(s) : 1;
        const double ms = (static_cast<double>(scheme.first_trip) - static_cast<double>(origin)) *
                          *s.step_seconds * 1e3;
        if (ms < first - 1e-9 || ms > last + 1e-9) {
          misses.push_back(fmt::format(
              "{}: expected the host's scheme to trip {} to {} ms {}, it "
              "tripped at {:.6g} ms by zone {}",
              who, first, last, inception_step(s) ? "after fault inception" : "from step 1", ms,
              scheme.zone));
        }
      }
    }
    for (const std::string &name : e.operate) {
      bool operated = false;
      // One operated output is enough, so a zone name holds when at least one of its six did.
      for (int i : named_outputs(name)) operated = operated || summary.outputs[i].first != 0;
      if (!operated)
        misses.push_back(fmt::format("{}: expected {} to operate, it did not", who, name));
    }
    for (const std::string &name : e.not_operate) {
      // Here each output that operated is a miss of its own, so a zone name can add up to six
      // lines.
      for (int i : named_outputs(name)) {
        const output_activity &a = summary.outputs[i];
        if (a.first != 0) {
          misses.push_back(fmt::format("{}: expected {} not to operate, {} operated at {}", who,
                                       name, output_name(i), step_label(s, a.first)));
        }
      }
    }
  }
  return misses;
}

}  // namespace varnel_host
