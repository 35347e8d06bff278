// Disturbance records in the COMTRADE format (IEEE C37.111 / IEC 60255-24):
// the .cfg configuration and the .dat samples, revisions 1991, 1999 and 2013,
// data in ASCII, BINARY, BINARY32 and FLOAT32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_host {

// A record that cannot be read without guessing, or cannot be written.
// The message starts with "file:line: field:" where a line is known.
class comtrade_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class data_type { ascii, binary, binary32, float32 };

// What the analogue values of a record hold: a*x + b as recorded (in the
// units the channel's P/S flag names), or converted to primary or secondary
// units with the channel's ratio.
enum class value_units { recorded, primary, secondary };

// A calendar date and time of day, as the .cfg writes it.
struct comtrade_time {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int64_t nanosecond = 0;  // 0 to 999'999'999
  // Digits written after the decimal point: 6 (microseconds) or 9
  // (nanoseconds). With 9 the data timestamps count nanoseconds.
  int fraction_digits = 6;
};

struct analog_channel {
  int index = 0;  // An, from 1
  std::string id, phase, circuit, unit;
  double a = 1, b = 0;                // recorded value = a*x + b
  double skew = 0;                    // microseconds from the sample's time to this channel's
  double min = -32767, max = 32767;   // range of x
  double primary = 1, secondary = 1;  // ratio of the instrument transformer
  char ps = 'P';                      // 'P' or 'S': units of a*x + b
  // One value per sample, in the record's units; NaN where missing.
  std::vector<double> values;
};

struct status_channel {
  int index = 0;  // Dn, from 1
  std::string id, phase, circuit;
  int normal = 0;                    // the state that is not an event, 0 or 1
  std::vector<std::uint8_t> values;  // 0 or 1 per sample
};

// Samples up to and including `endsamp` (counted from 1 over the whole
// record) were taken at `rate` samples per second.
struct rate_segment {
  double rate = 0;
  std::uint32_t endsamp = 0;
};

struct comtrade_record {
  std::string station, device;
  int revision = 1999;  // 1991, 1999 or 2013
  std::vector<analog_channel> analog;
  std::vector<status_channel> status;
  double line_frequency = 50;  // Hz; 0 when the file leaves it empty
  // Empty when the record has no fixed rate (nrates = 0): the times then come
  // from the data timestamps.
  std::vector<rate_segment> rates;
  comtrade_time start, trigger;
  data_type type = data_type::binary;
  double timemult = 1;  // data timestamp unit in microseconds (nanoseconds with 9 digits)
  std::string time_code, local_code, tmq_code, leapsec;  // 2013 only, kept as text
  value_units units = value_units::primary;
  std::vector<double> times;  // seconds from the start time, one per sample
  std::string header;         // text of the .hdr beside the .cfg, if any
  std::vector<std::string> warnings;
};

// What the sample times of a record with a rate table follow.
enum class time_base { rates, timestamps };

struct read_options {
  value_units units = value_units::primary;
  // iconv name of the text's encoding, or "auto": UTF-8 when the text is
  // valid UTF-8, else the one of CP1251, GBK and CP1252 that reads as text.
  std::string encoding = "auto";
  time_base times = time_base::rates;
};

// Reads FILE.cfg and the .dat beside it (either case of extension), or a
// single-file record (.cff, 2013): its CFG, INF, HDR and DAT sections.
comtrade_record read_comtrade(const std::filesystem::path &cfg, const read_options &options = {});

// The same from memory; the names only appear in messages.
comtrade_record parse_comtrade(std::string_view cfg_text, std::string_view dat_bytes,
                               const std::string &cfg_name, const std::string &dat_name,
                               const read_options &options = {});

// A single-file record from memory; `name` only appears in messages, with
// the section: "x.cff (CFG):3: ...".
comtrade_record parse_cff(std::string_view bytes, const std::string &name,
                          const read_options &options = {});

// Writes FILE.cfg and FILE.dat (revision 1999 or 2013; BINARY32 and FLOAT32
// need 2013). Values are converted back to recorded units and to x with each
// channel's a and b; a value that does not fit the data type is an error.
void write_comtrade(const comtrade_record &record, const std::filesystem::path &cfg,
                    data_type type);

// Sets a, b, min and max of every analogue channel so that its values fit
// `type` with the finest step (b = 0; symmetric range).
void fit_scaling(comtrade_record &record, data_type type);

// Name as the .cfg writes it: "ASCII", "BINARY", "BINARY32", "FLOAT32".
const char *data_type_name(data_type type);

// Seconds from `from` to `to`.
double seconds_between(const comtrade_time &from, const comtrade_time &to);

// A few lines per item: station, device, revision, data type, rates,
// duration, trigger time, channels with phase, unit and ratio, warnings.
std::string comtrade_summary(const comtrade_record &record);

}  // namespace varnel_host
