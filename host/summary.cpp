#include "host/summary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "host/outputs.h"
#include "host/processors.h"

namespace varnel_host {

namespace {

std::string time_text(const scenario &s, std::size_t step) {
  const double t = static_cast<double>(step - 1) * *s.step_seconds;
  std::string text = fmt::format("{:.6g} ms", t * 1e3);
  if (s.frequency_hz) text += fmt::format(", {:.4g} cycles", t * *s.frequency_hz);
  return text;
}

std::string duration_text(const scenario &s, std::size_t steps) {
  if (!s.step_seconds) return fmt::format("{}", steps);
  return fmt::format("{} ({:.6g} ms)", steps, static_cast<double>(steps) * *s.step_seconds * 1e3);
}

}  // namespace

relay_summary summarise(const relay_trace &trace) {
  relay_summary summary;
  uint64_t before = 0;  // the outputs of the step before
  for (std::size_t n = 0; n < trace.trip.size(); ++n) {
    if (trace.trip[n]) {
      ++summary.trip_steps;
      if (summary.first_trip == 0) summary.first_trip = n + 1;
    }
    // Only the outputs that are set: a long run has few.
    const uint64_t now = trace.outputs[n];
    for (uint64_t bits = now; bits != 0; bits &= bits - 1) {
      output_activity &a = summary.outputs[static_cast<std::size_t>(__builtin_ctzll(bits))];
      if (!(before & (bits & -bits))) ++a.operations;
      ++a.total;
      if (a.first == 0) a.first = n + 1;
      if (a.operations == 1) ++a.first_run;
    }
    before = now;
  }
  return summary;
}

scheme_result run_scheme(const relay_definition &relay, const relay_trace &trace,
                         double step_seconds) {
  scheme_result r;
  if (relay.scheme.empty()) return r;
  const std::size_t steps = trace.trip.size();
  r.trips.assign(steps, 0);
  std::array<std::size_t, VARNEL_ZONES> run{};  // steps each zone has been set, up to now
  for (std::size_t n = 0; n < steps; ++n) {
    for (const auto &[zone, ms] : relay.scheme) {
      const auto z = static_cast<std::size_t>(zone);
      bool set = false;
      for (int p = 0; p < VARNEL_POSITIONS; ++p) set = set || trace.output(n, zone * 6 + p);
      run[z] = set ? run[z] + 1 : 0;
      // Set at step a, it has persisted (n - a) steps at step n.
      const double held = static_cast<double>(run[z]) - 1.0;
      if (set && held * step_seconds * 1e3 >= ms - 1e-9) {
        r.trips[n] = 1;
        if (!r.first_trip) {
          r.first_trip = n + 1;
          r.zone = zone;
        }
      }
    }
  }
  return r;
}

std::string scheme_timers_text(const relay_definition &relay) {
  std::string timers;
  for (const auto &[zone, ms] : relay.scheme) {
    timers += fmt::format("{}t{} {} ms", timers.empty() ? "" : ", ", zone, ms);
  }
  return timers;
}

std::size_t inception_step(const scenario &s) {
  return s.relays.empty() || !s.relays.front().input ? 0 : s.relays.front().input->inception_step;
}

namespace {

// "7 steps (7 ms) after fault inception"; empty without an inception.
std::string after_inception(const scenario &s, std::size_t step) {
  const std::size_t k = inception_step(s);
  if (k == 0) return {};
  const long long steps = static_cast<long long>(step) - static_cast<long long>(k);
  std::string text = fmt::format("{} steps", steps);
  if (s.step_seconds) {
    text += fmt::format(" ({:.6g} ms)", static_cast<double>(steps) * *s.step_seconds * 1e3);
  }
  return text + " after fault inception";
}

}  // namespace

std::string step_label(const scenario &s, std::size_t step) {
  if (!s.step_seconds) return fmt::format("step {}", step);
  return fmt::format("step {} ({})", step, time_text(s, step));
}

std::string format_summary(const scenario &s, const run_result &result) {
  std::string text;
  if (!s.description.empty()) text += s.description + "\n";
  text += fmt::format("{} steps", result.steps);
  if (s.step_seconds) {
    text += fmt::format(" of {:.6g} ms", *s.step_seconds * 1e3);
  }
  text += "\n";
  if (const std::size_t k = inception_step(s)) {
    text += fmt::format(
        "fault inception at {}: the input's fault start or record trigger; "
        "times after inception count from it\n",
        step_label(s, k));
  }
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    const relay_summary summary = summarise(result.relays[k]);
    text += "\n";
    if (summary.first_trip) {
      const std::string after = after_inception(s, summary.first_trip);
      text += fmt::format("relay {}: TRIP at {}, trip held in {} steps{}\n", s.relays[k].name,
                          step_label(s, summary.first_trip), summary.trip_steps,
                          after.empty() ? "" : "; " + after);
    } else {
      text += fmt::format("relay {}: no trip\n", s.relays[k].name);
    }
    if (!s.relays[k].scheme.empty() && s.step_seconds) {
      const scheme_result scheme = run_scheme(s.relays[k], result.relays[k], *s.step_seconds);
      const std::string timers = scheme_timers_text(s.relays[k]);
      if (scheme.first_trip) {
        const std::string after = after_inception(s, scheme.first_trip);
        text += fmt::format("  the host's scheme ({}): TRIP at {} by zone {}{}\n", timers,
                            step_label(s, scheme.first_trip), scheme.zone,
                            after.empty() ? "" : "; " + after);
      } else {
        text += fmt::format("  the host's scheme ({}): no trip\n", timers);
      }
    }
    bool any = false;
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) any = any || summary.outputs[i].first != 0;
    if (!any) {
      text += "  no zone operated\n";
      continue;
    }
    const bool timed = s.step_seconds.has_value();
    text += fmt::format("  {:<8} {:>6}  {}{:<18} {:>10} {:>11}\n", "output", "first",
                        timed ? fmt::format("{:<24} ", "time") : "", "held (steps)", "operations",
                        "steps set");
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
      const output_activity &a = summary.outputs[i];
      if (a.first == 0) continue;
      text += fmt::format("  {:<8} {:>6}  {}{:<18} {:>10} {:>11}\n", output_name(i), a.first,
                          timed ? fmt::format("{:<24} ", time_text(s, a.first)) : "",
                          duration_text(s, a.first_run), a.operations, a.total);
    }
  }
  return text;
}

