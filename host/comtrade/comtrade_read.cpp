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

#include <fmt/format.h>

#include "host/comtrade/comtrade.h"
#include "host/comtrade/comtrade_text.h"

namespace varnel_host {
namespace {

using namespace comtrade_text;

// Marks a sample without a usable timestamp. Accepted timestamps fit 32 bits, so this 64-bit value
// cannot be mistaken for one of them.
constexpr std::uint64_t no_timestamp = std::numeric_limits<std::uint64_t>::max();
// As a timestamp it means "missing" in ASCII and binary data alike; it is also the largest endsamp
// the rate table may hold.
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
  // Keyed by the warning's text, so channels with the same trouble collect under one entry. The
  // channel number is the one read from the file, or the position when the line has not been
  // parsed yet.
  std::map<std::string, std::vector<int>> analog, status;

  // Gives one warning for each distinct text, analogue channels before status channels. It has to
  // run after the last check that adds to the maps, which is why parse_cfg calls it at its end.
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
  // An empty field counts as naming no phase, so the caller tests for empty first when blanks are
  // to pass without a warning.
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // L counts only together with a digit from 1 to 3, which is consumed with it. A lone "L" or
    // "L4" falls through to the letter list, where L is absent, and is refused.
    if (c == 'L' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '3') {
      ++i;
    } else if (std::string_view("ABCRSTNGE").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Walks through the text of a .cfg line by line and turns failures into messages with file, line
// and field. It holds views into the text and references to the name and the record, so these must
// outlive it. The fields returned by take() sit in one buffer that the next take() overwrites;
// callers finish with a line, or copy from it, before they ask for the next.
class cfg_parser {
 public:
  // Lines are cut one at a time as they are taken, so a malformed file costs
  // no memory beyond its text; blank lines at the end do not count.
  cfg_parser(std::string_view text, const std::string &name, comtrade_record &record)
      : name_(name), record_(record) {
    // Trailing blanks and line ends are cut before counting, so the count is the line feeds plus
    // one: "a\nb\n\n" shrinks to "a\nb" and has 2 lines. Text made only of blanks has 0 lines, and
    // the first take() then fails.
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    rest_ = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
    if (!rest_.empty())
      lines_ = static_cast<std::size_t>(std::count(rest_.begin(), rest_.end(), '\n')) + 1;
  }

  // Blames the line last taken. A check made after a further take() would therefore report the
  // wrong line.
  [[noreturn]] void fail(std::string_view field, const std::string &message) const {
    throw comtrade_error(name_ + ":" + std::to_string(line_) + ": " + std::string(field) + ": " +
                         message);
  }

  void warn(std::string_view field, const std::string &message) { warn_at(line_, field, message); }

  // A warning about the whole file, without a line.
  void warn_file(const std::string &message) { record_.warnings.push_back(name_ + ": " + message); }

  // For trouble found after the parser has moved on, when the caller has kept the number of the
  // line concerned.
  void warn_at(std::size_t line, std::string_view field, const std::string &message) {
    record_.warnings.push_back(name_ + ":" + std::to_string(line) + ": " + std::string(field) +
                               ": " + message);
  }

  std::size_t lines_left() const { return lines_ - next_; }
  std::size_t line_number() const { return line_; }
  bool more() const { return next_ < lines_; }

  // Fields of the next line; the file ending here is an error naming what
  // the line should have held.
  const std::vector<std::string_view> &take(std::string_view what) {
    // Set before the test for the end, so a missing line is reported under the number it would
    // have had.
    line_ = next_ + 1;
    if (next_ >= lines_) fail(what, "missing line (the file ends)");
    const std::string_view line = next_line();
    // The last line has no line feed to remove, so line.size() + 1 would exceed the text; the
    // minimum stops at its end.
    rest_.remove_prefix(std::min(rest_.size(), line.size() + 1));
    ++next_;
    split_line(line, what, fields_);
    return fields_;
  }

  // Splits the coming line without consuming it. It uses a buffer of its own, so fields from the
  // last take() stay as they are, and a failure in it still names the line last taken.
  const std::vector<std::string_view> &peek_fields() {
    split_line(next_line(), "", peeked_);
    return peeked_;
  }
  // Gives the number or does not return: an empty field and an unreadable one fail with different
  // messages. Fields that may be blank are tested by the caller beforehand.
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
    // For "24A" the letter is cut off and "24" is read as a whole number; blanks between the two
    // are trimmed.
    return static_cast<std::size_t>(count(trim(text.substr(0, text.size() - 1)), field));
  }

  std::string date(std::string_view text, const std::string &field, comtrade_time &time);
  comtrade_time date_time(const std::vector<std::string_view> &fields, std::string_view what,
                          std::string &date_problem);

 private:
  // Refers to the caller's string, here the name in the data_layout. parse_comtrade changes that
  // name only after parse_cfg, and with it the parser, is done.
  const std::string &name_;
  comtrade_record &record_;
  // No line of a .cfg has more than 13 fields; this many are refused before
  // they are split.
  static constexpr std::size_t max_fields = 1000;

  // Without a further line feed, find gives npos and substr takes the whole remainder, which is
  // how the last line comes out.
  std::string_view next_line() const { return rest_.substr(0, rest_.find('\n')); }

  void split_line(std::string_view line, std::string_view what,
                  std::vector<std::string_view> &fields) {
    // Counting commas needs no memory. 999 commas make 1000 fields and pass; one comma more is
    // refused.
    const auto commas = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
    if (commas >= max_fields)
      fail(what, std::to_string(commas + 1) + " fields, too many for a .cfg");
    split_fields(line, fields);
  }

  // Shrinks from the front with each take().
  std::string_view rest_;  // from the next line on
  std::size_t lines_ = 0;
  std::vector<std::string_view> fields_, peeked_;
  // Lines taken so far, which is also the index from 0 of the coming line; lines_ minus this is
  // what lines_left() gives.
  std::size_t next_ = 0;
  // Number from 1 of the line last taken, used in messages; 0 before the first take().
  std::size_t line_ = 0;
};

// Leap years of the Gregorian calendar.
int days_in_month(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By this rule 2000 and 2024 are leap years and 1900 is not. The month must be from 1 to 12, as
  // it indexes the table.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The date only places the record in the calendar: one that cannot be read
// leaves `time` at 01/01/1970 and returns what is wrong with it.
std::string cfg_parser::date(std::string_view text, const std::string &field, comtrade_time &time) {
  std::vector<std::string_view> parts;
  // Cuts at each slash and keeps the last piece too, so a full date gives exactly three parts and
  // text without a slash gives one.
  for (std::string_view rest = text;;) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  unsigned long long first = 0, second = 0, year = 0;
  if (parts.size() != 3 || !parse_unsigned(parts[0], first) || !parse_unsigned(parts[1], second) ||
      !parse_unsigned(parts[2], year)) {
    return in_quotes(text) + " is not dd/mm/yyyy";
  }
  // The parts are collected here and copied to `time` at the very end, so a date refused halfway
  // leaves the caller's value untouched.
  comtrade_time read;
  // "03/14/98" is read as 14 March 1998. Years below 70 go to this century: 69 is 2069, 70 is
  // 1970. Capping month and day at 99 keeps a huge number within an int, and 99 is still refused
  // as a date below.
  if (parts[2].size() <= 2) {
    // Two-digit years come from the 1991 revision, which writes mm/dd/yy.
    read.month = static_cast<int>(std::min(first, 99ULL)),
    read.day = static_cast<int>(std::min(second, 99ULL));
    read.year = static_cast<int>(year < 70 ? 2000 + year : 1900 + year);
  } else {
    // Longer years have the day first: "25/03/2019" is 25 March.
    read.day = static_cast<int>(std::min(first, 99ULL)),
    read.month = static_cast<int>(std::min(second, 99ULL));
    read.year = static_cast<int>(std::min<unsigned long long>(year, 9999));
    // Swapped only when the order is beyond doubt: "03/25/2019" has no month 25, so it becomes 25
    // March. "03/04/2019" fits both orders and stays 3 April.
    if (read.month > 12 && read.day >= 1 && read.day <= 12) {
      warn(field, in_quotes(text) + " has the month first; read as mm/dd/yyyy");
      std::swap(read.day, read.month);
    }
  }
  // The month is tested first, and the short circuit keeps days_in_month from being called with a
  // month outside its table.
  if (read.month < 1 || read.month > 12 || read.day < 1 ||
      read.day > days_in_month(read.year, read.month)) {
    return in_quotes(text) + " is not a date";
  }
  time.year = read.year, time.month = read.month, time.day = read.day;
  return {};
}

comtrade_time cfg_parser::date_time(const std::vector<std::string_view> &fields,
                                    std::string_view what, std::string &date_problem) {
  const std::string date_field = std::string(what) + " date";
  const std::string time_field = std::string(what) + " time";
  if (fields.size() != 2) fail(what, "expected date,time");
  comtrade_time time;
  // An unreadable date is handed back as text for the caller to settle, while a bad time of day
  // below ends the reading: the trigger's place in the record hangs on it.
  date_problem = date(fields[0], date_field, time);
  std::vector<std::string_view> parts;

  std::string_view clock = fields[1];
  parts.clear();
  // Cuts at the colons; what follows the last one is added after the loop, so "10:20:30.5" gives
  // "10", "20" and "30.5".
  for (std::size_t colon; (colon = clock.find(':')) != std::string_view::npos;) {
    parts.push_back(clock.substr(0, colon));
    clock.remove_prefix(colon + 1);
  }
  parts.push_back(clock);
  if (parts.size() != 3) fail(time_field, in_quotes(fields[1]) + " is not hh:mm:ss.ssssss");
  // Without a point the whole part is the full text and the fraction stays empty, leaving the
  // nanoseconds at their initial value.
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
  // The digits are padded to nine places: in "12.345" the fraction 345 is multiplied by ten six
  // times, giving 345,000,000 ns. Reading it as a whole number keeps the value exact, and the
  // limit of nine digits keeps it below one second.
  if (!fraction.empty()) {
    if (fraction.size() > 9) fail(time_field, in_quotes(fields[1]) + " has more than 9 decimals");
    auto digits = count(fraction, time_field);
    for (std::size_t k = fraction.size(); k < 9; ++k) digits *= 10;
    time.nanosecond = static_cast<std::int64_t>(digits);
  }
  // More than six decimals mark a record with nanosecond resolution. read_times_and_type takes the
  // unit of the data timestamps from this, using the start time's value.
  time.fraction_digits = fraction.size() > 6 ? 9 : 6;
  return time;
}

// Turns one line of 10 or 13 fields into a channel; the caller has checked the count. `ch.index`
// comes in as the position in the file, which names the channel in messages, and leaves as the
// number written on the line.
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
  // An empty skew is the one numeric field accepted as blank here; the others must hold a number.
  if (f[7].empty()) {
    grouped.analog["skew is empty; taken as 0"].push_back(ch.index);
    ch.skew = 0;
  } else {
    ch.skew = cfg.number(f[7], field + " skew");
  }
  ch.min = cfg.number(f[8], field + " min");
  ch.max = cfg.number(f[9], field + " max");
  if (ch.min > ch.max) cfg.fail(field + " min", "above max");
  // An upper bound for |a*x + b| over min..max. With a = 0.5, b = 10 and limits of -32767 and
  // 32767 it is 16383.5 + 10 = 16393.5.
  const double reach =
      std::fabs(ch.a) * std::max(std::fabs(ch.min), std::fabs(ch.max)) + std::fabs(ch.b);
  // Written as a negated comparison so that a reach that is not a number gets the warning as well.
  if (!(reach <= 1e15))
    grouped.analog["a and b scale min..max beyond 1e15, not a plausible value; kept"].push_back(
        ch.index);
  if (!ch.phase.empty() && !names_a_phase(ch.phase))
    grouped.analog["phase field " + in_quotes(ch.phase) + " names no phase"].push_back(ch.index);
  // A line of 10 fields carries no ratio and no P/S flag, so the channel keeps its initial values
  // for them.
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
  // Conversion is needed only when the channel was recorded on the other side from the one asked
  // for. Then both ratio values must be positive, because scale_values divides by one of them.
  // With values as recorded, neither case holds and a zero ratio is accepted.
  const bool convert = (units == value_units::primary && ch.ps == 'S') ||
                       (units == value_units::secondary && ch.ps == 'P');
  if (convert && !(ch.primary > 0 && ch.secondary > 0))
    cfg.fail(field + (ch.primary > 0 ? " secondary" : " primary"),
             "not positive, so the values cannot be given in " +
                 std::string(units == value_units::primary ? "primary" : "secondary") + " units");
}

// Lines come with 3, 4 or 5 fields, as read_channels has checked. Phase and circuit exist from 4
// fields on; the normal state is the last field of the forms with 3 and 5.
void parse_status_line(cfg_parser &cfg, const std::vector<std::string_view> &f, status_channel &ch,
                       grouped_warnings &grouped) {
  const std::string field = "status channel " + std::to_string(ch.index);
  ch.index = static_cast<int>(cfg.count(f[0], field + " Dn"));
  ch.id = std::string(f[1]);
  if (f.size() >= 4) {
    ch.phase = std::string(f[2]);
    ch.circuit = std::string(f[3]);
  }
  if (f.size() == 4) {
    // Dn,ch_id,ph,ccbm: recorders that leave the normal state out entirely.
    grouped.status["4 fields, the normal state missing; taken as 0"].push_back(ch.index);
    // Returns before the last field is read as the normal state: with 4 fields it is the circuit.
    return;
  }
  const std::string_view normal = f.back();
  if (normal.empty()) {
    grouped.status["normal state is empty; taken as 0"].push_back(ch.index);
  } else if (normal == "0" || normal == "1") {
    ch.normal = normal[0] - '0';
  } else {
    cfg.fail(field + " y", in_quotes(normal) + " is neither 0 nor 1");
  }
}

data_type parse_data_type(cfg_parser &cfg, std::string_view text) {
  // Compared in upper case, so "binary" is accepted. Other text goes to fail(), which does not
  // return, hence no value at the end.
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
  // The data timestamps count nanoseconds instead of microseconds, before timemult is applied.
  bool nanoseconds = false;
  // The file named in messages: the .cfg while it is parsed, then the data file.
  std::string name;
};

// Line 1: station, device and the revision as written (empty for 1991).
std::string read_identity(cfg_parser &cfg, comtrade_record &record) {
  const auto &id = cfg.take("station,device,revision");
  if (id.size() < 2) cfg.fail("station,device,revision", "expected at least station,device");
  record.station = std::string(id[0]);
  record.device = std::string(id[1]);
  // With only two fields the revision stays empty, which revision_of reads as 1991.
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
  // Each channel takes a line, so the counts cannot exceed the lines left. The second test
  // subtracts instead of adding, so huge counts cannot overflow, and the first has made sure the
  // difference does not wrap. With 100 lines left, 60A and 50D fail because 50 is more than 40.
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
  // The text is one of three known numbers at this point, so stoi cannot throw.
  if (revision == "1991" || revision == "1999" || revision == "2013") return std::stoi(revision);
  // Looks at the first channel line without taking it; read_channels takes it afterwards. This
  // must run right after the count line, before a channel is read.
  const std::size_t fields = cfg.peek_fields().size();
  // The first analogue line decides if there is one, otherwise the first status line. A record
  // without channels gives no evidence and is read as 1999.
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
    // The position serves in messages until the number on the line has been read.
    ch.index = static_cast<int>(k + 1);
    const std::string field = "analog channel " + std::to_string(k + 1);
    const auto &f = cfg.take(field);
    if (f.size() != 10 && f.size() != 13)
      cfg.fail(field, std::to_string(f.size()) + " fields, expected 13 (or 10 before 1999)");
    // 1991 goes with 10 fields, the later revisions with 13. A mismatch only warns, as the line is
    // then parsed by its own field count; the position is recorded because the number has not been
    // read yet.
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
    // The exact field count tells parse_status_line which fields are present, so counts outside 3
    // to 5 stop here.
    if (f.size() < 3 || f.size() > 5)
      cfg.fail(field, std::to_string(f.size()) + " fields, expected 5 (or 3 before 1999)");
    parse_status_line(cfg, f, ch, grouped);
  }
  // Checked once both lists are complete. Odd numbering gives a single warning, since values are
  // matched to channels by position and not by number.
  bool numbered = true;
  for (std::size_t k = 0; k < n.analog; ++k)
    numbered = numbered && record.analog[k].index == static_cast<int>(k + 1);
  for (std::size_t k = 0; k < n.status; ++k)
    numbered = numbered && record.status[k].index == static_cast<int>(k + 1);
  if (!numbered) cfg.warn_file("channel numbers do not run from 1 in order");
}

void read_line_frequency(cfg_parser &cfg, comtrade_record &record) {
  const auto &lf = cfg.take("lf");
  // A blank field is accepted and leaves the frequency at 0, meaning unknown. A line with several
  // fields fails, since it is probably not the frequency line.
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
  // Compared with the lines left before the loop, so an absurd count fails at once with the real
  // cause.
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
    // With this limit the casts to 32 bits below lose nothing.
    if (endsamp > all_ones) cfg.fail(field + " endsamp", "beyond 32 bits");
    // A line ending where the one before ended adds no samples. It needs k > 0, so the first line
    // has already put a segment into record.rates, and back() below has something to return.
    const bool repeated = k > 0 && endsamp == previous;
    // The ends must rise: 1000 followed by 800 fails. Two cases are let through: a repeated end,
    // settled below, and a single rate with endsamp 0, which declares a record without samples.
    if (nrates > 0 && endsamp <= previous && !repeated && !(nrates == 1 && endsamp == 0))
      cfg.fail(field + " endsamp",
               std::to_string(endsamp) + " is not above the previous " + std::to_string(previous));
    // Nothing is added to record.rates in this case, and the empty table tells sample_times to use
    // the timestamps.
    if (nrates == 0 && samp != 0) cfg.fail(field + " samp", "must be 0 when nrates = 0");
    // Treated like nrates = 0: no segment is stored, while the endsamp still counts as the
    // declared number of samples.
    if (nrates == 1 && samp == 0) {
      cfg.warn(field + " samp", "0 with nrates = 1; times taken from the timestamps");
    } else if (nrates > 0) {
      if (samp <= 0) cfg.fail(field + " samp", in_quotes(f[0]) + " is not a sampling rate");
      if (!(samp >= 1e-3 && samp <= 1e9))
        cfg.warn(field + " samp", in_quotes(f[0]) + " Hz is not a plausible sampling rate; kept");
      // A repeated line or a rate written twice in a row is one segment.
      if (repeated && samp == record.rates.back().rate) {
        cfg.warn(field, "repeats the line before; merged");
      } else if (repeated) {
        cfg.warn(field, "ends at the same sample as the line before, so holds no samples; ignored");
      } else if (!record.rates.empty() && samp == record.rates.back().rate) {
        // Extends the segment instead of adding one: "1000,500" followed by "1000,900" leaves a
        // single 1000 Hz segment ending at 900.
        cfg.warn(field, "the same rate as the line before; merged");
        record.rates.back().endsamp = static_cast<std::uint32_t>(endsamp);
      } else {
        record.rates.push_back({samp, static_cast<std::uint32_t>(endsamp)});
      }
    }
    previous = endsamp;
  }
  // Later compared with the number of samples the data really holds.
  layout.declared = previous;
}

