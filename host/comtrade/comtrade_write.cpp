// Writes a COMTRADE record: the .cfg and the .dat beside it.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "host/comtrade/comtrade.h"
#include "host/comtrade/comtrade_text.h"

namespace varnel_host {
namespace {

// Largest |x| each integer data type holds; the value beyond it on the
// negative side marks a missing sample. ASCII keeps to the 1999 range,
// where 99999 means missing.
double x_limit(data_type type) {
  switch (type) {
    case data_type::ascii:
      return 99998;
    case data_type::binary:
      return 32767;
    case data_type::binary32:
      return 2147483647;
    case data_type::float32:
      return std::numeric_limits<float>::max();
  }
  return 0;
}

// Factor from the record's units to the channel's recorded units.
double to_recorded(const analog_channel &ch, value_units units) {
  // The ratio is primary over secondary. With 1000:1 and a channel recorded as secondary, a
  // primary value of 500 becomes 0.5. When the units already agree the factor is 1.
  if (units == value_units::primary && ch.ps == 'S') return ch.secondary / ch.primary;
  if (units == value_units::secondary && ch.ps == 'P') return ch.primary / ch.secondary;
  return 1;
}

// Shortest text that reads back to the same double.
std::string number(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
  // to_chars writes no terminating zero, hence the length from result.ptr, and it ignores the
  // locale, so no decimal comma can split a field.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Fields are written without quoting: a comma would shift the fields after it, and a line break
// would start a new line.
void check_text(const std::string &text, const std::string &what) {
  if (text.find_first_of(",\r\n") != std::string::npos)
    throw comtrade_error("cannot write " + what + " '" + text +
                         "': it holds a comma or line break");
}

// Low byte first whatever the host's byte order: 0x1234 is written as 34 12.
void put_u16(std::string &out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string &out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift & 0xFF));
}

// Builds the whole .cfg in memory, with lines in the fixed order that gives them their meaning.
// Revision and data type come from the caller, not the record, so that they describe the files
// being written.
std::string cfg_text(const comtrade_record &record, int revision, data_type type) {
  std::string out;
  const auto line = [&out](const std::string &text) { out += text + "\r\n"; };
  check_text(record.station, "station");
  check_text(record.device, "device");
  line(record.station + "," + record.device + "," + std::to_string(revision));
  const std::size_t na = record.analog.size(), nd = record.status.size();
  // Four analog and two status channels give "6,4A,2D".
  line(std::to_string(na + nd) + "," + std::to_string(na) + "A," + std::to_string(nd) + "D");
  for (std::size_t k = 0; k < na; ++k) {
    const analog_channel &ch = record.analog[k];
    for (const std::string *text : {&ch.id, &ch.phase, &ch.circuit, &ch.unit})
      check_text(*text, "analog channel " + std::to_string(k + 1) + " text");
    if (ch.ps != 'P' && ch.ps != 'S')
      throw comtrade_error("cannot write analog channel " + std::to_string(k + 1) +
                           ": P/S flag is neither P nor S");
    // Channels are numbered by position from 1; the index stored in the channel is not used.
    line(std::to_string(k + 1) + "," + ch.id + "," + ch.phase + "," + ch.circuit + "," + ch.unit +
         "," + number(ch.a) + "," + number(ch.b) + "," + number(ch.skew) + "," + number(ch.min) +
         "," + number(ch.max) + "," + number(ch.primary) + "," + number(ch.secondary) + "," +
         std::string(1, ch.ps));
  }
  for (std::size_t k = 0; k < nd; ++k) {
    const status_channel &ch = record.status[k];
    for (const std::string *text : {&ch.id, &ch.phase, &ch.circuit})
      check_text(*text, "status channel " + std::to_string(k + 1) + " text");
    line(std::to_string(k + 1) + "," + ch.id + "," + ch.phase + "," + ch.circuit + "," +
         (ch.normal ? "1" : "0"));
  }
  line(number(record.line_frequency));
  line(std::to_string(record.rates.size()));
  // With no rates the count line says 0, yet one more line must still carry the last sample
  // number: 500 samples give "0,500".
  if (record.rates.empty()) line("0," + std::to_string(record.times.size()));
  for (const rate_segment &r : record.rates) line(number(r.rate) + "," + std::to_string(r.endsamp));
  line(comtrade_text::cfg_time_text(record.start, 6));
  line(comtrade_text::cfg_time_text(record.trigger, 6));
  line(data_type_name(type));
  line(number(record.timemult));
  // Only revision 2013 has the two time code lines, and they follow timemult.
  if (revision == 2013) {
    const auto or_zero = [](const std::string &text) { return text.empty() ? "0" : text; };
    for (const std::string *text :
         {&record.time_code, &record.local_code, &record.tmq_code, &record.leapsec})
      check_text(*text, "time code");
    line(or_zero(record.time_code) + "," + or_zero(record.local_code));
    line(or_zero(record.tmq_code) + "," + or_zero(record.leapsec));
  }
  return out;
}

// Checks all channel lengths before the sample loop, which then indexes the values without further
// tests. Throws instead of returning partial data.
std::string dat_bytes(const comtrade_record &record, data_type type) {
  const std::size_t n = record.times.size();
  const std::size_t na = record.analog.size(), nd = record.status.size();
  const double limit = x_limit(type);
  // Data timestamps count microseconds times timemult (the .cfg is written
  // with six decimals, so never nanoseconds).
  const double unit = 1e-6 * record.timemult;
  std::vector<double> factor(na);
  for (std::size_t k = 0; k < na; ++k) {
    const analog_channel &ch = record.analog[k];
    if (ch.values.size() != n)
      throw comtrade_error("cannot write analog channel " + std::to_string(k + 1) + ": " +
                           std::to_string(ch.values.size()) + " values for " + std::to_string(n) +
                           " sample times");
    // `a` is the divisor when x is computed below.
    if (ch.a == 0 || !std::isfinite(ch.a))
      throw comtrade_error("cannot write analog channel " + std::to_string(k + 1) +
                           ": a must be finite and not 0");
    factor[k] = to_recorded(ch, record.units);
  }
  for (std::size_t k = 0; k < nd; ++k)
    if (record.status[k].values.size() != n)
      throw comtrade_error("cannot write status channel " + std::to_string(k + 1) + ": " +
                           std::to_string(record.status[k].values.size()) + " values for " +
                           std::to_string(n) + " sample times");

  std::string out;
  // Sixteen status channels share a word, rounded up: 17 channels take two words, none take none.
  std::vector<std::uint16_t> words((nd + 15) / 16);
  for (std::size_t i = 0; i < n; ++i) {
    // With timemult 1, a sample at 0.0025 s becomes 2500 ticks.
    const double ticks = std::round(record.times[i] / unit);
    // Written as a negation so that NaN is refused too, for example from 0 / 0 when timemult is 0.
    if (!(ticks >= 0 && ticks < 4294967295.0))
      throw comtrade_error("cannot write sample " + std::to_string(i + 1) + ": its time " +
                           number(record.times[i]) + " s does not fit a 32-bit timestamp of " +
                           number(record.timemult) + " us");
    const auto stamp = static_cast<std::uint32_t>(ticks);
    if (type == data_type::ascii) {
      out += std::to_string(i + 1) + "," + std::to_string(stamp);
    } else {
      put_u32(out, static_cast<std::uint32_t>(i + 1));
      put_u32(out, stamp);
    }
    for (std::size_t k = 0; k < na; ++k) {
      const analog_channel &ch = record.analog[k];
      const double v = ch.values[i];
      // Inverts value = a * x + b in recorded units: v = 11 with factor 1, a = 0.5 and b = 1 gives
      // x = 20.
      double x = (v * factor[k] - ch.b) / ch.a;
      // Integer types need a whole x, rounded before the range check so that the check sees what
      // is written; float32 keeps the fraction.
      if (type != data_type::float32) x = std::round(x);
      // A missing sample (NaN) skips the check. A NaN x from a value that is not missing fails the
      // comparison and throws.
      if (!std::isnan(v) && !(std::fabs(x) <= limit))
        throw comtrade_error("cannot write analog channel " + std::to_string(k + 1) + " '" + ch.id +
                             "' sample " + std::to_string(i + 1) + ": " + number(v) +
                             " gives x = " + number(x) + ", beyond " + data_type_name(type) +
                             "; choose a larger a (fit_scaling)");
      switch (type) {
        case data_type::ascii:
          out += ",";
          // A missing value leaves its field empty, but the comma stays so that later fields keep
          // their places.
          if (!std::isnan(v)) out += std::to_string(static_cast<long long>(x));
          break;
        case data_type::binary:
          // 0x8000 is -32768, which no real sample reaches because the check above stops at
          // -32767. The cast goes through int since converting a negative double straight to an
          // unsigned type is undefined; -1 becomes 0xFFFF.
          put_u16(out, std::isnan(v) ? 0x8000u : static_cast<std::uint16_t>(static_cast<int>(x)));
          break;
        case data_type::binary32:
          // As for binary, with -2147483648 as the mark for a missing sample.
          put_u32(out, std::isnan(v) ? 0x80000000u
                                     : static_cast<std::uint32_t>(static_cast<std::int64_t>(x)));
          break;
        case data_type::float32: {
          const float f =
              std::isnan(v) ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(x);
          std::uint32_t bits;
          // Copies the bit pattern, so that put_u32 can write the float low byte first.
          std::memcpy(&bits, &f, sizeof bits);
          put_u32(out, bits);
          break;
        }
      }
    }
    if (type == data_type::ascii) {
      for (std::size_t k = 0; k < nd; ++k) out += record.status[k].values[i] ? ",1" : ",0";
      out += "\r\n";
    } else {
      // The words are reused for each sample; without clearing them, a bit set once would stay set
      // in all later samples.
      std::fill(words.begin(), words.end(), 0);
      // The first channel is the lowest bit of the first word; k = 17 is bit 1 of the second word.
      for (std::size_t k = 0; k < nd; ++k)
        if (record.status[k].values[i]) words[k / 16] |= static_cast<std::uint16_t>(1u << (k % 16));
      for (std::uint16_t w : words) put_u16(out, w);
    }
  }
  return out;
}

void write_file(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below also catches errors that show up only then, as
  // well as a failed open.
  out.close();
  if (!out) throw comtrade_error(path.string() + ": cannot write");
}

}  // namespace

