// Reads a COMTRADE record. Real recorders break the format in a handful of
// known ways; each one that leaves the meaning clear is accepted with a
// warning, anything that would need a guess is refused with the file, line
// and field.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "host/comtrade/comtrade.h"
#include "host/comtrade/comtrade_text.h"

namespace varnel_host {
namespace {

using namespace comtrade_text;

constexpr std::uint64_t no_timestamp = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t all_ones = 0xFFFFFFFFu;

std::string in_quotes(std::string_view text) {
  return "'" + std::string(text) + "'";
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Warnings that hit many channels are given once, with the channel numbers.
struct grouped_warnings {
  std::map<std::string, std::vector<int>> analog, status;

  void flush(std::vector<std::string> &warnings) const {
    for (const auto &[text, numbers] : analog)
      warnings.push_back(text + (numbers.size() == 1 ? " (analog channel " : " (analog channels ") +
                         number_ranges(numbers) + ")");
    for (const auto &[text, numbers] : status)
      warnings.push_back(text + (numbers.size() == 1 ? " (status channel " : " (status channels ") +
                         number_ranges(numbers) + ")");
  }
};

// A phase field names a phase when it is made of phase letters (A, B, C,
// R, S, T, N, G, E) or L1 to L3: "A", "BC", "N", "L1", "L2L3".
bool names_a_phase(std::string_view phase) {
  const std::string text = upper(phase);
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'L' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '3') {
      ++i;
    } else if (std::string_view("ABCRSTNGE").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

class cfg_parser {
 public:
  cfg_parser(std::string_view text, const std::string &name, comtrade_record &record)
      : name_(name), record_(record) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    while (!lines_.empty() && trim(lines_.back()).empty()) lines_.pop_back();
  }

  [[noreturn]] void fail(std::string_view field, const std::string &message) const {
    throw comtrade_error(name_ + ":" + std::to_string(line_) + ": " + std::string(field) + ": " +
                         message);
  }

  void warn(std::string_view field, const std::string &message) { warn_at(line_, field, message); }

  // A warning about the whole file, without a line.
  void warn_file(const std::string &message) { record_.warnings.push_back(name_ + ": " + message); }

  void warn_at(std::size_t line, std::string_view field, const std::string &message) {
    record_.warnings.push_back(name_ + ":" + std::to_string(line) + ": " + std::string(field) +
                               ": " + message);
  }

  std::size_t lines_left() const { return lines_.size() - next_; }
  std::size_t line_number() const { return line_; }
  bool more() const { return next_ < lines_.size(); }

  // Fields of the next line; the file ending here is an error naming what
  // the line should have held.
  const std::vector<std::string_view> &take(std::string_view what) {
    line_ = next_ + 1;
    if (next_ >= lines_.size()) fail(what, "missing line (the file ends)");
    split_fields(lines_[next_++], fields_);
    return fields_;
  }

  const std::vector<std::string_view> &peek_fields() {
    split_fields(next_ < lines_.size() ? lines_[next_] : std::string_view(), peeked_);
    return peeked_;
  }

  double number(std::string_view text, std::string_view field) const {
    double value = 0;
    if (!parse_double(text, value))
      fail(field,
           text.empty() ? "empty, a number is needed" : in_quotes(text) + " is not a number");
    return value;
  }

  unsigned long long count(std::string_view text, std::string_view field) const {
    unsigned long long value = 0;
    if (!parse_unsigned(text, value))
      fail(field, text.empty() ? "empty, a whole number is needed"
                               : in_quotes(text) + " is not a whole number");
    return value;
  }

  // "24A" or "64D"; the letter may be lower case.
  std::size_t channel_count(std::string_view text, char letter, std::string_view field) const {
    if (text.empty() || std::toupper(static_cast<unsigned char>(text.back())) != letter)
      fail(field, in_quotes(text) + " does not end in " + std::string(1, letter));
    return static_cast<std::size_t>(count(trim(text.substr(0, text.size() - 1)), field));
  }

  comtrade_time date_time(const std::vector<std::string_view> &fields, std::string_view what);

 private:
  const std::string &name_;
  comtrade_record &record_;
  std::vector<std::string_view> lines_;
  std::vector<std::string_view> fields_, peeked_;
  std::size_t next_ = 0;
  std::size_t line_ = 0;
};

comtrade_time cfg_parser::date_time(const std::vector<std::string_view> &fields,
                                    std::string_view what) {
  const std::string date_field = std::string(what) + " date";
  const std::string time_field = std::string(what) + " time";
  if (fields.size() != 2) fail(what, "expected date,time");
  comtrade_time time;

  std::vector<std::string_view> parts;
  std::string_view date = fields[0];
  for (std::size_t slash; (slash = date.find('/')) != std::string_view::npos;) {
    parts.push_back(date.substr(0, slash));
    date.remove_prefix(slash + 1);
  }
  parts.push_back(date);
  if (parts.size() != 3) fail(date_field, in_quotes(fields[0]) + " is not dd/mm/yyyy");
  const auto first = count(parts[0], date_field), second = count(parts[1], date_field),
             year = count(parts[2], date_field);
  if (first > 31 || second > 31) fail(date_field, in_quotes(fields[0]) + " is not a date");
  if (parts[2].size() <= 2) {
    // Two-digit years come from the 1991 revision, which writes mm/dd/yy.
    time.month = static_cast<int>(first), time.day = static_cast<int>(second);
    time.year = static_cast<int>(year < 70 ? 2000 + year : 1900 + year);
  } else {
    time.day = static_cast<int>(first), time.month = static_cast<int>(second);
    time.year = static_cast<int>(std::min<unsigned long long>(year, 9999));
    if (time.month > 12 && time.day <= 12) {
      warn(date_field, in_quotes(fields[0]) + " has the month first; read as mm/dd/yyyy");
      std::swap(time.day, time.month);
    }
  }
  if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31)
    fail(date_field, in_quotes(fields[0]) + " is not a date");

  std::string_view clock = fields[1];
  parts.clear();
  for (std::size_t colon; (colon = clock.find(':')) != std::string_view::npos;) {
    parts.push_back(clock.substr(0, colon));
    clock.remove_prefix(colon + 1);
  }
  parts.push_back(clock);
  if (parts.size() != 3) fail(time_field, in_quotes(fields[1]) + " is not hh:mm:ss.ssssss");
  const std::size_t point = parts[2].find('.');
  const std::string_view whole = parts[2].substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : parts[2].substr(point + 1);
  const auto hour = count(parts[0], time_field), minute = count(parts[1], time_field),
             second_count = count(whole, time_field);
  // A leap second may be written as second 60.
  if (hour > 23 || minute > 59 || second_count > 60)
    fail(time_field, in_quotes(fields[1]) + " is not a time of day");
  time.hour = static_cast<int>(hour), time.minute = static_cast<int>(minute);
  time.second = static_cast<int>(second_count);
  if (!fraction.empty()) {
    if (fraction.size() > 9) fail(time_field, in_quotes(fields[1]) + " has more than 9 decimals");
    auto digits = count(fraction, time_field);
    for (std::size_t k = fraction.size(); k < 9; ++k) digits *= 10;
    time.nanosecond = static_cast<std::int64_t>(digits);
  }
  time.fraction_digits = fraction.size() > 6 ? 9 : 6;
  return time;
}

void parse_analog_line(cfg_parser &cfg, const std::vector<std::string_view> &f, bool has_ratio,
                       value_units units, analog_channel &ch, grouped_warnings &grouped) {
  const std::string field = "analog channel " + std::to_string(ch.index);
  ch.index = static_cast<int>(cfg.count(f[0], field + " An"));
  ch.id = std::string(f[1]);
  ch.phase = std::string(f[2]);
  ch.circuit = std::string(f[3]);
  ch.unit = std::string(f[4]);
  ch.a = cfg.number(f[5], field + " a");
  ch.b = cfg.number(f[6], field + " b");
  if (f[7].empty()) {
    grouped.analog["skew is empty; taken as 0"].push_back(ch.index);
    ch.skew = 0;
  } else {
    ch.skew = cfg.number(f[7], field + " skew");
  }
  ch.min = cfg.number(f[8], field + " min");
  ch.max = cfg.number(f[9], field + " max");
  if (ch.min > ch.max) cfg.fail(field + " min", "above max");
  if (!ch.phase.empty() && !names_a_phase(ch.phase))
    grouped.analog["phase field " + in_quotes(ch.phase) + " names no phase"].push_back(ch.index);
  if (!has_ratio) return;
  ch.primary = cfg.number(f[10], field + " primary");
  ch.secondary = cfg.number(f[11], field + " secondary");
  const std::string ps = upper(f[12]);
  if (ps == "P" || ps == "S") {
    ch.ps = ps[0];
  } else if (ps.empty()) {
    // Only the ratio's direction is missing; a*x + b is still well defined.
    grouped.analog["P/S flag is empty; taken as P"].push_back(ch.index);
    ch.ps = 'P';
  } else {
    cfg.fail(field + " PS", in_quotes(f[12]) + " is neither P nor S");
  }
  const bool convert = (units == value_units::primary && ch.ps == 'S') ||
                       (units == value_units::secondary && ch.ps == 'P');
  if (convert && !(ch.primary > 0 && ch.secondary > 0))
    cfg.fail(field + (ch.primary > 0 ? " secondary" : " primary"),
             "not positive, so the values cannot be given in " +
                 std::string(units == value_units::primary ? "primary" : "secondary") + " units");
}

void parse_status_line(cfg_parser &cfg, const std::vector<std::string_view> &f, status_channel &ch,
                       grouped_warnings &grouped) {
  const std::string field = "status channel " + std::to_string(ch.index);
  ch.index = static_cast<int>(cfg.count(f[0], field + " Dn"));
  ch.id = std::string(f[1]);
  std::string_view normal = f.back();
  if (f.size() == 5) {
    ch.phase = std::string(f[2]);
    ch.circuit = std::string(f[3]);
  }
  if (normal.empty()) {
    grouped.status["normal state is empty; taken as 0"].push_back(ch.index);
  } else if (normal == "0" || normal == "1") {
    ch.normal = normal[0] - '0';
  } else {
    cfg.fail(field + " y", in_quotes(normal) + " is neither 0 nor 1");
  }
}

data_type parse_data_type(cfg_parser &cfg, std::string_view text) {
  const std::string name = upper(text);
  if (name == "ASCII") return data_type::ascii;
  if (name == "BINARY") return data_type::binary;
  if (name == "BINARY32") return data_type::binary32;
  if (name == "FLOAT32") return data_type::float32;
  cfg.fail("file type", in_quotes(text) + " is not ASCII, BINARY, BINARY32 or FLOAT32");
}

// What the .cfg declares about the data, beyond the record itself.
struct data_layout {
  std::uint64_t declared = 0;  // endsamp of the last rate line
  bool nanoseconds = false;
  std::string name;
};

// Line 1: station, device and the revision as written (empty for 1991).
std::string read_identity(cfg_parser &cfg, comtrade_record &record) {
  const auto &id = cfg.take("station,device,revision");
  if (id.size() < 2) cfg.fail("station,device,revision", "expected at least station,device");
  record.station = std::string(id[0]);
  record.device = std::string(id[1]);
  const std::string revision = id.size() > 2 ? std::string(id[2]) : std::string();
  if (id.size() > 3) cfg.warn("station,device,revision", "fields after the revision ignored");
  return revision;
}

struct channel_counts {
  std::size_t analog = 0, status = 0;
};

// Line 2, checked against the lines that follow before anything is allocated.
channel_counts read_channel_counts(cfg_parser &cfg) {
  const auto &counts = cfg.take("TT,##A,##D");
  if (counts.size() != 3) cfg.fail("TT,##A,##D", "expected 3 fields");
  const auto total = cfg.count(counts[0], "TT");
  channel_counts n;
  n.analog = cfg.channel_count(counts[1], 'A', "##A");
  n.status = cfg.channel_count(counts[2], 'D', "##D");
  if (n.analog > cfg.lines_left() || n.status > cfg.lines_left() - n.analog)
    cfg.fail("TT,##A,##D", std::to_string(n.analog) + "A and " + std::to_string(n.status) +
                               "D declared, but the file has " + std::to_string(cfg.lines_left()) +
                               " more lines");
  if (total != n.analog + n.status)
    cfg.fail("TT", std::to_string(total) + " is not " + std::to_string(n.analog) + " + " +
                       std::to_string(n.status));
  return n;
}

// The revision as written, or, when it is none of the three, as the channel
// lines show it: 13 analogue or 5 status fields appeared with 1999.
int revision_of(cfg_parser &cfg, const std::string &revision, const channel_counts &n) {
  if (revision.empty()) return 1991;
  if (revision == "1991" || revision == "1999" || revision == "2013") return std::stoi(revision);
  const std::size_t fields = cfg.peek_fields().size();
  const bool later = n.analog > 0 ? fields == 13 : n.status == 0 || fields == 5;
  const int read_as = later ? 1999 : 1991;
  cfg.warn_at(1, "revision",
              in_quotes(revision) + " is not 1991, 1999 or 2013; read as " +
                  std::to_string(read_as) + " from the channel lines");
  return read_as;
}

void read_channels(cfg_parser &cfg, const channel_counts &n, value_units units,
                   comtrade_record &record, grouped_warnings &grouped) {
  record.analog.resize(n.analog);
  for (std::size_t k = 0; k < n.analog; ++k) {
    analog_channel &ch = record.analog[k];
    ch.index = static_cast<int>(k + 1);
    const std::string field = "analog channel " + std::to_string(k + 1);
    const auto &f = cfg.take(field);
    if (f.size() != 10 && f.size() != 13)
      cfg.fail(field, std::to_string(f.size()) + " fields, expected 13 (or 10 before 1999)");
    if ((f.size() == 13) != (record.revision != 1991))
      grouped
          .analog["line has " + std::to_string(f.size()) + " fields, unlike revision " +
                  std::to_string(record.revision)]
          .push_back(static_cast<int>(k + 1));
    parse_analog_line(cfg, f, f.size() == 13, units, ch, grouped);
  }
  record.status.resize(n.status);
  for (std::size_t k = 0; k < n.status; ++k) {
    status_channel &ch = record.status[k];
    ch.index = static_cast<int>(k + 1);
    const std::string field = "status channel " + std::to_string(k + 1);
    const auto &f = cfg.take(field);
    if (f.size() != 3 && f.size() != 5)
      cfg.fail(field, std::to_string(f.size()) + " fields, expected 5 (or 3 before 1999)");
    parse_status_line(cfg, f, ch, grouped);
  }
  bool numbered = true;
  for (std::size_t k = 0; k < n.analog; ++k)
    numbered = numbered && record.analog[k].index == static_cast<int>(k + 1);
  for (std::size_t k = 0; k < n.status; ++k)
    numbered = numbered && record.status[k].index == static_cast<int>(k + 1);
  if (!numbered) cfg.warn_file("channel numbers do not run from 1 in order");
}

void read_line_frequency(cfg_parser &cfg, comtrade_record &record) {
  const auto &lf = cfg.take("lf");
  if (lf.size() != 1 || lf[0].empty()) {
    if (lf.size() != 1) cfg.fail("lf", "expected one field");
    cfg.warn("lf", "empty; line frequency unknown");
    record.line_frequency = 0;
  } else {
    record.line_frequency = cfg.number(lf[0], "lf");
  }
}

// nrates and the rate lines; the last endsamp is the declared sample count.
void read_rates(cfg_parser &cfg, comtrade_record &record, data_layout &layout) {
  const auto &nrates_line = cfg.take("nrates");
  if (nrates_line.size() != 1) cfg.fail("nrates", "expected one field");
  const auto nrates = cfg.count(nrates_line[0], "nrates");
  // With nrates = 0 one line "0,endsamp" still gives the sample count.
  const std::size_t rate_lines = nrates == 0 ? 1 : static_cast<std::size_t>(nrates);
  if (rate_lines > cfg.lines_left())
    cfg.fail("nrates", std::to_string(nrates) + " rates declared, but the file has " +
                           std::to_string(cfg.lines_left()) + " more lines");
  std::uint64_t previous = 0;
  for (std::size_t k = 0; k < rate_lines; ++k) {
    const std::string field = "rate " + std::to_string(k + 1);
    const auto &f = cfg.take(field + " samp,endsamp");
    if (f.size() != 2) cfg.fail(field, "expected samp,endsamp");
    const double samp = cfg.number(f[0], field + " samp");
    const auto endsamp = cfg.count(f[1], field + " endsamp");
    if (endsamp > all_ones) cfg.fail(field + " endsamp", "beyond 32 bits");
    if (nrates > 0 && endsamp <= previous && !(nrates == 1 && endsamp == 0))
      cfg.fail(field + " endsamp",
               std::to_string(endsamp) + " is not above the previous " + std::to_string(previous));
    if (nrates == 0 && samp != 0) cfg.fail(field + " samp", "must be 0 when nrates = 0");
    if (nrates == 1 && samp == 0) {
      cfg.warn(field + " samp", "0 with nrates = 1; times taken from the timestamps");
    } else if (nrates > 0) {
      if (samp <= 0) cfg.fail(field + " samp", in_quotes(f[0]) + " is not a sampling rate");
      record.rates.push_back({samp, static_cast<std::uint32_t>(endsamp)});
    }
    previous = endsamp;
  }
  layout.declared = previous;
}

// Start and trigger, the data type, timemult and the 2013 time codes.
void read_times_and_type(cfg_parser &cfg, comtrade_record &record, data_layout &layout) {
  record.start = cfg.date_time(cfg.take("start date,time"), "start");
  record.trigger = cfg.date_time(cfg.take("trigger date,time"), "trigger");
  layout.nanoseconds = record.start.fraction_digits == 9;

  const auto &ft = cfg.take("file type");
  if (ft.size() != 1) cfg.fail("file type", "expected one field");
  record.type = parse_data_type(cfg, ft[0]);
  if (record.revision != 2013 &&
      (record.type == data_type::binary32 || record.type == data_type::float32))
    cfg.warn("file type", std::string(data_type_name(record.type)) + " first appeared in 2013");

  record.timemult = 1;
  if (cfg.more()) {
    const auto &tm = cfg.take("timemult");
    if (tm.size() != 1) cfg.fail("timemult", "expected one field");
    record.timemult = cfg.number(tm[0], "timemult");
    if (record.timemult <= 0) cfg.fail("timemult", in_quotes(tm[0]) + " is not positive");
  } else if (record.revision != 1991) {
    cfg.warn("timemult", "missing line; taken as 1");
  }
  // Only 2013 has time codes; lines after timemult in older revisions are
  // ignored by the caller.
  if (record.revision != 2013) return;
  if (cfg.more()) {
    const auto &tc = cfg.take("time_code,local_code");
    if (tc.size() != 2) cfg.fail("time_code,local_code", "expected 2 fields");
    record.time_code = std::string(tc[0]);
    record.local_code = std::string(tc[1]);
  } else {
    cfg.warn("time_code,local_code", "missing line");
  }
  if (cfg.more()) {
    const auto &tq = cfg.take("tmq_code,leapsec");
    if (tq.size() != 2) cfg.fail("tmq_code,leapsec", "expected 2 fields");
    record.tmq_code = std::string(tq[0]);
    record.leapsec = std::string(tq[1]);
  } else {
    cfg.warn("tmq_code,leapsec", "missing line");
  }
}

void parse_cfg(std::string_view text, value_units units, comtrade_record &record,
               data_layout &layout) {
  cfg_parser cfg(text, layout.name, record);
  grouped_warnings grouped;
  const std::string revision = read_identity(cfg, record);
  const channel_counts n = read_channel_counts(cfg);
  record.revision = revision_of(cfg, revision, n);
  read_channels(cfg, n, units, record, grouped);
  read_line_frequency(cfg, record);
  read_rates(cfg, record, layout);
  read_times_and_type(cfg, record, layout);
  if (cfg.more())
    cfg.warn_file(std::to_string(cfg.lines_left()) + " lines after the last field ignored");

  if (record.type == data_type::binary || record.type == data_type::binary32) {
    for (const analog_channel &ch : record.analog)
      if (ch.min != std::floor(ch.min) || ch.max != std::floor(ch.max))
        grouped.analog["min/max are not whole numbers; kept"].push_back(ch.index);
  }
  grouped.flush(record.warnings);
}

// Data ----------------------------------------------------------------------

struct raw_data {
  std::size_t samples = 0;
  std::vector<std::uint64_t> timestamps;
  std::size_t missing_values = 0;
};

[[noreturn]] void data_fail(const std::string &name, const std::string &where,
                            const std::string &message) {
  throw comtrade_error(name + ":" + where + ": " + message);
}

// Decides how many samples the data holds against the declared count:
// exactly as declared, or one more (a recorder that counts from 0), with
// trailing padding or a broken tail of less than a sample ignored.
std::size_t count_samples(const std::string &name, std::uint64_t declared, std::uint64_t held,
                          bool extra_is_a_sample, std::vector<std::string> &warnings) {
  if (held == declared) return static_cast<std::size_t>(held);
  if (held == declared + 1 && extra_is_a_sample) {
    warnings.push_back(name + ": holds " + std::to_string(held) +
                       " samples, one more than endsamp " + std::to_string(declared) +
                       "; the last is kept");
    return static_cast<std::size_t>(held);
  }
  throw comtrade_error(name + ": holds " + std::to_string(held) +
                       " samples, but the rate table declares " + std::to_string(declared));
}

void read_ascii(std::string_view dat, const data_layout &layout, comtrade_record &record,
                raw_data &raw) {
  const std::string &name = layout.name;
  std::size_t end = dat.size();
  while (end > 0 && dat[end - 1] == '\x1a') --end;
  if (end != dat.size())
    record.warnings.push_back(name + ": " + std::to_string(dat.size() - end) +
                              " bytes of 0x1A padding at the end ignored");
  dat = dat.substr(0, end);

  const std::size_t n_analog = record.analog.size(), n_status = record.status.size();
  const std::size_t expected = 2 + n_analog + n_status;
  const std::size_t line_count =
      static_cast<std::size_t>(std::count(dat.begin(), dat.end(), '\n')) + 1;
  const std::size_t reserve = std::min<std::size_t>(line_count, layout.declared + 1);
  for (auto &ch : record.analog) ch.values.reserve(reserve);
  for (auto &ch : record.status) ch.values.reserve(reserve);
  raw.timestamps.reserve(reserve);

  std::vector<std::string_view> fields;
  bool trailing_comma = false;
  std::size_t line_no = 0;
  while (!dat.empty()) {
    const std::size_t nl = dat.find('\n');
    const std::string_view line = dat.substr(0, nl);
    dat.remove_prefix(nl == std::string_view::npos ? dat.size() : nl + 1);
    ++line_no;
    if (trim(line).empty()) continue;
    const std::string where = std::to_string(line_no);
    split_fields(line, fields);
    if (fields.size() > expected &&
        std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(expected), fields.end(),
                    [](std::string_view f) { return f.empty(); })) {
      trailing_comma = true;
      fields.resize(expected);
    }
    if (fields.size() != expected)
      data_fail(name, where,
                std::to_string(fields.size()) + " fields, expected " + std::to_string(expected));
    unsigned long long value = 0;
    if (!parse_unsigned(fields[0], value))
      data_fail(name, where, "sample number: " + in_quotes(fields[0]) + " is not a whole number");
    if (fields[1].empty()) {
      raw.timestamps.push_back(no_timestamp);
    } else if (!parse_unsigned(fields[1], value) || value > all_ones) {
      data_fail(name, where,
                "timestamp: " + in_quotes(fields[1]) + " is not a 32-bit whole number");
    } else {
      raw.timestamps.push_back(value == all_ones ? no_timestamp : value);
    }
    for (std::size_t k = 0; k < n_analog; ++k) {
      const std::string_view text = fields[2 + k];
      double x = std::numeric_limits<double>::quiet_NaN();
      // Blank, or 99999 from the 1999 revision, marks a missing value.
      if (text.empty() || text == "99999") {
        ++raw.missing_values;
      } else if (!parse_double(text, x)) {
        data_fail(name, where,
                  "analog channel " + std::to_string(k + 1) + ": " + in_quotes(text) +
                      " is not a number");
      }
      record.analog[k].values.push_back(x);
    }
    for (std::size_t k = 0; k < n_status; ++k) {
      const std::string_view text = fields[2 + n_analog + k];
      if (text != "0" && text != "1")
        data_fail(
            name, where,
            "status channel " + std::to_string(k + 1) + ": " + in_quotes(text) + " is not 0 or 1");
      record.status[k].values.push_back(static_cast<std::uint8_t>(text[0] - '0'));
    }
  }
  if (trailing_comma) record.warnings.push_back(name + ": empty fields at line ends ignored");
  raw.samples = raw.timestamps.size();
  count_samples(name, layout.declared, raw.samples, true, record.warnings);
}

std::uint32_t load_u32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// DOS end-of-file marks (0x1A) or sector fill (0x00) after the data. A
// sample of zeros cannot be real: sample numbers start at 1.
bool is_padding(std::string_view bytes) {
  const auto all = [bytes](char value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](char c) { return c == value; });
  };
  return all('\x1a') || all('\0');
}