// Start and trigger, the data type, timemult and the 2013 time codes.
void read_times_and_type(cfg_parser &cfg, comtrade_record &record, data_layout &layout) {
  std::string start_problem, trigger_problem;
  record.start = cfg.date_time(cfg.take("start date,time"), "start", start_problem);
  // Kept because the warning about the start date is given only after the trigger line, when the
  // parser has moved on.
  const std::size_t start_line = cfg.line_number();
  record.trigger = cfg.date_time(cfg.take("trigger date,time"), "trigger", trigger_problem);
  // A date that cannot be read takes the other's: the trigger is then still
  // placed by the two times of day.
  if (!start_problem.empty())
    cfg.warn_at(start_line, "start date",
                start_problem + (trigger_problem.empty() ? "; taken as the trigger date"
                                                         : "; taken as 01/01/1970"));
  if (!trigger_problem.empty())
    cfg.warn("trigger date", trigger_problem + (start_problem.empty() ? "; taken as the start date"
                                                                      : "; taken as 01/01/1970"));
  // `to` is the time whose date was unreadable and `from` the other one. The copy below happens
  // only if exactly one date failed; with two failures both stay at 01/01/1970.
  comtrade_time &to = start_problem.empty() ? record.trigger : record.start;
  const comtrade_time &from = start_problem.empty() ? record.start : record.trigger;
  if (start_problem.empty() != trigger_problem.empty())
    to.year = from.year, to.month = from.month, to.day = from.day;
  // The start time alone decides; the number of decimals in the trigger time has no influence.
  layout.nanoseconds = record.start.fraction_digits == 9;

  const auto &ft = cfg.take("file type");
  if (ft.size() != 1) cfg.fail("file type", "expected one field");
  record.type = parse_data_type(cfg, ft[0]);
  // Only a warning: the type is read the same way whatever the revision says.
  if (record.revision != 2013 &&
      (record.type == data_type::binary32 || record.type == data_type::float32))
    cfg.warn("file type", std::string(data_type_name(record.type)) + " first appeared in 2013");

  // Stands when the line is absent. A 1991 file may end after the file type without a warning;
  // later revisions get one.
  record.timemult = 1;
  if (cfg.more()) {
    const auto &tm = cfg.take("timemult");
    if (tm.size() != 1) cfg.fail("timemult", "expected one field");
    record.timemult = cfg.number(tm[0], "timemult");
    if (record.timemult <= 0) cfg.fail("timemult", in_quotes(tm[0]) + " is not positive");
    if (record.timemult > 1e9)
      cfg.warn("timemult", in_quotes(tm[0]) + " microseconds a count is not plausible; kept");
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

// Takes the .cfg from top to bottom. The calls share one parser, and each consumes its lines, so
// their order is the order of lines in the format and cannot be changed. What the data reader
// needs besides the record goes into `layout`.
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

  // Waits until here because the file type comes after the channel lines.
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
  // One entry for each sample, as the raw count from the file or no_timestamp.
  std::vector<std::uint64_t> timestamps;
  std::size_t missing_values = 0;
  // ASCII timestamps left blank or written negative; kept as no_timestamp.
  std::size_t blank_stamps = 0, negative_stamps = 0;
  bool from_zero = false;  // the first sample is numbered 0
};

[[noreturn]] void data_fail(const std::string &name, const std::string &where,
                            const std::string &message) {
  throw comtrade_error(name + ":" + where + ": " + message);
}

// Decides how many samples the data holds against the declared count:
// exactly as declared, or one more (a recorder that counts from 0), with
// trailing padding or a broken tail of less than a sample ignored.
std::size_t count_samples(const std::string &name, std::uint64_t declared, std::uint64_t held,
                          bool extra_is_a_sample, bool from_zero,
                          std::vector<std::string> &warnings) {
  if (held == declared) return static_cast<std::size_t>(held);
  // One sample more than declared is tolerated if the caller vouches for it. With 1000 declared,
  // 1001 passes with a warning, while 999 and 1002 are refused.
  if (held == declared + 1 && extra_is_a_sample) {
    warnings.push_back(name + ": holds " + std::to_string(held) +
                       " samples, one more than endsamp " + std::to_string(declared) +
                       (from_zero ? " (numbered from 0)" : "") + "; the last is kept");
    return static_cast<std::size_t>(held);
  }
  throw comtrade_error(name + ": holds " + std::to_string(held) +
                       " samples, but the rate table declares " + std::to_string(declared));
}

// Reads the text form of the data, one sample a line, and appends to the channels and to
// raw.timestamps in step. The sample count is checked against the rate table at the end, because
// only the finished loop knows it.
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
  // Sample number and timestamp, then one field for each channel.
  const std::size_t expected = 2 + n_analog + n_status;
  // A line holds at least the sample number, the commas and a digit per
  // status channel: no more samples are reserved than the bytes can hold.
  const std::size_t line_count =
      static_cast<std::size_t>(std::count(dat.begin(), dat.end(), '\n')) + 1;
  // The smallest of three bounds, so neither a huge declared count nor a file of bare line feeds
  // reserves much. A line has expected - 1 commas, a digit for the number and one for each status
  // channel: with 2 analogue and 3 status channels that is 6 + 1 + 3 = 10 bytes, which is 7 + 3.
  // One more than declared leaves room for the tolerated extra sample.
  const std::size_t reserve = std::min<std::size_t>(
      {line_count, layout.declared + 1, dat.size() / (expected + n_status) + 1});
  for (auto &ch : record.analog) ch.values.reserve(reserve);
  for (auto &ch : record.status) ch.values.reserve(reserve);
  raw.timestamps.reserve(reserve);

  // Revision 1991 marks a missing value 999999; its exporters also write the
  // 1999 marker 99999, which no 1991 range reaches either.
  const bool marks_1991 = record.revision == 1991;
  // Decides whether negative timestamps are tolerated. If the timestamps are asked to be the time
  // base after all, times_from_stamps refuses the missing ones.
  const bool rated = !record.rates.empty();
  std::vector<std::string_view> fields;
  bool trailing_comma = false;
  std::size_t line_no = 0;
  while (!dat.empty()) {
    const std::size_t nl = dat.find('\n');
    const std::string_view line = dat.substr(0, nl);
    dat.remove_prefix(nl == std::string_view::npos ? dat.size() : nl + 1);
    // Counted before blank lines are skipped, so messages give the line as an editor shows it.
    ++line_no;
    if (trim(line).empty()) continue;
    const std::string where = std::to_string(line_no);
    // Only the expected fields are cut out; a line of more is refused by
    // counting its commas, so its length costs no memory.
    fields.clear();
    std::string_view rest = line;
    bool more = true;
    // Ends with `more` still true when a comma follows the last expected field; the test below
    // then looks at what comes after it.
    while (more && fields.size() < expected) {
      const std::size_t comma = rest.find(',');
      fields.push_back(trim(rest.substr(0, comma)));
      more = comma != std::string_view::npos;
      if (more) rest.remove_prefix(comma + 1);
    }
    // With 4 fields expected, "1,0,5,1," only has an empty end and is accepted, whereas
    // "1,0,5,1,7" is refused as having 5.
    if (more) {
      if (rest.find_first_not_of(", \t\r") != std::string_view::npos)
        data_fail(
            name, where,
            std::to_string(expected + 1 +
                           static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ','))) +
                " fields, expected " + std::to_string(expected));
      trailing_comma = true;
    }
    if (fields.size() != expected)
      data_fail(name, where,
                std::to_string(fields.size()) + " fields, expected " + std::to_string(expected));
    unsigned long long value = 0;
    if (!parse_unsigned(fields[0], value))
      data_fail(name, where, "sample number: " + in_quotes(fields[0]) + " is not a whole number");
    // The timestamps are still empty only on the first sample, as each accepted line adds one
    // entry. The number is used only for this test, so gaps in the numbering raise no error.
    if (raw.timestamps.empty()) raw.from_zero = value == 0;
    double signed_stamp = 0;
    if (fields[1].empty()) {
      raw.timestamps.push_back(no_timestamp);
      ++raw.blank_stamps;
    } else if (parse_unsigned(fields[1], value) && value <= all_ones) {
      // 4294967295 written as text means missing, just as four 0xFF bytes do in binary data.
      raw.timestamps.push_back(value == all_ones ? no_timestamp : value);
    } else if (rated && parse_double(fields[1], signed_stamp) && signed_stamp < 0) {
      // With a rate table the times do not depend on the timestamps.
      raw.timestamps.push_back(no_timestamp);
      ++raw.negative_stamps;
    } else {
      data_fail(name, where,
                "timestamp: " + in_quotes(fields[1]) + " is not a 32-bit whole number");
    }
    for (std::size_t k = 0; k < n_analog; ++k) {
      const std::string_view text = fields[2 + k];
      // Stays NaN for a missing value; otherwise parse_double puts the number in.
      double x = std::numeric_limits<double>::quiet_NaN();
      // The markers are compared as text before scaling, so "99999.0" is an ordinary number.
      if (text.empty() || text == "99999" || (marks_1991 && text == "999999")) {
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
  // Called for its check and its warning; the vectors already hold the samples, so the result is
  // not needed. A line is a whole sample, so an extra one qualifies without looking at its number.
  count_samples(name, layout.declared, raw.samples, true, raw.from_zero, record.warnings);
}

std::uint32_t load_u32(const unsigned char *p) {
  // Puts the least significant byte first whatever the host's byte order: 01 02 00 00 gives 513.
  // Reading byte by byte also needs no alignment.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// DOS end-of-file marks (0x1A) or sector fill (0x00) after the data. A
// sample of zeros cannot be real: sample numbers start at 1.
bool is_padding(std::string_view bytes) {
  // True for an empty view as well, so data that ends exactly at the last sample counts as padded
  // by nothing.
  const auto all = [bytes](char value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](char c) { return c == value; });
  };
  return all('\x1a') || all('\0');
}