namespace {

// ",{:.9g}" of t at to, returning the end; room for 48 characters. When the
// shortest decimal that reads back as t has at most nine significant
// digits, it is also t rounded to nine: a double's rounding interval is far
// narrower than the spacing of nine-digit decimals. Written in fixed
// notation it is then what %g prints for a decimal exponent from -4 to 8;
// any other t goes through fmt.
// Whether a decimal in fixed notation (a sign, digits, perhaps a point and
// more digits) has at most nine significant digits and a decimal exponent
// from -4 to 8, where %g prints it so.
bool nine_digit_fixed(const char *digits, const char *end) {
  if (*digits == '-') ++digits;
  const char *const point = std::find(digits, end, '.');
  const char *first = digits;  // the first significant digit
  while (first != end && (*first == '0' || *first == '.')) ++first;
  if (first == end) return true;  // zero
  const std::ptrdiff_t exponent = first < point ? point - first - 1 : -(first - point);
  const std::ptrdiff_t significant = (end - first) - (first < point && point != end ? 1 : 0);
  return exponent >= -4 && exponent < 9 && significant <= 9;
}

char *write_time(char *to, double t) {
  constexpr std::size_t room = 48;
  *to = ',';
  if (std::isfinite(t)) {
    const auto [end, error] = std::to_chars(to + 1, to + room, t, std::chars_format::fixed);
    if (error == std::errc() && nine_digit_fixed(to + 1, end)) return end;
  }
  return fmt::format_to_n(to, room, FMT_COMPILE(",{:.9g}"), t).out;
}

// A step length of units / 10^places seconds, when it is one such decimal
// (0.001 is 1 / 10^3): the time of step n is then first tried as the
// decimal n * units / 10^places.
struct decimal_step {
  uint64_t units = 0;  // none
  int places = 0;
};

decimal_step decimal_step_of(double step_seconds) {
  double scale = 1.0;
  for (int places = 0; places <= 9; ++places, scale *= 10.0) {
    const double units = std::round(step_seconds * scale);
    if (units >= 1.0 && units < 1e9 && units / scale == step_seconds) {
      return {static_cast<uint64_t>(units), places};
    }
  }
  return {};
}

// write_time(to, t) of t, the time of step n. The decimal n * units /
// 10^places serves when it reads back as t and has at most nine
// significant digits: then t's shortest decimal has no more, and so (as
// above) it is t rounded to nine digits. Reading it back costs less than
// finding t's shortest decimal.
char *write_step_time(char *to, std::size_t n, const decimal_step &step, double t) {
  uint64_t units;
  if (step.units != 0 && !__builtin_mul_overflow(static_cast<uint64_t>(n), step.units, &units) &&
      units < uint64_t{1000000000000000000}) {
    char digits[20];
    char *const digits_end = std::to_chars(digits, digits + sizeof digits, units).ptr;
    const auto count = static_cast<std::size_t>(digits_end - digits);
    const auto places = static_cast<std::size_t>(step.places);
    char *out = to;
    *out++ = ',';
    const char *const number = out;
    if (count > places) {
      out = std::copy(digits, digits + (count - places), out);
    } else {
      *out++ = '0';
    }
    // The fraction's places digits, without their trailing zeros; no point
    // without one.
    char fraction[20];
    const std::size_t lead = places > count ? places - count : 0;
    std::fill(fraction, fraction + lead, '0');
    std::copy(digits + (count - (places - lead)), digits_end, fraction + lead);
    std::size_t kept = places;
    while (kept != 0 && fraction[kept - 1] == '0') --kept;
    if (kept != 0) {
      *out++ = '.';
      out = std::copy(fraction, fraction + kept, out);
    }
    double back;
    const auto read = std::from_chars(number, out, back);
    if (read.ec == std::errc() && read.ptr == out && back == t && nine_digit_fixed(number, out)) {
      return out;
    }
  }
  return write_time(to, t);
}

// The rows of steps [begin, end) of the results CSV, each relay's after the
// other in every step; traces[k] is relay k's from the run's step first + 1
// on, schemes (null without one) its scheme's.
void format_result_rows(fmt::memory_buffer &text, const scenario &s, const relay_trace *traces,
                        const std::vector<scheme_result> *schemes, std::size_t begin,
                        std::size_t end, std::size_t first = 0) {
  const std::size_t inception = inception_step(s);
  const bool any_scheme = schemes != nullptr;
  // A steady stretch of a run repeats its analogue values from step to
  // step: each relay's last text of each is kept, with the value's bits.
  struct last_text {
    uint32_t bits = 0;
    uint8_t size = 0;  // none yet
    char text[23];
  };
  std::vector<std::array<last_text, 6>> last(s.relays.size());
  constexpr std::size_t bit_columns = 2 * (VARNEL_OUTPUTS + 1);
  const decimal_step step = s.step_seconds ? decimal_step_of(*s.step_seconds) : decimal_step{};
  for (std::size_t row = begin; row < end; ++row) {
    const std::size_t n = first + row;  // the run's step index
    for (std::size_t k = 0; k < s.relays.size(); ++k) {
      const relay_trace &trace = traces[k];
      const std::string &name = s.relays[k].name;
      // Each row is written in place, in room for its longest form.
      const std::size_t size = text.size();
      text.resize(size + 20 + 48 + 1 + name.size() + bit_columns + 6 * sizeof(last_text::text) + 2 +
                  21 + 48 + 1);
      char *to = text.data() + size;
      to = std::to_chars(to, to + 20, n + 1).ptr;
      if (s.step_seconds) {
        to = write_step_time(to, n, step, static_cast<double>(n) * *s.step_seconds);
      }
      *to++ = ',';
      std::memcpy(to, name.data(), name.size());
      to += name.size();
      char bits[bit_columns];
      bits[0] = ',';
      bits[1] = trace.trip[row] ? '1' : '0';
      for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
        bits[2 * i + 2] = ',';
        bits[2 * i + 3] = trace.output(row, i) ? '1' : '0';
      }
      std::memcpy(to, bits, sizeof bits);
      to += sizeof bits;
      for (std::size_t a = 0; a < 6; ++a) {
        const float v = trace.analog[row][a];
        uint32_t pattern;
        std::memcpy(&pattern, &v, sizeof pattern);
        last_text &kept = last[k][a];
        if (kept.size == 0 || kept.bits != pattern) {
          kept.bits = pattern;
          kept.text[0] = ',';
          const char *text_end = std::to_chars(kept.text + 1, kept.text + sizeof kept.text, v).ptr;
          kept.size = static_cast<uint8_t>(text_end - kept.text);
        }
        // The whole room, of which the text's size counts.
        std::memcpy(to, kept.text, sizeof kept.text);
        to += kept.size;
      }
      if (any_scheme) {
        *to++ = ',';
        const std::vector<uint8_t> &trips = (*schemes)[k].trips;
        *to++ = !trips.empty() && trips[row] ? '1' : '0';
      }
      if (inception) {
        const long long after = static_cast<long long>(n + 1) - static_cast<long long>(inception);
        *to++ = ',';
        to = std::to_chars(to, to + 20, after).ptr;
        if (s.step_seconds) {
          to = write_time(to, static_cast<double>(after) * *s.step_seconds * 1e3);
        }
      }
      *to++ = '\n';
      text.resize(static_cast<std::size_t>(to - text.data()));
    }
  }
}

}  // namespace