void read_binary(std::string_view dat, const data_layout &layout, comtrade_record &record,
                 raw_data &raw) {
  const std::string &name = layout.name;
  const std::size_t n_analog = record.analog.size(), n_status = record.status.size();
  const std::size_t width = record.type == data_type::binary ? 2 : 4;
  const std::size_t words = (n_status + 15) / 16;
  const std::uint64_t size = 8 + width * n_analog + 2 * words;
  const std::uint64_t declared = layout.declared;
  const std::uint64_t held = dat.size() / size;

  std::size_t samples = 0;
  if (held < declared) {
    throw comtrade_error(name + ": truncated: " + std::to_string(held) + " whole " +
                         std::to_string(size) + "-byte samples and " +
                         std::to_string(dat.size() % size) +
                         " bytes, but the rate table declares " + std::to_string(declared));
  }
  const std::string_view tail = dat.substr(static_cast<std::size_t>(declared * size));
  std::string_view ignored = tail;
  if (tail.size() < size || is_padding(tail)) {
    samples = static_cast<std::size_t>(declared);
  } else {
    // One whole sample more is kept when it carries the next sample number;
    // the rate table then missed it. Anything else is a table that does not
    // match the data.
    const bool numbered_next =
        load_u32(reinterpret_cast<const unsigned char *>(tail.data())) == declared + 1;
    ignored = tail.substr(static_cast<std::size_t>(size));
    const std::uint64_t whole = ignored.size() < size ? declared + 1 : held;
    samples = count_samples(name, declared, whole, numbered_next, record.warnings);
  }
  if (!ignored.empty())
    record.warnings.push_back(name + ": " + std::to_string(ignored.size()) +
                              (is_padding(ignored)
                                   ? " bytes of padding after the last sample ignored"
                                   : " trailing bytes, less than a sample, ignored"));

  for (auto &ch : record.analog) ch.values.resize(samples);
  for (auto &ch : record.status) ch.values.resize(samples);
  raw.timestamps.resize(samples);
  raw.samples = samples;
  const auto *bytes = reinterpret_cast<const unsigned char *>(dat.data());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < samples; ++i) {
    const unsigned char *p = bytes + i * size;  // samples * size <= dat.size()
    const std::uint32_t stamp = load_u32(p + 4);
    raw.timestamps[i] = stamp == all_ones ? no_timestamp : stamp;
    p += 8;
    for (std::size_t k = 0; k < n_analog; ++k, p += width) {
      double x;
      if (record.type == data_type::binary) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
        x = v == -32768 ? nan : v;
      } else if (record.type == data_type::binary32) {
        const auto v = static_cast<std::int32_t>(load_u32(p));
        x = v == std::numeric_limits<std::int32_t>::min() ? nan : v;
      } else {
        const std::uint32_t bits = load_u32(p);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        x = v;
      }
      if (std::isnan(x)) ++raw.missing_values;
      record.analog[k].values[i] = x;
    }
    for (std::size_t k = 0; k < n_status; ++k) {
      const auto word = static_cast<unsigned>(p[2 * (k / 16)] | p[2 * (k / 16) + 1] << 8);
      record.status[k].values[i] = static_cast<std::uint8_t>(word >> (k % 16) & 1u);
    }
  }
}

