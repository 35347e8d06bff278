/*
 * Collects command line values while CLI11 parses, then turns them into replay_settings, runs the
 * replay and writes the resulting phasors as CSV. add_phasor_options binds the options to one
 * shared phasor_options and returns a function that hands it to write_phasors with the .cfg path.
 * That function has to be called after parsing, when the fields hold the user's values. Errors in
 * the settings are thrown as host_error before the record is replayed.
 */
#include "host/replay/replay_command.h"

#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/output_files.h"
#include "host/phasor_table.h"
#include "host/replay/replay.h"
#include "host/utf8_path.h"

namespace varnel_host {

namespace {

// Raw option values. In the rated values, frequency, mimic_tau and the two sample counts, 0 means
// not given: their options accept positive numbers only, so a user cannot enter 0.
struct phasor_options {
  std::string out;
  value_units side = value_units::primary;
  double rated_voltage = 0, rated_current = 0;
  std::vector<std::string> channels;  // "v1=ID"
  std::vector<std::string> units;     // "i1=A"
  std::string encoding = "auto";
  double parallel_i0_factor = 1;
  double frequency = 0, mimic_tau = 0;
  int samples_per_cycle = 0, step_samples = 0;
};

void write_phasors(const phasor_options &o, const std::string &cfg) {
  // Without --phasors there is no replay, and the other replay options have no effect.
  if (o.out.empty()) return;
  // Checked here rather than marked as required options, because a plain comtrade run without
  // --phasors does not need them.
  if (o.rated_voltage <= 0 || o.rated_current <= 0) {
    throw host_error("--phasors needs --rated-voltage and --rated-current");
  }
  replay_settings s;
  s.rated_side = o.side;
  s.rated_voltage = o.rated_voltage;
  s.rated_current = o.rated_current;
  s.parallel_i0_factor = o.parallel_i0_factor;
  s.encoding = o.encoding;
  // A value still at 0 leaves its optional empty, so the replay picks its own default instead of
  // working with zero.
  if (o.frequency > 0) s.frequency_hz = o.frequency;
  if (o.mimic_tau > 0) s.mimic_tau = o.mimic_tau;
  if (o.samples_per_cycle > 0) s.samples_per_cycle = o.samples_per_cycle;
  if (o.step_samples > 0) s.step_samples = o.step_samples;
  // Must stay in the order of relay_input_names, since the index of a matched name is used here:
  // "i1" is name 3 and so fills i[0].
  std::string *targets[7] = {&s.channels.v[0],       &s.channels.v[1], &s.channels.v[2],
                             &s.channels.i[0],       &s.channels.i[1], &s.channels.i[2],
                             &s.channels.parallel_i0};
  for (const std::string &c : o.channels) {
    // Splits at the first '=', so an id may itself contain one: "v1=A=B" gives v1 the id "A=B".
    // When an input is named twice, the later option wins.
    const std::size_t eq = c.find('=');
    int slot = -1;
    for (int k = 0; k < 7 && eq != std::string::npos; ++k) {
      if (c.compare(0, eq, relay_input_names[k]) == 0) slot = k;
    }
    // Refuses a missing '=', an unknown name and an empty id. For "v1=", eq is 2 and the size 3,
    // so eq + 1 reaches the end; an empty id would otherwise mean matching by phase and unit.
    if (slot < 0 || eq + 1 >= c.size()) {
      throw host_error(
          fmt::format("--channel {}: takes NAME=ID, NAME one of v1, v2, v3, i1, i2, "
                      "i3, parallel_i0",
                      c));
    }
    *targets[slot] = c.substr(eq + 1);
  }
  for (const std::string &u : o.units) {
    const std::size_t eq = u.find('=');
    int slot = -1;
    for (int k = 0; k < 7 && eq != std::string::npos; ++k) {
      if (u.compare(0, eq, relay_input_names[k]) == 0) slot = k;
    }
    // The slot decides the quantity, so "i1=kA" passes and "v1=kA" does not. It is tested first
    // because is_unit_of is defined for slots 0 to 6, not for -1.
    if (slot < 0 || !is_unit_of(u.substr(eq + 1), slot)) {
      throw host_error(
          fmt::format("--unit {}: takes NAME=UNIT, NAME one of v1, v2, v3, i1, i2, i3, "
                      "parallel_i0 and UNIT a unit of its quantity (V, kV, A, kA, ...)",
                      u));
    }
    s.channels.units[slot] = u.substr(eq + 1);
  }
  // Comes before the replay, so an error about the paths is raised before any work is done or
  // anything is printed.
  check_output_files({utf8_path(cfg)}, {{"--phasors", utf8_path(o.out)}});
  const replay_result r = replay_file(cfg, s);
  std::cout << "replay\n";
  for (const std::string &note : r.notes) std::cout << "  " << note << '\n';
  // The closing summary line is printed after the write, so an exception from writing leaves it
  // out.
  write_file_atomically(utf8_path(o.out),
                        [&](std::ostream &out) { write_csv_table(out, r.phasors); });
  std::cout << fmt::format("phasors    {} ({} steps of {:.6g} ms)\n", o.out, r.phasors.rows(),
                           r.step_seconds * 1e3);
}

}  // namespace

std::function<void(const std::string &cfg)> add_phasor_options(CLI::App &sub) {
  // CLI11 keeps references to these fields and fills them during parsing, after this function has
  // returned. The returned function holds the lasting share of ownership, so the caller must keep
  // it at least until parsing is done.
  auto o = std::make_shared<phasor_options>();
  const std::string group = "Replay (with --phasors)";
  sub.add_option("--phasors", o->out,
                 "Write the phasors a replay feeds the relay as CSV for `varnel run`")
      ->group(group);
  const std::map<std::string, value_units> sides = {{"primary", value_units::primary},
                                                    {"secondary", value_units::secondary}};
  // The transformer turns the word into the enum value, in any letter case, and rejects words that
  // are not in the map.
  sub.add_option("--rated-side", o->side,
                 "Side of the rated values: primary (default) or secondary")
      ->transform(
          CLI::CheckedTransformer(sides, CLI::ignore_case).description("{primary,secondary}"))
      ->group(group);
  sub.add_option("--rated-voltage", o->rated_voltage, "Rated voltage, phase to phase, V (1 pu)")
      ->check(CLI::PositiveNumber)
      ->group(group);
  sub.add_option("--rated-current", o->rated_current, "Rated current, A (1 pu)")
      ->check(CLI::PositiveNumber)
      ->group(group);
  sub.add_option("--channel", o->channels,
                 "Channel id for a relay input, NAME=ID with NAME v1..v3, i1..i3 or parallel_i0; "
                 "the others are matched by phase and unit (repeat)")
      ->group(group);
  sub.add_option("--parallel-i0-factor", o->parallel_i0_factor,
                 "Scales the parallel-line channel (1/3 for 3 I0)")
      ->group(group);
  sub.add_option("--frequency", o->frequency, "Nominal frequency, Hz (default: the record's)")
      ->check(CLI::PositiveNumber)
      ->group(group);
  sub.add_option("--samples-per-cycle", o->samples_per_cycle,
                 "DFT window (default: the record's, rounded up when not whole)")
      ->check(CLI::PositiveNumber)
      ->group(group);
  sub.add_option("--step-samples", o->step_samples,
                 "Samples per relay step (default: nearest 1 ms)")
      ->check(CLI::PositiveNumber)
      ->group(group);
  sub.add_option("--mimic-tau", o->mimic_tau, "Mimic filter time constant, s (default: none)")
      ->check(CLI::PositiveNumber)
      ->group(group);
  sub.add_option("--unit", o->units,
                 "Unit a relay input's channel is read in, NAME=UNIT (i1=A), for records with "
                 "empty or vendor units (repeat)")
      ->group(group);
  // The record's encoding is the comtrade command's own option.
  CLI::App *app = &sub;
  // --encoding is looked up when the function runs, so it may be registered after these options,
  // or not at all; "auto" then stays. The subcommand is held by plain pointer and must outlive the
  // returned function.
  return [o, app](const std::string &cfg) {
    const CLI::Option *encoding = app->get_option_no_throw("--encoding");
    if (encoding && encoding->count() > 0) o->encoding = encoding->as<std::string>();
    write_phasors(*o, cfg);
  };
}

}  // namespace varnel_host
