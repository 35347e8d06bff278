/*
 * Turns a sampled fault record into a table of per-unit phasors, one row per DFT step, with notes
 * on the choices made. replay_record checks the settings, maps channels to the relay's inputs,
 * finds the sampling rate and chooses the window, then fills the time column and two columns per
 * mapped channel. The order matters: choose_window sets the rate and window in the result that
 * dft_for reads, and the table must have its size before estimate_columns writes into it. Input
 * that cannot be replayed ends in a host_error.
 */
#include "host/replay/replay.h"
#include "host/maths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/numbers.h"
#include "host/replay/phasor_estimator.h"
#include "host/replay/resample.h"
#include "host/utf8_path.h"

namespace varnel_host {

// The slot order used throughout: 0 to 2 are voltages, 3 to 5 currents, 6 the parallel line's
// current. Tests such as s < 3, s % 3 and the column offset 1 + 2 * s depend on it, so the arrays
// of slots below must keep the same order.
const char *const relay_input_names[7] = {"v1", "v2", "v3", "i1", "i2", "i3", "parallel_i0"};

namespace {

std::string trimmed(std::string_view text) {
  // isspace is undefined for negative values other than EOF, and a plain char may be negative for
  // bytes outside ASCII, hence the cast.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

enum class quantity { voltage, current };

// Volts or amperes per unit of the channel; 0 when the unit is neither.
// Case matters only between milli and mega (mV, MV, mA); any other spelling
// is taken in any case, Cyrillic ones as recorders write them.
double unit_scale(const std::string &unit, quantity q) {
  const std::string u = trimmed(unit);
  struct entry {
    const char *name;
    double scale;
  };
  // These are compared before the case is folded, because afterwards "mV" and "MV" would be the
  // same. A unit "mv" is in neither voltage table and gives 0, since it could mean either.
  static const entry volts_exact[] = {{"mV", 1e-3}, {"MV", 1e6}};
  static const entry amperes_exact[] = {{"mA", 1e-3}};
  static const entry volts[] = {{"v", 1},
                                {"volt", 1},
                                {"volts", 1},
                                {"kv", 1e3},
                                {"kilovolt", 1e3},
                                {"kilovolts", 1e3},
                                {"\xd0\x92", 1},
                                {"\xd0\xb2", 1},
                                {"\xd0\xba\xd0\x92", 1e3},
                                {"\xd0\xba\xd0\xb2", 1e3},
                                {"\xd0\x9a\xd0\x92", 1e3}};  // В, в, кВ, кв, КВ
  static const entry amperes[] = {{"a", 1},
                                  {"amp", 1},
                                  {"amps", 1},
                                  {"ampere", 1},
                                  {"amperes", 1},
                                  {"ka", 1e3},
                                  {"kiloamp", 1e3},
                                  {"kiloamps", 1e3},
                                  {"kiloampere", 1e3},
                                  {"kiloamperes", 1e3},
                                  {"\xd0\x90", 1},
                                  {"\xd0\xb0", 1},
                                  {"\xd0\xba\xd0\x90", 1e3},
                                  {"\xd0\xba\xd0\xb0", 1e3},
                                  {"\xd0\x9a\xd0\x90", 1e3}};  // А, а, кА, ка, КА
  const auto find = [](const auto &table, const std::string &name) {
    for (const entry &e : table) {
      if (name == e.name) return e.scale;
    }
    // No table has a scale of 0, so 0 can stand for "not found" and the callers need no separate
    // flag.
    return 0.0;
  };
  const double exact = q == quantity::voltage ? find(volts_exact, u) : find(amperes_exact, u);
  if (exact != 0) return exact;
  // Folding serves the Latin spellings: "KV" becomes "kv" and gives 1000. In the default C locale
  // tolower leaves bytes outside ASCII as they are, which is why the tables list those spellings
  // in each case.
  std::string lower = u;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return q == quantity::voltage ? find(volts, lower) : find(amperes, lower);
}

// Tells a unit nobody knows from one of the wrong quantity. When a voltage input is given a unit,
// a channel marked with a vendor's own unit may still match it, but one marked "A" may not.
bool is_known_unit(const std::string &unit) {
  return unit_scale(unit, quantity::voltage) != 0 || unit_scale(unit, quantity::current) != 0;
}

// Phase 1 to 3 that a phase field names, or 0.
int phase_of(const std::string &field) {
  // Only one trailing letter is dropped, and only from two characters up, so a lone "N" stays "N"
  // and gives 0. "L1E" becomes "L1" and gives 1. The whole remaining text must match, so "AB" is
  // no phase.
  std::string p = trimmed(field);
  for (char &c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "AN", "L1E": to neutral or earth, still the phase.
  if (p.size() >= 2 && (p.back() == 'N' || p.back() == 'G' || p.back() == 'E')) p.pop_back();
  const char *names[3][3] = {{"A", "R", "L1"}, {"B", "S", "L2"}, {"C", "T", "L3"}};
  for (int k = 0; k < 3; ++k) {
    for (const char *name : names[k]) {
      if (p == name) return k + 1;
    }
  }
  return 0;
}

std::string describe(const analog_channel &ch, const std::string &unit_override = {}) {
  return fmt::format(
      "channel {} ({}, phase '{}', {}{})", ch.index, trimmed(ch.id), trimmed(ch.phase),
      trimmed(ch.unit).empty() ? "no unit" : trimmed(ch.unit),
      unit_override.empty() ? std::string() : fmt::format(" taken as {}", unit_override));
}

// The unit a relay input reads its channel in: the scenario's, or the
// channel's own.
const std::string &unit_for(const analog_channel &ch, const channel_names &names, int slot) {
  // Returns a reference into one of the two arguments, so both must outlive its use. An override
  // replaces the channel's unit for scaling too, not just for matching: a channel marked "V" but
  // given "kV" is scaled by 1000.
  return names.units[slot].empty() ? ch.unit : names.units[slot];
}

}  // namespace

// Fills the slots in two passes, named channels first, then phase and unit for what is left. A
// slot below zero is still open. After a normal return the first six are filled, since a failed
// match throws; only the parallel-line slot may stay open.
channel_map map_channels(const comtrade_record &record, const channel_names &names) {
  channel_map map;
  int *slots[7] = {&map.v[0], &map.v[1], &map.v[2],       &map.i[0],
                   &map.i[1], &map.i[2], &map.parallel_i0};
  const std::string *wanted[7] = {&names.v[0], &names.v[1], &names.v[2],       &names.i[0],
                                  &names.i[1], &names.i[2], &names.parallel_i0};
  // Kept in step with record.analog, one id per channel, so that a position found here also
  // indexes the channels.
  std::vector<std::string> ids;
  for (const analog_channel &ch : record.analog) ids.push_back(trimmed(ch.id));

  // Named channels first: they are taken out of the matching.
  for (int s = 0; s < 7; ++s) {
    const std::string id = trimmed(*wanted[s]);
    if (id.empty()) continue;
    const quantity q = s < 3 ? quantity::voltage : quantity::current;
    int found = -1;
    for (std::size_t c = 0; c < ids.size(); ++c) {
      if (ids[c] != id) continue;
      // The search goes on after a hit to find a second channel of the same id. Duplicate ids that
      // no input asks for do no harm and are not reported.
      if (found >= 0) {
        throw host_error(fmt::format("{}: channel id '{}' is used by channels {} and {}",
                                     relay_input_names[s], id, record.analog[found].index,
                                     record.analog[c].index));
      }
      found = static_cast<int>(c);
    }
    if (found < 0) {
      throw host_error(fmt::format("{}: the record has no analogue channel '{}' (nearest: {})",
                                   relay_input_names[s], id, nearest_name(id, ids)));
    }
    // The unit is taken through unit_for, so a channel whose own unit is empty or unknown passes
    // once the scenario gives its unit.
    if (unit_scale(unit_for(record.analog[found], names, s), q) == 0) {
      throw host_error(
          fmt::format("{}: {} is not a {} channel (units {}; or give its unit under "
                      "units)",
                      relay_input_names[s], describe(record.analog[found]),
                      q == quantity::voltage ? "voltage" : "current",
                      q == quantity::voltage ? "V, kV" : "A, kA"));
    }
    // Looking at earlier slots is enough, because later ones are still open in this pass. Without
    // it one channel could feed two inputs.
    for (int other = 0; other < s; ++other) {
      if (*slots[other] == found) {
        throw host_error(fmt::format("{} and {} both name {}", relay_input_names[other],
                                     relay_input_names[s], describe(record.analog[found])));
      }
    }
    *slots[s] = found;
    map.notes.push_back(fmt::format("{} = {} (named)", relay_input_names[s],
                                    describe(record.analog[found], names.units[s])));
  }

  // The rest by phase and unit; the parallel-line channel only when named.
  for (int s = 0; s < 6; ++s) {
    if (*slots[s] >= 0) continue;
    const quantity q = s < 3 ? quantity::voltage : quantity::current;
    // Slots 0 and 3 are phase 1, slots 1 and 4 phase 2, slots 2 and 5 phase 3; the slot's half
    // decides between voltage and current.
    const int phase = s % 3 + 1;
    // Channels already in a slot are passed over, including one named for the parallel line. So a
    // channel used elsewhere cannot make an otherwise single match ambiguous.
    std::vector<int> candidates;
    for (std::size_t c = 0; c < record.analog.size(); ++c) {
      const analog_channel &ch = record.analog[c];
      bool taken = false;
      for (int *slot : slots) taken = taken || *slot == static_cast<int>(c);
      // With a unit given for the input, a channel whose own unit is none
      // known (empty, a vendor's) may match too.
      const bool unit_fits =
          unit_scale(ch.unit, q) != 0 || (!names.units[s].empty() && !is_known_unit(ch.unit));
      if (!taken && phase_of(ch.phase) == phase && unit_fits) {
        candidates.push_back(static_cast<int>(c));
      }
    }
    const std::string what =
        fmt::format("phase {} ({}) and a {} unit", phase, std::string("ABC").substr(phase - 1, 1),
                    q == quantity::voltage ? "voltage" : "current");
    if (candidates.empty()) {
      throw host_error(fmt::format("{}: no channel has {}; name the channel for {} by its id",
                                   relay_input_names[s], what, relay_input_names[s]));
    }
    // More than one match is an error and not a choice of the first: a record may hold several
    // lines or bays, and the wrong one would replay without any sign of it.
    if (candidates.size() > 1) {
      std::string list;
      for (int c : candidates) list += (list.empty() ? "" : ", ") + describe(record.analog[c]);
      throw host_error(
          fmt::format("{}: ambiguous, {} channels have {}: {}; name the channel for "
                      "{} by its id",
                      relay_input_names[s], candidates.size(), what, list, relay_input_names[s]));
    }
    *slots[s] = candidates[0];
    map.notes.push_back(fmt::format("{} = {} (matched by phase and unit)", relay_input_names[s],
                                    describe(record.analog[candidates[0]], names.units[s])));
  }
  return map;
}

namespace {

// Samples per second of a record with one rate, from the rate table or,
// without one, from evenly spaced timestamps.
double record_rate(const comtrade_record &record, const std::string &source) {
  // The rate table is preferred over the timestamps. Several segments are accepted as long as
  // their rates are exactly equal.
  if (!record.rates.empty()) {
    for (const rate_segment &r : record.rates) {
      if (r.rate != record.rates.front().rate) {
        throw host_error(fmt::format(
            "{}: the record changes its sampling rate ({} Hz, then {} Hz); replay takes a record "
            "of one rate",
            source, record.rates.front().rate, r.rate));
      }
    }
    const double rate = record.rates.front().rate;
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (!(rate > 0.0) || !std::isfinite(rate)) {
      throw host_error(fmt::format("{}: sampling rate {} Hz cannot be replayed", source, rate));
    }
    return rate;
  }
  const std::size_t n = record.times.size();
  if (n < 2) throw host_error(source + ": too few samples to know the sampling rate");
  // The mean spacing over all gaps: 5 samples from 0 to 4 ms have 4 gaps of 1 ms, hence 1000 Hz.
  // At least two samples are needed, or this would divide by zero.
  const double period = (record.times.back() - record.times.front()) / static_cast<double>(n - 1);
  if (!(period > 0.0)) throw host_error(source + ": the timestamps do not advance");
  // Timestamps count whole microseconds (or the timemult): allow a step of
  // rounding and a little jitter, not gaps.
  for (std::size_t k = 1; k < n; ++k) {
    const double gap = record.times[k] - record.times[k - 1];
    // At a spacing of 1 ms a gap may be off by 0.05 ms plus 0.002 ms. A single lost sample makes a
    // gap of about 2 ms and is refused. The fixed part matters at high rates, where 5 % of the
    // spacing is less than the rounding of a timestamp.
    if (std::fabs(gap - period) > 0.05 * period + 2e-6) {
      throw host_error(fmt::format(
          "{}: samples {} and {} are {:.6g} ms apart, the record's mean spacing is {:.6g} ms; "
          "replay takes evenly spaced samples",
          source, k, k + 1, gap * 1e3, period * 1e3));
    }
  }
  return 1.0 / period;
}

}  // namespace

namespace {

void check_settings(const comtrade_record &record, const replay_settings &settings,
                    const std::string &source) {
  if (settings.rated_side != value_units::primary &&
      settings.rated_side != value_units::secondary) {
    throw host_error("the rated values are on the primary or the secondary side");
  }
  // The ratings are divided into the samples directly, so both must refer to the same side of the
  // instrument transformers. Otherwise the per-unit values would be off by the transformer ratio.
  if (record.units != settings.rated_side) {
    throw host_error(source + ": the record was not read in the units of the rated side");
  }
  if (!(settings.rated_voltage > 0.0) || !std::isfinite(settings.rated_voltage)) {
    throw host_error("rated_voltage must be a positive number of volts (phase to phase)");
  }
  if (!(settings.rated_current > 0.0) || !std::isfinite(settings.rated_current)) {
    throw host_error("rated_current must be a positive number of amperes");
  }
  if (!std::isfinite(settings.parallel_i0_factor)) {
    throw host_error("parallel_i0_factor must be finite");
  }
  if (settings.mimic_tau && (!(*settings.mimic_tau > 0.0) || !std::isfinite(*settings.mimic_tau))) {
    throw host_error("mimic_tau must be a positive number of seconds");
  }
}

// The DFT window N and the rate it runs on: the record's own when it has a
// whole number of samples per cycle, otherwise N * f0 after resampling.
void choose_window(double rate, double f0, const replay_settings &settings,
                   const std::string &source, replay_result &result) {
  const double per_cycle = rate / f0;
  // No window holds more (4096 samples per cycle, resampled by at most 256),
  // and the counts below must fit an int.
  if (!(per_cycle <= 4096.0 * 256.0)) {
    throw host_error(fmt::format("{}: {:.6g} samples per cycle are too many for a full-cycle DFT",
                                 source, per_cycle));
  }
  // A record within 0.1 % of a whole number of samples per cycle is taken
  // as it is: recorders that track the system frequency sample a whole number
  // per actual cycle, and a window that much off its cycle errs by less than
  // 0.2 % in magnitude.
  const int nearest = static_cast<int>(std::lround(per_cycle));
  // The tolerance is relative: 1000 Hz at 49.98 Hz is 20.008 samples per cycle, within 0.02 of 20,
  // and is taken as 20. From 500 samples per cycle up it is at least half a sample, so every such
  // rate counts as whole.
  const bool whole = std::fabs(per_cycle - nearest) <= 1e-3 * per_cycle;
  // Rounded up, so that resampling by this default does not lower the rate. 4000 Hz at 60 Hz is
  // 66.67 samples per cycle, which gives 67 and a new rate of 4020 Hz.
  int n = whole ? nearest : static_cast<int>(std::ceil(per_cycle));
  if (settings.samples_per_cycle) {
    // A given N replaces the one derived, and the lower limit on the record's own samples per
    // cycle below then does not apply. With 20 samples per cycle recorded at 50 Hz, N = 20 keeps
    // the samples and N = 32 resamples to 1600 Hz.
    n = *settings.samples_per_cycle;
    if (n < 4 || n > 4096) throw host_error("samples_per_cycle must be 4 to 4096");
  } else if (n < 4) {
    throw host_error(fmt::format("{}: {:.6g} samples per cycle are too few for a full-cycle DFT",
                                 source, per_cycle));
  }
  result.samples_per_cycle = n;
  result.resampled = !(whole && n == nearest);
  // Without resampling the record's own rate stays, even when it is slightly off N * f0, so that
  // the step's duration matches the recorded samples.
  result.rate = result.resampled ? n * f0 : rate;
  if (result.resampled) {
    result.notes.push_back(fmt::format(
        "resampled from {:.6g} Hz ({:.6g} samples per cycle) to {:.6g} Hz ({} per cycle of "
        "{:.6g} Hz) with libsamplerate's SRC_SINC_BEST_QUALITY",
        rate, per_cycle, result.rate, n, f0));
  } else if (per_cycle != n) {
    result.notes.push_back(
        fmt::format("{:.6g} Hz is {:.6g} samples per cycle of {:.6g} Hz: taken "
                    "as {}",
                    rate, per_cycle, f0, n));
  }
}

// Needs samples_per_cycle and rate in the result, so choose_window must have run. It adds the
// step's length in samples and in seconds to the same result.
dft_settings dft_for(const replay_settings &settings, replay_result &result) {
  const int n = result.samples_per_cycle;
  dft_settings dft;
  dft.samples_per_cycle = n;
  dft.sample_seconds = 1.0 / result.rate;
  dft.mimic_tau = settings.mimic_tau;
  if (settings.step_samples) {
    // A step of at most N samples lets each window begin no later than right after the one before,
    // so no sample between two windows goes unread.
    if (*settings.step_samples < 1 || *settings.step_samples > n) {
      throw host_error(fmt::format("step_samples must be 1 to {} (a cycle)", n));
    }
    dft.step_samples = *settings.step_samples;
  } else {
    // The whole number of samples nearest to 1 ms: 4 at 4020 Hz, which is 0.995 ms. Below 500 Hz
    // this rounds to 0, and the maximum makes it 1, since a step of 0 would never advance.
    dft.step_samples = std::max(1, static_cast<int>(std::lround(result.rate * 1e-3)));
  }
  result.step_samples = dft.step_samples;
  result.step_seconds = dft.step_samples / result.rate;
  return dft;
}

// The time column: the time of the sample that ends each step's window.
std::vector<double> step_times_of(const comtrade_record &record, const dft_settings &dft,
                                  std::size_t steps, bool resampled, double rate) {
  const double t0 = record.times.empty() ? 0.0 : record.times.front();
  const std::size_t first = first_window_end(dft);
  std::vector<double> times(steps);
  for (std::size_t k = 0; k < steps; ++k) {
    const std::size_t end = first + k * dft.step_samples;
    // After resampling, sample numbers no longer match the recorded timestamps, so the time is
    // counted from the first one: sample 66 at 4020 Hz lies 16.42 ms after it. Otherwise the
    // recorded time is used, jitter included.
    times[k] = resampled ? t0 + static_cast<double>(end) / rate : record.times[end];
  }
  return times;
}

// The samples shown beside a replay: from three cycles before the trigger
// (or the start), at most this many per channel.
constexpr std::size_t waveform_budget = 12000;

std::shared_ptr<const input_waveform> waveform_of(const comtrade_record &record,
                                                  const channel_map &map,
                                                  const replay_settings &settings, double f0,
                                                  double window, double trigger) {
  auto w = std::make_shared<input_waveform>();
  w->window_seconds = window;
  w->trigger = trigger;
  // Three cycles are 60 ms at 50 Hz, so a trigger at 100 ms shows the record from 40 ms on. With a
  // trigger nearer to the start the search below stops at sample 0.
  const double from = trigger - 3.0 / f0;
  std::size_t first = 0;
  while (first < record.times.size() && record.times[first] < from) ++first;
  const std::size_t last = std::min(record.times.size(), first + waveform_budget);
  w->times.assign(record.times.begin() + static_cast<std::ptrdiff_t>(first),
                  record.times.begin() + static_cast<std::ptrdiff_t>(last));
  // The rated voltage is phase to phase and the channels are phase to neutral, hence the division:
  // 110 V gives a base of 63.5 V.
  const double v_base = settings.rated_voltage / std::sqrt(3.0);
  const int slots[6] = {map.v[0], map.v[1], map.v[2], map.i[0], map.i[1], map.i[2]};
  for (int s = 0; s < 6; ++s) {
    if (slots[s] < 0) continue;
    const analog_channel &ch = record.analog[slots[s]];
    const quantity q = s < 3 ? quantity::voltage : quantity::current;
    // These are instantaneous values over an RMS base, so a sinusoid at its rated value peaks at
    // 1.414 here, while its phasor has magnitude 1. The samples are the recorded ones, neither
    // resampled nor corrected for skew.
    const double scale = unit_scale(unit_for(ch, settings.channels, s), q) /
                         (q == quantity::voltage ? v_base : settings.rated_current);
    // A channel with fewer values than the record has times gives a shorter list instead of being
    // read past its end.
    for (std::size_t k = first; k < last && k < ch.values.size(); ++k) {
      w->samples[s].push_back(static_cast<float>(scale * ch.values[k]));
    }
  }
  return w;
}

// Per-unit phasors of each mapped channel into its two columns.
void estimate_columns(const comtrade_record &record, const channel_map &map,
                      const replay_settings &settings, const dft_settings &dft, double f0,
                      double ratio, bool resampled, int columns, phasor_table &table) {
  const double v_base = settings.rated_voltage / std::sqrt(3.0);
  const int slots[7] = {map.v[0], map.v[1], map.v[2],       map.i[0],
                        map.i[1], map.i[2], map.parallel_i0};
  for (int s = 0; s < 7; ++s) {
    // This skips the parallel-line channel when none is named; the other six are filled by
    // map_channels.
    if (slots[s] < 0) continue;
    const analog_channel &ch = record.analog[slots[s]];
    const quantity q = s < 3 ? quantity::voltage : quantity::current;
    double scale = unit_scale(unit_for(ch, settings.channels, s), q) /
                   (q == quantity::voltage ? v_base : settings.rated_current);
    if (s == 6) scale *= settings.parallel_i0_factor;
    // A channel sampled skew later reads its phasor turned by w * skew.
    const std::complex<double> factor = scale * maths::polar(1.0, -2.0 * pi * f0 * ch.skew * 1e-6);
    std::vector<double> resampled_values;
    if (resampled) resampled_values = resample(ch.values, ratio);
    // Column 0 is the time and each slot has a real and an imaginary column after it: slot 3 (i1)
    // writes columns 7 and 8, slot 6 columns 13 and 14. The stride is the row length, so step k
    // lands in row k.
    estimate_phasors(resampled ? resampled_values : ch.values, dft, factor,
                     table.values.data() + 1 + 2 * s, columns);
  }
}

}  // namespace

replay_result replay_record(const comtrade_record &record, const replay_settings &settings,
                            const std::string &source) {
  // Runs before anything is computed, so the divisions by the ratings further down need no checks
  // of their own.
  check_settings(record, settings, source);
  // A frequency in the settings overrides the record's. It sets the window, the skew correction
  // and the span of the waveform shown.
  const double f0 = settings.frequency_hz.value_or(record.line_frequency);
  if (!(f0 > 0.0) || !std::isfinite(f0)) {
    throw host_error(
        fmt::format("{}: no nominal frequency (the record gives {} Hz); set "
                    "frequency_hz",
                    source, record.line_frequency));
  }

  replay_result result;
  const channel_map map = map_channels(record, settings.channels);
  for (const std::string &note : map.notes) result.notes.push_back("channel " + note);

  const double rate = record_rate(record, source);
  choose_window(rate, f0, settings, source, result);
  // Exactly 1 without resampling, as both rates are then the same number.
  const double ratio = result.rate / rate;
  const dft_settings dft = dft_for(settings, result);

  // Counts the samples after resampling from the time column: 400 samples at a ratio of 1.005
  // become 402. The rows are sized by this count and filled from the channels' values, so the two
  // lengths must agree.
  const std::size_t samples =
      result.resampled
          ? static_cast<std::size_t>(std::lround(static_cast<double>(record.times.size()) * ratio))
          : record.times.size();
  const std::size_t steps = step_count(samples, dft);
  if (steps == 0) {
    // first_window_end is an index, so one more is the number of samples needed: N, or N + 1 with
    // the mimic filter.
    throw host_error(fmt::format("{}: {} samples do not fill one cycle of {} samples", source,
                                 samples, first_window_end(dft) + 1));
  }
  // The time and two columns for each of six channels make 13; the parallel-line channel adds two.
  // The names pushed below must come in the same order as the values.
  const int columns = map.parallel_i0 >= 0 ? 15 : 13;
  phasor_table &table = result.phasors;
  table.source = source;
  table.columns.push_back("time");
  table.columns.insert(table.columns.end(), std::begin(phasor_columns), std::end(phasor_columns));
  if (map.parallel_i0 >= 0)
    table.columns.insert(table.columns.end(), {"parallel_i0_re", "parallel_i0_im"});
  // Must come before the time column and the phasors are written, because both index into this
  // storage without growing it.
  table.values.assign(steps * static_cast<std::size_t>(columns), 0.0f);
  const std::vector<double> step_times =
      step_times_of(record, dft, steps, result.resampled, result.rate);
  for (std::size_t k = 0; k < steps; ++k)
    table.values[k * columns] = static_cast<float>(step_times[k]);
  estimate_columns(record, map, settings, dft, f0, ratio, result.resampled, columns, table);

  // Seconds from the record's start, the same scale as the step times it is compared with below.
  const double trigger = seconds_between(record.start, record.trigger);
  result.notes.push_back(fmt::format(
      "{} steps of {} samples ({:.6g} ms) from {:.6g} ms of the record, full-cycle DFT over "
      "{} samples{}",
      steps, dft.step_samples, result.step_seconds * 1e3, step_times[0] * 1e3,
      result.samples_per_cycle,
      settings.mimic_tau
          ? fmt::format(" after a mimic filter of {:.6g} ms", *settings.mimic_tau * 1e3)
          : std::string()));

  // The first step whose window reaches the trigger.
  const auto reached = std::lower_bound(step_times.begin(), step_times.end(), trigger - 1e-9);
  // Steps are numbered from 1 here. With windows ending at 19, 20, 21 ms and so on, a trigger at
  // 50 ms is reached at index 31, step 32. The small margin in the search keeps rounding from
  // moving a window that ends on the trigger to the next step. A trigger after the last step sets
  // no inception.
  if (std::isfinite(trigger) && reached != step_times.end()) {
    result.notes.push_back(fmt::format("trigger at {:.6g} ms: step {}", trigger * 1e3,
                                       reached - step_times.begin() + 1));
    table.inception_step = static_cast<std::size_t>(reached - step_times.begin()) + 1;
    table.inception_is_trigger = true;
  }
  if (std::isfinite(trigger) && !record.times.empty()) {
    table.waveform =
        waveform_of(record, map, settings, f0,
                    static_cast<double>(result.samples_per_cycle) / result.rate, trigger);
  }
  // The phase voltage over the rated current: 110 V and 1 A give 63.5 ohm, on the side the ratings
  // belong to.
  table.base_ohm = settings.rated_voltage / std::sqrt(3.0) / settings.rated_current;
  table.base_side = settings.rated_side == value_units::secondary ? "secondary" : "primary";
  // The first window ends a cycle after the start: with less before the
  // trigger, the replay never shows the relay the pre-fault state.
  const double window = static_cast<double>(result.samples_per_cycle) / result.rate;
  const double t0 = record.times.empty() ? 0.0 : record.times.front();
  // With a window of 20 ms and a trigger 15 ms after the first sample the warning is given; at 20
  // ms it is not, the margin absorbing rounding. It is put before the notes already collected. A
  // trigger before the first sample is reported as 0 ms.
  if (std::isfinite(trigger) && trigger - t0 < window - 1e-9) {
    result.notes.insert(
        result.notes.begin(),
        fmt::format("warning: {:.6g} ms of the record before its trigger, less than one DFT "
                    "window ({:.6g} ms): the replay starts in the fault, without a pre-fault "
                    "state",
                    std::max(0.0, trigger - t0) * 1e3, window * 1e3));
  }
  return result;
}

// Takes the slot numbers of relay_input_names, so slot 6, the parallel line, counts as a current.
bool is_unit_of(const std::string &unit, int slot) {
  return unit_scale(unit, slot < 3 ? quantity::voltage : quantity::current) != 0;
}

replay_result replay_file(const std::string &cfg, const replay_settings &settings) {
  read_options options;
  // The record is asked for on the rated side because check_settings refuses one whose units
  // differ from it.
  options.units = settings.rated_side;
  options.encoding = settings.encoding;
  comtrade_record record;
  try {
    record = read_comtrade(utf8_path(cfg), options);
  } catch (const comtrade_error &e) {
    // Passed on as a host_error with the same message, so a caller handles a record that cannot be
    // read like one that cannot be replayed.
    throw host_error(e.what());
  }
  replay_result result = replay_record(record, settings, cfg);
  // Each warning goes to the front, ahead of the notes from replay_record, so several of them end
  // up in reverse order.
  for (const std::string &w : record.warnings)
    result.notes.insert(result.notes.begin(), "warning: " + w);
  return result;
}

}  // namespace varnel_host