// Reads samples of a fixed size. The number of samples is settled first, from the byte count, the
// rate table and what follows the declared samples; only then are the channels sized and decoded.
void read_binary(std::string_view dat, const data_layout &layout, comtrade_record &record,
                 raw_data &raw) {
  const std::string &name = layout.name;
  const std::size_t n_analog = record.analog.size(), n_status = record.status.size();
  const std::size_t width = record.type == data_type::binary ? 2 : 4;
  // Status channels are packed 16 to a word and the last word may be partly used: 16 channels need
  // 1 word, 17 need 2.
  const std::size_t words = (n_status + 15) / 16;
  // The 8 bytes are the sample number and the timestamp, 4 each. Two 16-bit analogue channels and
  // 17 status channels give 8 + 4 + 4 = 16 bytes.
  const std::uint64_t size = 8 + width * n_analog + 2 * words;
  const std::uint64_t declared = layout.declared;
  // Whole samples only; the division drops a partial one.
  const std::uint64_t held = dat.size() / size;

  std::size_t samples = 0;
  if (held < declared) {
    throw comtrade_error(name + ": truncated: " + std::to_string(held) + " whole " +
                         std::to_string(size) + "-byte samples and " +
                         std::to_string(dat.size() % size) +
                         " bytes, but the rate table declares " + std::to_string(declared));
  }
  // The data holds at least the declared samples here, so the offset lies within it.
  const std::string_view tail = dat.substr(static_cast<std::size_t>(declared * size));
  std::string_view ignored = tail;
  // A remainder shorter than a sample, or made only of padding, leaves the declared count
  // standing. Padding is tested whatever its length, as sector fill can be longer than a sample.
  if (tail.size() < size || is_padding(tail)) {
    samples = static_cast<std::size_t>(declared);
  } else {
    // One whole sample more is kept when it carries the next sample number;
    // the rate table then missed it. Anything else is a table that does not
    // match the data.
    // Numbered from 0, the extra sample carries the number endsamp.
    const std::uint32_t number = load_u32(reinterpret_cast<const unsigned char *>(tail.data()));
    raw.from_zero = load_u32(reinterpret_cast<const unsigned char *>(dat.data())) == 0;
    // With 1000 declared, the extra sample carries 1001 when numbering starts at 1, and 1000 when
    // it starts at 0.
    const bool numbered_next = number == declared + 1 || (raw.from_zero && number == declared);
    ignored = tail.substr(static_cast<std::size_t>(size));
    // If further whole samples follow the extra one, `held` exceeds declared + 1 and count_samples
    // refuses the data.
    const std::uint64_t whole = ignored.size() < size ? declared + 1 : held;
    samples = count_samples(name, declared, whole, numbered_next, raw.from_zero, record.warnings);
  }
  if (!ignored.empty())
    record.warnings.push_back(name + ": " + std::to_string(ignored.size()) +
                              (is_padding(ignored)
                                   ? " bytes of padding after the last sample ignored"
                                   : " trailing bytes, less than a sample, ignored"));

  // Sized once, after the count is final, so the loop below can write by index.
  for (auto &ch : record.analog) ch.values.resize(samples);
  for (auto &ch : record.status) ch.values.resize(samples);
  raw.timestamps.resize(samples);
  raw.samples = samples;
  const auto *bytes = reinterpret_cast<const unsigned char *>(dat.data());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Revision 1991 marks a missing value 0xFFFF; 0x8000, the 1999 marker that
  // its exporters also write, lies outside the 1991 range.
  const bool marks_1991 = record.revision == 1991;
  for (std::size_t i = 0; i < samples; ++i) {
    const unsigned char *p = bytes + i * size;  // samples * size <= dat.size()
    // The sample number in the first 4 bytes is skipped; the order of the samples in the file is
    // what counts.
    const std::uint32_t stamp = load_u32(p + 4);
    raw.timestamps[i] = stamp == all_ones ? no_timestamp : stamp;
    p += 8;
    for (std::size_t k = 0; k < n_analog; ++k, p += width) {
      double x;
      if (record.type == data_type::binary) {
        // Joined as unsigned and then read as signed: the bytes FF FF give 65535 and so -1, which
        // is the missing marker in revision 1991 and a plain value later.
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
        x = v == -32768 || (marks_1991 && v == -1) ? nan : v;
      } else if (record.type == data_type::binary32) {
        const auto v = static_cast<std::int32_t>(load_u32(p));
        // The most negative 32-bit value marks a missing value in this type.
        x = v == std::numeric_limits<std::int32_t>::min() ? nan : v;
      } else {
        const std::uint32_t bits = load_u32(p);
        float v;
        // Copies the bits, as a pointer cast would break the aliasing rules. A NaN in the file
        // stays NaN and is counted as missing below.
        std::memcpy(&v, &bits, sizeof v);
        x = v;
      }
      if (std::isnan(x)) ++raw.missing_values;
      record.analog[k].values[i] = x;
    }
    for (std::size_t k = 0; k < n_status; ++k) {
      // Channel k has bit k % 16 of word k / 16: the channel at index 17 is bit 1 of the second
      // word, in bytes 2 and 3. `p` has moved past the analogue values by now.
      const auto word = static_cast<unsigned>(p[2 * (k / 16)] | p[2 * (k / 16) + 1] << 8);
      record.status[k].values[i] = static_cast<std::uint8_t>(word >> (k % 16) & 1u);
    }
  }
}