// Sample times in seconds: from the rate table when there is one, the gap
// before each sample being one period of the segment that holds it;
// otherwise from the timestamps.
void sample_times(const data_layout &layout, const raw_data &raw, comtrade_record &record) {
  const std::string &name = layout.name;
  const std::size_t n = raw.samples;
  std::size_t missing = 0;
  for (std::uint64_t t : raw.timestamps) missing += t == no_timestamp;

  record.times.resize(n);
  if (!record.rates.empty()) {
    if (n == static_cast<std::size_t>(layout.declared) + 1) record.rates.back().endsamp += 1;
    if (missing == n && n > 0) {
      record.warnings.push_back(name +
                                ": data timestamps are missing (all ones); times follow the "
                                "sampling rate");
    } else if (missing > 0) {
      record.warnings.push_back(name + ": " + std::to_string(missing) +
                                " data timestamps are missing; times follow the sampling rate");
    }
    std::size_t i = 0;
    double base = 0;
    std::size_t first = 0;  // index of the segment's first sample
    for (std::size_t s = 0; s < record.rates.size(); ++s) {
      const double period = 1.0 / record.rates[s].rate;
      const std::size_t end = std::min<std::size_t>(record.rates[s].endsamp, n);
      for (; i < end; ++i)
        record.times[i] = s == 0 ? static_cast<double>(i) * period
                                 : base + static_cast<double>(i - first + 1) * period;
      if (i > 0) base = record.times[i - 1];
      first = i;
    }
    return;
  }
  const double unit = (layout.nanoseconds ? 1e-9 : 1e-6) * record.timemult;
  for (std::size_t i = 0; i < n; ++i) {
    if (raw.timestamps[i] == no_timestamp)
      throw comtrade_error(name + ": sample " + std::to_string(i + 1) +
                           ": timestamp missing, and with nrates = 0 nothing else gives its time");
    record.times[i] = static_cast<double>(raw.timestamps[i]) * unit;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (raw.timestamps[i] < raw.timestamps[i - 1]) {
      record.warnings.push_back(name + ": timestamps go backwards at sample " +
                                std::to_string(i + 1));
      break;
    }
  }
}

