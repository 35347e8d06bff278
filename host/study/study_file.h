// What sweep and search files share: one relay, described as in a scenario,
// and the generator's [fault] table, whose swept keys may hold lists.
#ifndef VARNEL_HOST_STUDY_STUDY_FILE_H
#define VARNEL_HOST_STUDY_STUDY_FILE_H

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "host/fault/fault_toml.h"
#include "host/scenario.h"

namespace varnel_host {

struct study_file {
  std::string source;
  std::string text;
  std::filesystem::path base_dir;
  toml::table root;

  std::string where(const toml::node &node) const { return toml_where(source, node); }
  [[noreturn]] void fail(const toml::node &node, const std::string &message) const;
};

// Throws host_error for a missing file or a TOML syntax error.
study_file load_study_file(const std::filesystem::path &file);
study_file parse_study_file(std::string text, const std::string &source,
                            const std::filesystem::path &base_dir);

// Unknown keys of table, with the nearest known one.
void check_study_keys(const study_file &f, const toml::table &table,
                      const std::vector<std::string> &allowed, const std::string &what);

// The file's step_seconds (positive), as a scenario's: it gives the study's
// times in ms and the scheme's timers their steps.
std::optional<double> read_step_seconds(const study_file &f);

// The one [[relay]] of the file; its input comes from the study.
relay_definition read_study_relay(const study_file &f);

// The [fault] table (optional) read by the generator's reader, with the keys
// in swept removed first: the caller reads those as axes. type and location
// get placeholders when swept or absent.
fault_input read_fault_base(const study_file &f, const std::vector<std::string> &swept);

// An axis: a number, a list of numbers, or {from, to, step} (inclusive of
// to, within a millionth of a step). Values must be finite.
std::vector<double> read_axis(const study_file &f, const toml::node &node, const std::string &what);
std::vector<std::string> read_names(const study_file &f, const toml::node &node,
                                    const std::string &what);

// Source S scaled (zs1 and zs0 by the same factor) so that |zs1| is sir
// times the line's positive-sequence impedance.
void apply_sir(fault_system &system, double sir);
// The same for a system whose SIR, sir_of(system), is present.
void apply_sir(fault_system &system, double sir, double present);
double sir_of(const fault_system &system);

}  // namespace varnel_host

#endif
