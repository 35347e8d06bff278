/*
 * Makes a COMTRADE record usable as a scenario input: a TOML table is checked, turned into
 * replay_settings and replayed into the phasor table that the scenario runs on.
 * add_comtrade_input_kind registers a handler that finds the record, calls read_replay_settings
 * and passes the result to replay_file. The small helpers above them convert single TOML values
 * and throw host_error with the position of the offending value. Settings are checked before the
 * record is opened.
 */
#include "host/replay/replay_input.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/phasor_table.h"
#include "host/scenario.h"
#include "host/utf8_path.h"

namespace varnel_host {

namespace {

// Gives "path:line:column", such as "case.toml:12:9", when the parser recorded both a position and
// a path for the node, and the caller's fallback otherwise.
std::string where_of(const toml::node &node, const std::string &fallback) {
  const toml::source_region &r = node.source();
  if (!r.begin || !r.path) return fallback;
  return fmt::format("{}:{}:{}", *r.path, r.begin.line, r.begin.column);
}

// Being noreturn, it lets callers use a value straight after the check that guards it, with no
// return or else branch.
[[noreturn]] void fail(const toml::node &node, const std::string &fallback,
                       const std::string &message) {
  throw host_error(where_of(node, fallback) + ": " + message);
}

// Accepts 110000 as well as 110000.0. TOML also allows inf and nan as floats, and these pass
// through, so callers test the range and finiteness themselves.
double number(const toml::node &node, const std::string &where, const char *key) {
  if (node.is_integer()) return static_cast<double>(node.as_integer()->get());
  if (!node.is_floating_point()) fail(node, where, fmt::format("{} must be a number", key));
  return node.as_floating_point()->get();
}

// Takes TOML integers only, so 80.0 is refused. The range of 1 to 1000000 is tested on the 64-bit
// value, which keeps the cast to int from losing anything.
int whole(const toml::node &node, const std::string &where, const char *key) {
  if (!node.is_integer()) fail(node, where, fmt::format("{} must be a whole number", key));
  const int64_t v = node.as_integer()->get();
  if (v < 1 || v > 1000000) fail(node, where, fmt::format("{} must be 1 or more", key));
  return static_cast<int>(v);
}

std::string text(const toml::node &node, const std::string &where, const char *key) {
  if (!node.is_string()) fail(node, where, fmt::format("{} must be a string", key));
  return node.as_string()->get();
}

}  // namespace

replay_settings read_replay_settings(const toml::table &input, const std::string &where) {
  replay_settings s;
  if (const toml::node *n = input.get("rated_side")) {
    const std::string side = text(*n, where, "rated_side");
    if (side == "primary") {
      s.rated_side = value_units::primary;
    } else if (side == "secondary") {
      s.rated_side = value_units::secondary;
    } else {
      fail(*n, where, "rated_side is \"primary\" or \"secondary\"");
    }
  }
  // The two keys without a default: the per-unit base depends on them, so a missing one is an
  // error, while the other keys here may be left out.
  const std::pair<const char *, double *> rated[] = {{"rated_voltage", &s.rated_voltage},
                                                     {"rated_current", &s.rated_current}};
  for (const auto &[key, target] : rated) {
    const toml::node *n = input.get(key);
    if (!n) throw host_error(fmt::format("{}: a comtrade input needs {}", where, key));
    *target = number(*n, where, key);
    // Written as a negated comparison so that nan is caught too: nan > 0.0 is false. Infinity
    // passes that test and needs isfinite.
    if (!(*target > 0.0) || !std::isfinite(*target)) {
      fail(*n, where, fmt::format("{} must be positive", key));
    }
  }
  // An absent key leaves the optional empty, and the replay then falls back to the record's line
  // frequency.
  if (const toml::node *n = input.get("frequency_hz")) {
    s.frequency_hz = number(*n, where, "frequency_hz");
    if (!(*s.frequency_hz > 0.0) || !std::isfinite(*s.frequency_hz)) {
      fail(*n, where, "frequency_hz must be positive");
    }
  }
  if (const toml::node *n = input.get("mimic_tau")) {
    s.mimic_tau = number(*n, where, "mimic_tau");
    if (!(*s.mimic_tau > 0.0) || !std::isfinite(*s.mimic_tau)) {
      fail(*n, where, "mimic_tau must be a positive number of seconds");
    }
  }
  // Only inf and nan are refused. The sign is free, so -1 is accepted and reverses the polarity of
  // the parallel-line current.
  if (const toml::node *n = input.get("parallel_i0_factor")) {
    s.parallel_i0_factor = number(*n, where, "parallel_i0_factor");
    if (!std::isfinite(s.parallel_i0_factor)) fail(*n, where, "parallel_i0_factor must be finite");
  }
  if (const toml::node *n = input.get("samples_per_cycle")) {
    s.samples_per_cycle = whole(*n, where, "samples_per_cycle");
  }
  if (const toml::node *n = input.get("step_samples")) {
    s.step_samples = whole(*n, where, "step_samples");
  }
  if (const toml::node *n = input.get("channels")) {
    const toml::table *channels = n->as_table();
    if (!channels) fail(*n, where, "channels must be a table of channel ids");
    // Same order as relay_input_names, because the index found by name selects the target.
    std::string *targets[7] = {&s.channels.v[0],       &s.channels.v[1], &s.channels.v[2],
                               &s.channels.i[0],       &s.channels.i[1], &s.channels.i[2],
                               &s.channels.parallel_i0};
    for (const auto &[key, value] : *channels) {
      int slot = -1;
      for (int k = 0; k < 7; ++k) {
        if (key.str() == relay_input_names[k]) slot = k;
      }
      // A misspelt key stops the run here; skipped silently, it would leave that input to be
      // matched by phase and unit.
      if (slot < 0) {
        fail(value, where,
             fmt::format("unknown channel '{}' (the relay's are v1, v2, v3, i1, i2, i3, "
                         "parallel_i0)",
                         key.str()));
      }
      *targets[slot] = text(value, where, relay_input_names[slot]);
      // An empty id is how channel_names marks an input to be matched automatically, so it is not
      // accepted as an explicit choice. To get the matching, leave the key out.
      if (targets[slot]->empty()) fail(value, where, "a channel id is not empty");
    }
  }
  if (const toml::node *n = input.get("units")) {
    const toml::table *units = n->as_table();
    if (!units) fail(*n, where, "units must be a table of units by relay input");
    for (const auto &[key, value] : *units) {
      int slot = -1;
      for (int k = 0; k < 7; ++k) {
        if (key.str() == relay_input_names[k]) slot = k;
      }
      if (slot < 0) {
        fail(value, where,
             fmt::format("unknown input '{}' (the relay's are v1, v2, v3, i1, i2, i3, "
                         "parallel_i0)",
                         key.str()));
      }
      s.channels.units[slot] = text(value, where, relay_input_names[slot]);
      // The slot sets the quantity: 0 to 2 take voltage units and 3 to 6 current units, so v1 =
      // "kA" fails and parallel_i0 = "A" passes.
      if (!is_unit_of(s.channels.units[slot], slot)) {
        fail(value, where,
             fmt::format("'{}' is not a unit of {} (V, kV, MV, mV, volt; A, kA, mA, Amps, "
                         "ampere)",
                         s.channels.units[slot], slot < 3 ? "voltage" : "current"));
      }
    }
  }
  if (const toml::node *n = input.get("encoding")) {
    s.encoding = text(*n, where, "encoding");
    // Only emptiness is tested at this point; whether the name is a known code page is left to the
    // reading of the record.
    if (s.encoding.empty()) fail(*n, where, "encoding is \"auto\" or an iconv code page name");
  }
  return s;
}

// The key list holds "file" and the keys that read_replay_settings looks up, so a new setting has
// to be added in both places.
void add_comtrade_input_kind() {
  add_input_kind(
      "comtrade",
      {"file", "rated_side", "rated_voltage", "rated_current", "frequency_hz", "samples_per_cycle",
       "step_samples", "mimic_tau", "parallel_i0_factor", "channels", "units", "encoding"},
      [](const toml::table &input, const input_context &context) {
        const toml::node *file = input.get("file");
        if (!file) throw host_error(context.where + ": a comtrade input needs file = \"...\"");
        const std::string name = text(*file, context.where, "file");
        const replay_settings settings = read_replay_settings(input, context.where);
        // A relative name is resolved against base_dir; an absolute one replaces it, as the path
        // operator does.
        const std::filesystem::path cfg = context.base_dir / utf8_path(name);
        // Trial opening, closed again at once, so that an unreadable file is reported with the
        // input's place in the scenario.
        if (!std::ifstream(cfg)) throw host_error(context.where + ": " + cannot_open(cfg, errno));
        replay_result result = replay_file(cfg.string(), settings);
        for (const std::string &note : result.notes) std::cout << "comtrade: " << note << '\n';
        // A member of a local object is not moved implicitly on return, so without std::move the
        // whole table would be copied.
        return std::move(result.phasors);
      });
}

}  // namespace varnel_host