// a*x + b, then the ratio when other units are asked for (checked positive
// while reading the .cfg).
void scale_values(value_units units, comtrade_record &record) {
  record.units = units;
  for (analog_channel &ch : record.analog) {
    const bool convert = (units == value_units::primary && ch.ps == 'S') ||
                         (units == value_units::secondary && ch.ps == 'P');
    const double factor = !convert                        ? 1
                          : units == value_units::primary ? ch.primary / ch.secondary
                                                          : ch.secondary / ch.primary;
    for (double &v : ch.values) {
      v = ch.a * v + ch.b;
      if (convert) v = v * factor;
    }
  }
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw comtrade_error(path.string() + ": cannot open");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw comtrade_error(path.string() + ": cannot read");
  return std::move(bytes).str();
}

// The file beside `cfg` with extension `ext` ("dat", "hdr"): upper case first
// when the .cfg's extension is upper case, then any mix of cases.
std::filesystem::path beside(const std::filesystem::path &cfg, const std::string &ext) {
  const std::string cfg_ext = cfg.extension().string();
  const bool upper_case =
      !cfg_ext.empty() && std::isupper(static_cast<unsigned char>(cfg_ext.back()));
  const std::string first = upper_case ? upper(ext) : ext;
  std::filesystem::path candidate = cfg;
  candidate.replace_extension(first);
  std::error_code error;
  if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  const std::filesystem::path dir = cfg.parent_path().empty() ? "." : cfg.parent_path();
  const std::string wanted = upper(cfg.stem().string() + "." + ext);
  for (const auto &entry : std::filesystem::directory_iterator(dir, error))
    if (upper(entry.path().filename().string()) == wanted && entry.is_regular_file(error))
      return entry.path();
  return {};
}

