// A table of named float columns, one row per step: the phasor input of a
// run, whichever source it came from (a CSV file, a generated fault, a
// replayed record).
#ifndef VARNEL_HOST_PHASOR_TABLE_H
#define VARNEL_HOST_PHASOR_TABLE_H

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_host {

// A record's instantaneous samples behind a replay's phasors, for the report:
// a stretch from a little before the trigger, within a sample budget.
struct input_waveform {
  std::vector<double> times;      // seconds from the record's start
  std::vector<float> samples[6];  // v1 .. v3, i1 .. i3; pu, 1 pu the rated RMS value
  double window_seconds = 0;      // the DFT window, ending at each step's time
  double trigger = 0;             // seconds from the record's start
};

struct phasor_table {
  std::string source;  // where it came from, for messages
  std::vector<std::string> columns;
  std::vector<float> values;  // row-major: rows() x columns.size()
  // The step (from 1) the fault starts in, where the input knows it (a
  // generated fault, a record's trigger); 0: unknown.
  std::size_t inception_step = 0;
  bool inception_is_trigger = false;  // a record's trigger, not a known fault
  std::size_t clearing_step = 0;      // the first step after the fault was cleared; 0: none
  std::string clearing;               // what cleared it ("line breaker opens", ...)
  // The impedance of 1 pu, ohms on base_side ("primary", "secondary"); 0: unknown.
  double base_ohm = 0.0;
  std::string base_side;
  std::shared_ptr<const input_waveform> waveform;  // a replayed record's; null: none

  std::size_t rows() const { return columns.empty() ? 0 : values.size() / columns.size(); }
  // Column index, or -1 when there is no such column.
  int column(std::string_view name) const;
  float at(std::size_t row, int column) const { return values[row * columns.size() + column]; }
};

// The twelve phasor columns every input has, phases 1 to 3.
inline constexpr const char *phasor_columns[12] = {"v1_re", "v1_im", "v2_re", "v2_im",
                                                   "v3_re", "v3_im", "i1_re", "i1_im",
                                                   "i2_re", "i2_im", "i3_re", "i3_im"};

// Columns a CSV may have: far more than any run reads (the phasors, the bit
// and float inputs of each relay), few enough that a header's names cost
// little memory.
inline constexpr std::size_t max_csv_columns = 4096;

// Reads a CSV with a header of column names and one row of numbers per step.
// Blank lines and lines starting with '#' are skipped. Throws host_error
// naming file, line and column for a malformed file, or for a header of more
// than max_csv_columns names.
phasor_table read_csv_table(const std::filesystem::path &file);
// The same from a stream; source names it in messages.
phasor_table read_csv_table(std::istream &in, const std::string &source);

// A CSV read as read_csv_table reads it, a block of whole lines at a time,
// for a run that steps through the first rows while the rest is read.
class csv_block_reader {
 public:
  // Opens the file (or reads in) up to its header: throws what
  // read_csv_table throws for the lines up to there.
  explicit csv_block_reader(const std::filesystem::path &file);
  csv_block_reader(std::istream &in, const std::string &source);

  // The columns and source, no rows.
  const phasor_table &header() const { return header_; }
  // Lines read up to and including the header's.
  std::size_t header_lines() const { return header_lines_; }

  // What stopped a read: nothing (more follows), the file's end, a line of
  // more than max_csv_line characters, or a read error.
  enum class state { more, end, line_too_long, read_error };
  // The next whole lines into block, about bytes of them: the piece of a
  // line at the end of what was read starts the next block. Once the state
  // is not more, block stays empty and the state is returned again.
  state read(std::string &block, std::size_t bytes);
  // Parses the lines of a block into rows of header().columns appended to
  // values; false when a line fails (read_csv_table says which and why).
  // Safe on several threads.
  bool parse(std::string_view block, std::vector<float> &values) const;

 private:
  void read_header();

  std::unique_ptr<std::istream> file_;  // when opened here
  std::istream *in_;
  phasor_table header_;
  std::size_t header_lines_ = 0;
  std::string carried_;  // the piece of a line after the last block
  state state_ = state::more;
};

// Writes the table as CSV, floats shortest round trip.
void write_csv_table(std::ostream &out, const phasor_table &table);

// "cannot open FILE (RESOLVED PATH): REASON" for a file that did not open;
// error is the errno of the failure (0: no reason known).
std::string cannot_open(const std::filesystem::path &file, int error);
// "cannot write FILE: REASON".
std::string cannot_write(const std::filesystem::path &file, int error);

// Writes a file through a temporary file beside it, renamed over the target
// only once write returned: a failed run leaves no partial file.
void write_file_atomically(const std::filesystem::path &file,
                           const std::function<void(std::ostream &)> &write);

}  // namespace varnel_host

#endif