std::string missing_stamps_warning(const raw_data &raw, std::size_t missing) {
  const std::size_t n = raw.samples;
  // Blank and negative timestamps were counted while reading, so the rest of the missing ones were
  // written as all ones.
  const std::size_t ones = missing - raw.blank_stamps - raw.negative_stamps;
  std::string text;
  // Joins the parts with commas: of 10 samples with 7 all ones and 3 blank, both counts are named.
  // The caller comes here only when some timestamps are missing, so at least one part is added.
  const auto add = [&text](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
  if (ones == n) add("data timestamps are missing (all ones)");
  if (raw.blank_stamps == n) add("data timestamps are blank (left out, as a rate table allows)");
  if (ones > 0 && ones < n) add(std::to_string(ones) + " data timestamps are missing");
  if (raw.blank_stamps > 0 && raw.blank_stamps < n)
    add(std::to_string(raw.blank_stamps) + " data timestamps are blank (left out)");
  if (raw.negative_stamps > 0)
    add(std::to_string(raw.negative_stamps) + " data timestamps are negative");
  return text + "; times follow the sampling rate";
}

// Seconds from the timestamps, each a count of timemult microseconds (or
// nanoseconds).
void times_from_stamps(const data_layout &layout, const raw_data &raw, comtrade_record &record,
                       const char *why) {
  const std::string &name = layout.name;
  // With timemult 1 and microseconds, a timestamp of 250 becomes 0.00025 s. The first timestamp is
  // not subtracted, so times need not start at 0.
  const double unit = (layout.nanoseconds ? 1e-9 : 1e-6) * record.timemult;
  for (std::size_t i = 0; i < raw.samples; ++i) {
    // Nothing else can supply the time in this mode, so a single missing timestamp ends the
    // reading; `why` tells the user which case it is.
    if (raw.timestamps[i] == no_timestamp)
      throw comtrade_error(name + ": sample " + std::to_string(i + 1) +
                           ": timestamp missing, and " + why);
    record.times[i] = static_cast<double>(raw.timestamps[i]) * unit;
  }
  for (std::size_t i = 1; i < raw.samples; ++i) {
    // Only the first step back is reported, and the times stay as written. They are therefore not
    // guaranteed to rise.
    if (raw.timestamps[i] < raw.timestamps[i - 1]) {
      record.warnings.push_back(name + ": timestamps go backwards at sample " +
                                std::to_string(i + 1));
      break;
    }
  }
}

// With several rates, the times the table gives against the samples' own
// timestamps: a gap between segments shows only in the timestamps.
void check_rates_against_stamps(const data_layout &layout, const raw_data &raw,
                                comtrade_record &record) {
  // Needs record.times to be filled from the rate table and no timestamp to be missing;
  // sample_times makes sure of both.
  const std::size_t n = raw.samples;
  const double unit = (layout.nanoseconds ? 1e-9 : 1e-6) * record.timemult;
  std::size_t segment = 0;
  for (std::size_t i = 1; i < n; ++i) {
    while (segment + 1 < record.rates.size() && i >= record.rates[segment].endsamp) ++segment;
    // Both sides are measured from the first sample, so a recorder whose timestamps start above 0
    // causes no false alarm.
    const double stamped = static_cast<double>(raw.timestamps[i]) * unit -
                           static_cast<double>(raw.timestamps[0]) * unit;
    const double off = record.times[i] - record.times[0] - stamped;
    // One period of the segment that holds the sample is allowed, for rounding in the timestamps.
    // At 1000 Hz that is 1 ms, so 1.5 ms gives the warning.
    if (std::fabs(off) > 1.0 / record.rates[segment].rate) {
      record.warnings.push_back(
          layout.name + ": sample " + std::to_string(i + 1) + ": the rate table puts it " +
          fmt::format("{:.6g}", off * 1e3) +
          " ms from where its timestamp does, more than a sample; times follow the rate table "
          "(the timestamps can be the time base instead)");
      // One warning is enough: after a gap, the samples behind it are usually off as well.
      return;
    }
  }
}

// Sample times in seconds: from the rate table when there is one, the gap
// before each sample being one period of the segment that holds it;
// otherwise, or when asked, from the timestamps.
void sample_times(const data_layout &layout, const raw_data &raw, time_base base_of_times,
                  comtrade_record &record) {
  const std::size_t n = raw.samples;
  std::size_t missing = 0;
  for (std::uint64_t t : raw.timestamps) missing += t == no_timestamp;

  // Sized before times_from_stamps is called, as that writes by index.
  record.times.resize(n);
  if (record.rates.empty()) {
    times_from_stamps(layout, raw, record, "with nrates = 0 nothing else gives its time");
    return;
  }
  // The tolerated extra sample joins the last segment; without this the loop below would stop
  // before it and leave its time at 0. It comes before the timestamp branch so that the rate table
  // matches the samples there too.
  if (n == static_cast<std::size_t>(layout.declared) + 1) record.rates.back().endsamp += 1;
  if (base_of_times == time_base::timestamps) {
    times_from_stamps(layout, raw, record, "the timestamps were asked to be the time base");
    return;
  }
  if (missing > 0)
    record.warnings.push_back(layout.name + ": " + missing_stamps_warning(raw, missing));
  std::size_t i = 0;
  double base = 0;
  std::size_t first = 0;  // index of the segment's first sample
  // With 1000 Hz up to sample 3 and 500 Hz up to sample 5, the times are 0, 1 and 2 ms, then 2 + 2
  // = 4 ms and 6 ms: the first gap of a segment already has its own period. Multiplying within the
  // segment, rather than adding up periods, keeps rounding errors from growing.
  for (std::size_t s = 0; s < record.rates.size(); ++s) {
    const double period = 1.0 / record.rates[s].rate;
    const std::size_t end = std::min<std::size_t>(record.rates[s].endsamp, n);
    for (; i < end; ++i)
      record.times[i] = s == 0 ? static_cast<double>(i) * period
                               : base + static_cast<double>(i - first + 1) * period;
    // The last time of this segment is what the next one counts from.
    if (i > 0) base = record.times[i - 1];
    first = i;
  }
  // Comes last because it compares the times just computed. A single rate is not compared with its
  // timestamps.
  if (record.rates.size() > 1 && missing == 0) check_rates_against_stamps(layout, raw, record);
}

// a*x + b, then the ratio when other units are asked for (checked positive
// while reading the .cfg).
void scale_values(value_units units, const std::string &name, comtrade_record &record) {
  record.units = units;
  std::size_t overflowed = 0;
  for (analog_channel &ch : record.analog) {
    // The same condition as in parse_analog_line, which has refused ratios that are not positive.
    // A new unit or flag has to be added in both places.
    const bool convert = (units == value_units::primary && ch.ps == 'S') ||
                         (units == value_units::secondary && ch.ps == 'P');
    // A value recorded as secondary with a ratio of 2000 to 1 is multiplied by 2000 when primary
    // values are wanted, and divided by 2000 the other way round.
    const double factor = !convert                        ? 1
                          : units == value_units::primary ? ch.primary / ch.secondary
                                                          : ch.secondary / ch.primary;
    for (double &v : ch.values) {
      // Missing values are NaN and stay NaN through the arithmetic, so they need no test here.
      v = ch.a * v + ch.b;
      if (convert) v = v * factor;
      // Infinities become missing values, counted apart from the ones the file marked as missing.
      // This also catches an infinity that stood in FLOAT32 data.
      if (std::isinf(v)) {
        v = std::numeric_limits<double>::quiet_NaN();
        ++overflowed;
      }
    }
  }
  if (overflowed > 0)
    record.warnings.push_back(name + ": " + std::to_string(overflowed) +
                              " analog values scale beyond the range of a double; kept as NaN");
}

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw comtrade_error(path.string() + ": cannot open");
  // Read at its size in one piece: the file's bytes are held once.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 when it fails, which must not reach the conversion to a size.
  if (size < 0 || !in) throw comtrade_error(path.string() + ": cannot read");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), size);
  // Fewer bytes than the size found above means that the file shrank or could not be read to its
  // end.
  if (in.gcount() != size) throw comtrade_error(path.string() + ": cannot read");
  return bytes;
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
  // The likely name is tried first, so the directory is searched only when it does not exist.
  if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  // A bare file name has no parent path; the current directory is meant then.
  const std::filesystem::path dir = cfg.parent_path().empty() ? "." : cfg.parent_path();
  // Both names are compared in upper case, so "Rec.cfg" also finds "REC.Dat". With several matches
  // the directory's own order decides.
  const std::string wanted = upper(cfg.stem().string() + "." + ext);
  for (const auto &entry : std::filesystem::directory_iterator(dir, error))
    if (upper(entry.path().filename().string()) == wanted && entry.is_regular_file(error))
      return entry.path();
  // An empty path means not found. An unreadable directory ends here too, as its error is taken up
  // by the error code.
  return {};
}