std::string readable_text(std::string text, const std::string &name, const read_options &options,
                          std::vector<std::string> &warnings) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  const std::size_t bad = first_invalid_utf8(text);
  if (bad == std::string::npos) return text;
  const auto line =
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n') + 1;
  warnings.push_back(name + ":" + std::to_string(line) + ": text is not UTF-8; read as " +
                     options.code_page);
  return to_utf8(text, options.code_page, name);
}

}  // namespace

comtrade_record parse_comtrade(std::string_view cfg_text, std::string_view dat_bytes,
                               const std::string &cfg_name, const std::string &dat_name,
                               const read_options &options) {
  comtrade_record record;
  std::string text = readable_text(std::string(cfg_text), cfg_name, options, record.warnings);
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\x1a') --end;
  if (end != text.size()) {
    record.warnings.push_back(cfg_name + ": 0x1A padding at the end ignored");
    text.resize(end);
  }
  data_layout layout;
  layout.name = cfg_name;
  parse_cfg(text, options.units, record, layout);

  layout.name = dat_name;
  raw_data raw;
  if (record.type == data_type::ascii) {
    read_ascii(dat_bytes, layout, record, raw);
  } else {
    read_binary(dat_bytes, layout, record, raw);
  }
  if (raw.missing_values > 0)
    record.warnings.push_back(dat_name + ": " + std::to_string(raw.missing_values) +
                              " analog values missing; kept as NaN");
  sample_times(layout, raw, record);
  scale_values(options.units, record);
  return record;
}

comtrade_record read_comtrade(const std::filesystem::path &cfg, const read_options &options) {
  const std::string cfg_text = read_file(cfg);
  const std::filesystem::path dat = beside(cfg, "dat");
  if (dat.empty())
    throw comtrade_error(cfg.string() + ": no data file beside it (" + cfg.stem().string() +
                         ".dat)");
  comtrade_record record =
      parse_comtrade(cfg_text, read_file(dat), cfg.string(), dat.string(), options);
  const std::filesystem::path hdr = beside(cfg, "hdr");
  if (!hdr.empty())
    record.header = readable_text(read_file(hdr), hdr.string(), options, record.warnings);
  return record;
}

const char *data_type_name(data_type type) {
  switch (type) {
    case data_type::ascii:
      return "ASCII";
    case data_type::binary:
      return "BINARY";
    case data_type::binary32:
      return "BINARY32";
    case data_type::float32:
      return "FLOAT32";
  }
  return "?";
}

}  // namespace varnel_host