void write_comtrade(const comtrade_record &record, const std::filesystem::path &cfg,
                    data_type type) {
  // Revisions other than 2013 are written as 1999, whatever the record came from.
  const int revision = record.revision == 2013 ? 2013 : 1999;
  if (revision != 2013 && (type == data_type::binary32 || type == data_type::float32))
    throw comtrade_error(cfg.string() + ": " + data_type_name(type) + " needs revision 2013");
  const std::size_t n = record.times.size();
  // endsamp counts from 1, so the last one must equal the number of samples.
  if (!record.rates.empty() && record.rates.back().endsamp != n)
    throw comtrade_error(cfg.string() + ": the rate table ends at sample " +
                         std::to_string(record.rates.back().endsamp) + " but the record has " +
                         std::to_string(n));
  // Both contents are built before either file is opened, so a record that is refused leaves
  // existing files untouched.
  const std::string cfg_bytes = cfg_text(record, revision, type);
  const std::string data = dat_bytes(record, type);
  const std::string ext = cfg.extension().string();
  std::filesystem::path dat = cfg;
  // The case follows the last letter of the given extension: "CFG" gives "DAT", "cfg" gives "dat".
  dat.replace_extension(
      !ext.empty() && std::isupper(static_cast<unsigned char>(ext.back())) ? "DAT" : "dat");
  // The data goes first: if this write fails, the exception leaves the .cfg as it was.
  write_file(dat, data);
  write_file(cfg, cfg_bytes);
}

