// A readable summary of a COMTRADE record.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "host/comtrade/comtrade.h"
#include "host/comtrade/comtrade_text.h"

namespace varnel_host {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which makes the leap day the last
  // day of a counted year.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years shift by 399 first to round down:
  // year -1 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days before each month, counted from March: April gives (153 + 2) / 5 = 31, May (306 + 2) / 5
  // = 61.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Leaves out the fraction, so the result is an exact integer. A day counts 86400 seconds, without
// leap seconds.
std::int64_t whole_seconds(const comtrade_time &t) {
  return days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
             86400 +
         t.hour * 3600 + t.minute * 60 + t.second;
}

// Digit counts other than 9 print six digits, cut rather than rounded: 1999 ns shows as 000001.
std::string time_text(const comtrade_time &t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:0{}}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second,
                     t.fraction_digits == 9 ? t.nanosecond : t.nanosecond / 1000,
                     t.fraction_digits == 9 ? 9 : 6);
}

const char *units_name(value_units units) {
  switch (units) {
    case value_units::recorded:
      return "as recorded";
    case value_units::primary:
      return "primary";
    case value_units::secondary:
      return "secondary";
  }
  return "?";
}

}  // namespace

// Subtracts the whole seconds as integers before converting, so the large day counts cost the
// fraction no precision. The result is negative when `to` is the earlier time.
double seconds_between(const comtrade_time &from, const comtrade_time &to) {
  return static_cast<double>(whole_seconds(to) - whole_seconds(from)) +
         static_cast<double>(to.nanosecond - from.nanosecond) * 1e-9;
}

std::string comtrade_summary(const comtrade_record &r) {
  std::string out;
  auto put = std::back_inserter(out);
  const std::size_t n = r.times.size();
  fmt::format_to(put, "station    {}\n", r.station);
  fmt::format_to(put, "device     {}\n", r.device);
  fmt::format_to(put, "revision   {}\n", r.revision);
  fmt::format_to(put, "data       {}, {} samples, {} analog and {} status channels\n",
                 data_type_name(r.type), n, r.analog.size(), r.status.size());
  if (r.line_frequency > 0) {
    fmt::format_to(put, "line       {:g} Hz\n", r.line_frequency);
  } else {
    fmt::format_to(put, "line       frequency unknown\n");
  }
  if (r.rates.empty()) {
    fmt::format_to(put, "rates      none (nrates = 0): times from the timestamps, timemult {:g}\n",
                   r.timemult);
  } else {
    // A segment holds only its last sample. The first starts at 1 and a later one just after the
    // end before it: ends of 100 and 300 print 1-100 and 101-300.
    std::uint32_t first = 1;
    for (std::size_t s = 0; s < r.rates.size(); ++s) {
      fmt::format_to(put, "{}{:g} Hz for samples {}-{}\n", s == 0 ? "rates      " : "           ",
                     r.rates[s].rate, first, r.rates[s].endsamp);
      first = r.rates[s].endsamp + 1;
    }
  }
  fmt::format_to(put, "start      {}\n", time_text(r.start));
  // Microseconds, unless an absurd rate or timemult makes that hundreds of
  // digits long.
  const auto seconds = [](double t) {
    // NaN fails the comparison as well and takes the short form.
    return std::fabs(t) < 1e9 ? fmt::format("{:.6f}", t) : fmt::format("{:.6g}", t);
  };
  fmt::format_to(put, "trigger    {} ({} s after start)\n", time_text(r.trigger),
                 seconds(seconds_between(r.start, r.trigger)));
  // front() and back() need at least one sample.
  if (n > 0)
    fmt::format_to(put, "duration   {} s (first to last sample)\n",
                   seconds(r.times.back() - r.times.front()));
  fmt::format_to(put, "values     {}\n", units_name(r.units));

  // Both channel tables share one width, at least that of the heading "id". Sizes are in bytes, so
  // ids beyond ASCII can only widen the column.
  std::size_t id_width = 2;
  for (const auto &ch : r.analog) id_width = std::max(id_width, ch.id.size());
  for (const auto &ch : r.status) id_width = std::max(id_width, ch.id.size());
  if (!r.analog.empty()) {
    fmt::format_to(put, "analog channels\n");
    fmt::format_to(put, "  {:>4}  {:<{}}  {:<5}  {:<6}  {:<17}  {}\n", "n", "id", id_width, "phase",
                   "unit", "ratio", "scaling");
    for (const auto &ch : r.analog) {
      // Built as one string first, so that the 17-column padding covers the whole ratio.
      const std::string ratio = fmt::format("{:g}:{:g} {}", ch.primary, ch.secondary, ch.ps);
      fmt::format_to(put, "  {:>4}  {:<{}}  {:<5}  {:<6}  {:<17}  a={:g} b={:g}", ch.index, ch.id,
                     id_width, ch.phase.empty() ? "-" : ch.phase, ch.unit, ratio, ch.a, ch.b);
      if (ch.skew != 0) fmt::format_to(put, " skew={:g} us", ch.skew);
      fmt::format_to(put, "\n");
    }
  }
  if (!r.status.empty()) {
    fmt::format_to(put, "status channels\n");
    for (const auto &ch : r.status) {
      fmt::format_to(put, "  {:>4}  {:<{}}  {:<5}  normal {}", ch.index, ch.id, id_width,
                     ch.phase.empty() ? "-" : ch.phase, ch.normal);
      // Counts the samples that differ from the one before: 0, 1, 1, 0 gives 2.
      std::size_t changes = 0;
      for (std::size_t i = 1; i < ch.values.size(); ++i)
        changes += ch.values[i] != ch.values[i - 1];
      if (changes > 0) fmt::format_to(put, ", {} changes", changes);
      fmt::format_to(put, "\n");
    }
  }
  if (!r.header.empty()) fmt::format_to(put, "header     {} bytes of text\n", r.header.size());
  if (!r.warnings.empty()) {
    fmt::format_to(put, "warnings\n");
    for (const auto &w : r.warnings) fmt::format_to(put, "  - {}\n", w);
  }
  return out;
}

}  // namespace varnel_host