// The lines of `text` that hold bytes beyond ASCII, up to about 64 KiB:
// enough to tell the code pages apart without decoding a large file three
// times.
std::string non_ascii_lines(std::string_view text) {
  std::string sample;
  for (std::size_t at = 0; at < text.size() && sample.size() < 65536;) {
    // On the last line find gives npos, and the minimum turns that into the end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    // UTF-8 and the code pages tried agree on lines of pure ASCII, which say nothing about the
    // encoding and are left out.
    if (std::any_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; }))
      sample.append(line.substr(0, 65536 - sample.size())).push_back('\n');
    at = end + 1;
  }
  return sample;
}

// `text` as UTF-8, from the encoding the options name or, with "auto", the
// one that fits: UTF-8 itself, else whichever of CP1251, GBK and CP1252
// decodes cleanly and scores best as text (the first of them on a tie).
// CP1252 with U+FFFD for the bytes it leaves undefined when none does.
std::string readable_text(std::string_view text, const std::string &name,
                          const read_options &options, std::vector<std::string> &warnings) {
  // The byte order mark would otherwise become part of the first field.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  std::size_t replaced = 0;
  // Reads `replaced` by reference, so it has to be called after the conversion that sets it.
  const auto note_replaced = [&](const std::string &encoding) {
    if (replaced > 0)
      warnings.push_back(name + ": " + std::to_string(replaced) + " bytes that " + encoding +
                         " does not define read as U+FFFD");
  };
  // A named encoding is applied as told, without testing whether the text is valid UTF-8.
  if (options.encoding != "auto") {
    std::string out = to_utf8(text, options.encoding, name, replaced);
    note_replaced(options.encoding);
    return out;
  }
  const std::size_t bad = first_invalid_utf8(text);
  // Valid UTF-8, plain ASCII included, is returned without a warning and without trying a code
  // page.
  if (bad == std::string::npos) return std::string(text);
  // The line of the first invalid byte, so that the warning leads to the text in doubt.
  const auto line =
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n') + 1;
  const std::string sample = non_ascii_lines(text);
  std::string chosen;
  long best = 0;
  for (const char *candidate : {"CP1251", "GBK", "CP1252"}) {
    const std::string decoded = to_utf8(sample, candidate, name, replaced, true);
    // An empty result counts as a code page that does not decode the sample cleanly, and is passed
    // over.
    if (decoded.empty()) continue;
    const long score = text_score(sample, decoded, candidate);
    // Only a higher score replaces the choice, so the order of the list settles a tie.
    if (chosen.empty() || score > best) chosen = candidate, best = score;
  }
  warnings.push_back(name + ":" + std::to_string(line) + ": text is not UTF-8; read as " +
                     (chosen.empty() ? std::string("CP1252") : chosen) +
                     (chosen.empty() ? " (no code page decodes it cleanly)"
                                     : " (of CP1251, GBK and CP1252 it reads best as text)"));
  if (chosen.empty()) chosen = "CP1252";
  // The candidates were tried on the sample; the full text is converted once, with the one chosen.
  std::string out = to_utf8(text, chosen, name, replaced);
  note_replaced(chosen);
  return out;
}

}  // namespace