// Replaces a, b, min and max of each analog channel so that its peak fills the range of `type`;
// the values stay as they are. Call it before write_comtrade and with the same type, since a scale
// fitted for binary32 would be too fine for binary.
void fit_scaling(comtrade_record &record, data_type type) {
  const double limit = x_limit(type);
  for (analog_channel &ch : record.analog) {
    const double factor = to_recorded(ch, record.units);
    double peak = 0;
    // Missing and infinite values do not count toward the peak, which is taken in recorded units,
    // as dat_bytes scales them.
    for (double v : ch.values)
      if (std::isfinite(v)) peak = std::max(peak, std::fabs(v * factor));
    ch.b = 0;
    if (type == data_type::float32) {
      // float32 needs no scaling, so x is the recorded value itself.
      ch.a = 1;
      ch.min = -peak, ch.max = peak;
      continue;
    }
    // For binary, a peak of 65534 gives a = 2 and so x = 32767. A channel with no values or only
    // zeros gets 1, because dat_bytes refuses a = 0.
    ch.a = peak > 0 ? peak / limit : 1;
    // Division may round the peak's x just above the limit.
    while (std::round(peak / ch.a) > limit) ch.a = std::nextafter(ch.a, 2 * ch.a);
    // min and max bound x, not the scaled value: -32767 to 32767 for binary.
    ch.min = -limit, ch.max = limit;
  }
}

}  // namespace varnel_host