std::string results_csv_header(const scenario &s) {
  std::string text = "step";
  if (s.step_seconds) text += ",time";
  text += ",relay,trip";
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) text += ',' + output_name(i);
  for (const char *name : analog_names) text += fmt::format(",{}", name);
  if (has_scheme(s)) text += ",scheme_trip";
  if (inception_step(s)) {
    text += ",steps_from_inception";
    if (s.step_seconds) text += ",ms_from_inception";
  }
  return text + '\n';
}

bool has_scheme(const scenario &s) {
  for (const relay_definition &relay : s.relays) {
    if (!relay.scheme.empty()) return true;
  }
  return false;
}

void format_results_csv_rows(fmt::memory_buffer &text, const scenario &s, const relay_trace *traces,
                             std::size_t begin, std::size_t end, std::size_t first) {
  format_result_rows(text, s, traces, nullptr, begin, end, first);
}

void write_results_csv(std::ostream &out, const scenario &s, const run_result &result) {
  out << results_csv_header(s);
  std::vector<scheme_result> schemes;
  if (has_scheme(s)) {
    for (std::size_t k = 0; k < s.relays.size(); ++k) {
      schemes.push_back(run_scheme(s.relays[k], result.relays[k], s.step_seconds.value_or(0.0)));
    }
  }
  // Formatting costs about half a relay step per row: a long run is
  // formatted by all processors, each a run of steps into its own buffer,
  // and the buffers are written in order.
  constexpr std::size_t steps_per_part = 4096;
  const std::size_t processors = usable_processors();
  std::vector<fmt::memory_buffer> parts(processors);
  for (std::size_t first = 0; first < result.steps; first += processors * steps_per_part) {
    auto format_part = [&](std::size_t p) {
      const std::size_t begin = std::min(result.steps, first + p * steps_per_part);
      const std::size_t end = std::min(result.steps, begin + steps_per_part);
      parts[p].clear();
      format_result_rows(parts[p], s, result.relays.data(), schemes.empty() ? nullptr : &schemes,
                         begin, end);
    };
    const std::size_t used =
        std::min(processors, (result.steps - first + steps_per_part - 1) / steps_per_part);
    std::vector<std::thread> workers;
    for (std::size_t p = 1; p < used; ++p) workers.emplace_back(format_part, p);
    format_part(0);
    for (std::thread &worker : workers) worker.join();
    for (std::size_t p = 0; p < used; ++p) {
      out.write(parts[p].data(), static_cast<std::streamsize>(parts[p].size()));
    }
  }
}

}  // namespace varnel_host