// Joins the two halves of a record: the .cfg is parsed first because it gives the channels, the
// type and the declared count that the data is read by. Then come the times, which need the number
// of samples found, and the scaling. Warnings collect in the record in the order they arise.
comtrade_record parse_comtrade(std::string_view cfg_text, std::string_view dat_bytes,
                               const std::string &cfg_name, const std::string &dat_name,
                               const read_options &options) {
  comtrade_record record;
  std::string text = readable_text(cfg_text, cfg_name, options, record.warnings);
  // Padding goes before the parsing, where it would count as an extra line or spoil the last
  // field.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '\x1a') --end;
  if (end != text.size()) {
    record.warnings.push_back(cfg_name + ": 0x1A padding at the end ignored");
    text.resize(end);
  }
  data_layout layout;
  layout.name = cfg_name;
  parse_cfg(text, options.units, record, layout);

  // From here on messages concern the data, so the shared layout takes its name.
  layout.name = dat_name;
  raw_data raw;
  if (record.type == data_type::ascii) {
    read_ascii(dat_bytes, layout, record, raw);
  } else {
    read_binary(dat_bytes, layout, record, raw);
  }
  // Reported as one total, whatever the number of channels; reading and scaling both keep such
  // values as NaN.
  if (raw.missing_values > 0)
    record.warnings.push_back(dat_name + ": " + std::to_string(raw.missing_values) +
                              " analog values missing; kept as NaN");
  sample_times(layout, raw, options.times, record);
  scale_values(options.units, dat_name, record);
  return record;
}

namespace {

struct cff_section {
  std::string kind;  // CFG, INF, HDR, DAT
  // A view into the file's bytes, which must outlive the section.
  std::string_view text;
};

// "--- file type: DAT BINARY: 1234 ---" as kind "DAT" and the rest
// ("BINARY: 1234"); false for any other line.
bool section_header(std::string_view line, std::string &kind, std::string &rest) {
  line = trim(line);
  // Six characters at least, so that the leading and trailing dashes cannot overlap and the length
  // of the inner part does not go below zero.
  if (line.size() < 6 || line.substr(0, 3) != "---" || line.substr(line.size() - 3) != "---")
    return false;
  // All of it is put in upper case, so `kind` and `rest` can be compared with upper-case words by
  // the callers.
  const std::string inner = upper(trim(line.substr(3, line.size() - 6)));
  const std::string prefix = "FILE TYPE:";
  if (inner.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string what(trim(std::string_view(inner).substr(prefix.size())));
  kind = what.substr(0, 3);
  if (kind != "CFG" && kind != "INF" && kind != "HDR" && kind != "DAT") return false;
  rest = std::string(trim(std::string_view(what).substr(3)));
  return true;
}

// Where the next section header starts at or after `from`, or the end.
std::size_t next_header(std::string_view bytes, std::size_t from) {
  std::string kind, rest;
  // Goes from line to line, and `from` is taken as the beginning of one. After counted binary data
  // the first piece may be just the line end left behind it, which is no header and is passed
  // over.
  for (std::size_t at = from; at < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    if (section_header(bytes.substr(at, end - at), kind, rest)) return at;
    at = end + 1;
  }
  return bytes.size();
}

}  // namespace

// Cuts a single-file record into its sections and passes the CFG and DAT texts to parse_comtrade,
// so both forms share one parser. The sections are views into `bytes`, not copies. Only the first
// section of a kind is used.
comtrade_record parse_cff(std::string_view bytes, const std::string &name,
                          const read_options &options) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.remove_prefix(3);
  std::vector<std::string> warnings;
  std::vector<cff_section> sections;
  std::size_t at = next_header(bytes, 0);
  // Blank lines ahead of the first section are dropped without a warning.
  if (at != 0 && !trim(bytes.substr(0, at)).empty())
    warnings.push_back(name + ": text before the first section ignored");
  // `at` stands at a section header in each round, or at the end of the bytes, which closes the
  // loop.
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    std::string kind, rest;
    section_header(bytes.substr(at, end - at), kind, rest);
    // The section begins after the header's line feed; if the file ends with the header line, the
    // body is empty.
    const std::size_t body = std::min(end + 1, bytes.size());
    std::size_t stop = 0;
    const std::size_t colon = rest.find(':');
    if (kind == "DAT" && colon != std::string::npos) {
      // Binary data says its length: it may hold bytes that look like a header.
      unsigned long long length = 0;
      if (!parse_unsigned(trim(std::string_view(rest).substr(colon + 1)), length))
        throw comtrade_error(name + ": DAT section: '" + rest + "' does not give a byte count");
      if (length > bytes.size() - body) {
        warnings.push_back(name + ": DAT section declares " + std::to_string(length) + " bytes, " +
                           std::to_string(bytes.size() - body) + " follow");
        // Cut to the bytes present, with a warning. read_binary then decides whether these still
        // hold the declared samples.
        length = bytes.size() - body;
      }
      stop = body + static_cast<std::size_t>(length);
      sections.push_back({kind, bytes.substr(body, stop - body)});
      // The search resumes behind the counted bytes, so a header-like pattern inside them does not
      // split the section.
      at = next_header(bytes, stop);
    } else {
      stop = next_header(bytes, body);
      std::string_view text = bytes.substr(body, stop - body);
      if (kind == "DAT" && rest != "ASCII") {
        // Without a count, the line end before the next header is not data.
        if (stop < bytes.size() && !text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (stop < bytes.size() && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        warnings.push_back(name + ": DAT section '" + rest +
                           "' gives no byte count; its data taken up to the line before the "
                           "next section");
      }
      sections.push_back({kind, text});
      at = stop;
    }
  }
  // The pointers it returns lead into `sections`, which therefore must not grow after this.
  const auto find = [&sections](const char *kind) -> const cff_section * {
    for (const cff_section &s : sections)
      if (s.kind == kind) return &s;
    return nullptr;
  };
  const cff_section *cfg = find("CFG"), *dat = find("DAT"), *hdr = find("HDR");
  if (!cfg) throw comtrade_error(name + ": no '--- file type: CFG ---' section");
  if (!dat) throw comtrade_error(name + ": no '--- file type: DAT ... ---' section");
  comtrade_record record =
      parse_comtrade(cfg->text, dat->text, name + " (CFG)", name + " (DAT)", options);
  // Trouble with the container was found before the parsing, so its warnings go first.
  record.warnings.insert(record.warnings.begin(), warnings.begin(), warnings.end());
  // The header text is optional, and its encoding is judged apart from that of the CFG section.
  if (hdr) record.header = readable_text(hdr->text, name + " (HDR)", options, record.warnings);
  return record;
}

namespace {

// The extension settles it, or else a section header on the first line, so a single-file record
// named .cfg is recognised too.
bool looks_like_cff(const std::filesystem::path &file, std::string_view bytes) {
  if (upper(file.extension().string()) == ".CFF") return true;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.remove_prefix(3);
  std::string kind, rest;
  return section_header(bytes.substr(0, bytes.find('\n')), kind, rest);
}

}  // namespace

// Entry point for files on disk. The given file is read whole and goes to parse_cff if it is a
// single-file record; otherwise the data file beside it is looked up and both go to
// parse_comtrade.
comtrade_record read_comtrade(const std::filesystem::path &cfg, const read_options &options) {
  const std::string cfg_text = read_file(cfg);
  if (looks_like_cff(cfg, cfg_text)) return parse_cff(cfg_text, cfg.string(), options);
  const std::filesystem::path dat = beside(cfg, "dat");
  if (dat.empty()) {
    // A single-file record of the same name instead.
    const std::filesystem::path cff = beside(cfg, "cff");
    if (!cff.empty()) return parse_cff(read_file(cff), cff.string(), options);
    throw comtrade_error(cfg.string() + ": no data file beside it (" + cfg.stem().string() +
                         ".dat)");
  }
  comtrade_record record =
      parse_comtrade(cfg_text, read_file(dat), cfg.string(), dat.string(), options);
  // A missing .hdr is no error and leaves the record's header text as it was.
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
  // Reached only for a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new type is left out.
  return "?";
}

}  // namespace varnel_host
