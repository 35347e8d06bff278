/*
 * Registers the `fault` subcommand, which generates a line fault and writes it as a phasor CSV, a
 * COMTRADE record or both. Generator keys given as options are gathered in TOML tables, laid over
 * the keys of the file and read by the same reader, so both sources pass the same checks. Output
 * paths are checked before the input is read, and files are written together before anything goes
 * to standard output. The options struct is shared by the parser's callbacks and the action, which
 * must run after parsing has filled it.
 */
#include "host/fault/fault_command.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_toml.h"
#include "host/fault/fault_input.h"
#include "host/output_files.h"
#include "host/phasor_table.h"
#include "host/toml_text.h"
#include "host/comtrade/comtrade_output.h"
#include "host/fault/fault_record.h"
#include "host/utf8_path.h"

namespace varnel_host {
namespace {

// Command-line values, each standing for the file key of the same name.
struct fault_options {
  std::string file;
  std::string out;
  // The transformer's keys are held apart because they belong one level down, in the nested `ct`
  // table.
  toml::table keys, ct_keys;  // the options' keys, over the file's
  std::string comtrade, comtrade_type = "binary";
  fault_record_settings record;
};

// The generator's table: a file of its keys, or a scenario whose [input]
// is a fault; then the command line's keys over it.
toml::table fault_table(const fault_options &o) {
  toml::table table;
  if (!o.file.empty()) {
    std::ifstream in(o.file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The test is on `in`, not on `text`: inserting an empty file sets the fail bit of `text`
    // only, so an empty file is not refused here.
    if (!in) throw std::runtime_error("cannot read " + o.file);
    toml::table root = parse_toml(text.str(), o.file);
    // An `input` key is what marks the file as a scenario; without one the whole root is taken as
    // the generator's table.
    if (const toml::node *input = root.get("input")) {
      if (!input->is_table()) throw std::runtime_error(o.file + ": [input] must be a table");
      table = *input->as_table();
      // A missing `kind`, or one that is not a string, counts as "csv" and is refused, so a
      // scenario must say "fault" outright.
      if (table["kind"].value_or(std::string("csv")) != "fault") {
        throw std::runtime_error(o.file + ": the scenario's input is not kind = \"fault\"");
      }
    } else {
      table = std::move(root);
    }
  }
  // Replaces a key of the same name and adds a new one, so the command line wins and the file's
  // other keys stay.
  for (auto &&[key, v] : o.keys) table.insert_or_assign(key, v);
  // Merges key by key: with burden_r and ratio in the file's `ct`, --ct-ratio replaces only the
  // ratio. The table is created only when there is an option to put in it, and a `ct` of another
  // type gives a null pointer, hence the throw.
  if (!o.ct_keys.empty()) {
    if (!table.contains("ct")) table.insert("ct", toml::table{});
    toml::table *ct = table["ct"].as_table();
    if (ct == nullptr) throw std::runtime_error("fault input: 'ct' must be a table");
    for (auto &&[key, v] : o.ct_keys) ct->insert_or_assign(key, v);
  }
  return table;
}

// Each line starts with '#' to set it apart from the CSV rows. Locations are stored as fractions
// of the line and printed in percent, so 0.8 becomes 80 %.
std::string fault_header(const fault_input &f) {
  const auto z = [](complex_d c) { return fmt::format("{} + j{}", c.real(), c.imag()); };
  const fault_system &s = f.system;
  std::string text = fmt::format("# {} fault {} at {} % of the line, r_fault {}, r_earth {} pu\n",
                                 fault_type_name(f.fault.type),
                                 f.fault.reverse ? "behind the relay" : "ahead of the relay",
                                 f.fault.location * 100.0, f.fault.r_fault, f.fault.r_earth);
  text +=
      fmt::format("# line z1 {}, z0 {} per unit length, length {}\n", z(s.z1), z(s.z0), s.length);
  text += fmt::format("# source S zs1 {}, zs0 {}, es {}; source R zr1 {}, zr0 {}, er {}\n",
                      z(s.zs1), z(s.zs0), s.es, z(s.zr1), z(s.zr0), s.er);
  text += fmt::format("# load angle {} degrees; currents from {}\n", s.load_angle,
                      s.reference == current_reference::bus_to_line ? "the bus into the line"
                                                                    : "the line into the bus");
  const time_profile &t = f.profile;
  // Segment starts count from 0 within the fault and are printed from 1: start_step 10 reads "from
  // fault step 11". A segment without a fault is a dead interval.
  for (const fault_segment &seg : f.later) {
    if (seg.fault)
      text += fmt::format(
          "# from fault step {}: {} fault {} at {} % of the line, r_fault {}, r_earth {} pu\n",
          seg.start_step + 1, fault_type_name(seg.fault->type),
          seg.fault->reverse ? "behind the relay" : "ahead of the relay",
          seg.fault->location * 100.0, seg.fault->r_fault, seg.fault->r_earth);
    else
      text += fmt::format("# from fault step {}: no fault (the arc has gone out)\n",
                          seg.start_step + 1);
  }
  // The wording follows the fault that clearing_fault picks from the segments. A negative location
  // counts as behind the relay just as the reverse flag does; with no such fault the text is
  // "breaker open", whatever s.clearing says.
  const std::optional<fault_case> last = clearing_fault(fault_segments(f));
  const bool behind = last && (last->reverse || last->location < 0);
  const char *clearing = !behind                                  ? "breaker open"
                         : s.clearing == reverse_clearing::behind ? "cleared behind the relay"
                         : s.clearing == reverse_clearing::none   ? "line open at S, fault fed by S"
                                                                  : "source S disconnected";
  // Ranges are inclusive and count from 1. With 10, 20 and 5 steps they read 1 to 10, 11 to 30 and
  // 31 to 35.
  text += fmt::format("# steps 1 to {} before the fault, {} to {} fault, {} to {} {}\n",
                      t.prefault_steps, t.prefault_steps + 1, t.prefault_steps + t.fault_steps,
                      t.prefault_steps + t.fault_steps + 1,
                      t.prefault_steps + t.fault_steps + t.postfault_steps, clearing);
  return text;
}

void write_fault_csv(std::ostream &out, const fault_input &f) {
  // Generated before the header goes out, so a generator that throws leaves the stream untouched.
  const phasor_table table =
      fault_phasor_table(generate(f.system, fault_segments(f), f.profile), "the fault");
  out << fault_header(f);
  phasor_table numbered;
  numbered.columns = {"step"};
  numbered.columns.insert(numbered.columns.end(), table.columns.begin(), table.columns.end());
  // Values are appended row by row, the step number first, to match the column order set above; a
  // row must get exactly one value per column.
  for (std::size_t r = 0; r < table.rows(); ++r) {
    numbered.values.push_back(static_cast<float>(r + 1));
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      numbered.values.push_back(table.at(r, static_cast<int>(c)));
    }
  }
  write_csv_table(out, numbered);
}

void run_fault(const fault_options &o) {
  // Both "-" and a missing --out leave `out` empty, so no file is queued for either. The last line
  // of the function tells them apart through o.out: beside --comtrade, only an explicit "-" still
  // prints the CSV.
  const std::string out = o.out == "-" ? std::string() : o.out;
  // Takes the input file along with both outputs, and runs before any reading or generating.
  check_output_files(o.file.empty() ? std::vector<std::filesystem::path>{}
                                    : std::vector<std::filesystem::path>{utf8_path(o.file)},
                     {{"--out", utf8_path(out)}, {"--comtrade", utf8_path(o.comtrade), true}});
  // A table taken from a scenario still holds its `kind`, which is not a generator key, so the
  // name is passed along here.
  const fault_input f = read_fault_input(fault_table(o), {"kind"});
  // The queued writers capture `f`, `o` and `out` by reference, so they must run before this
  // function returns.
  std::vector<pending_output> outputs;
  if (!o.comtrade.empty()) {
    outputs.push_back({record_files(utf8_path(o.comtrade)), [&] {
                         write_record_atomically(fault_record(f, o.record), utf8_path(o.comtrade),
                                                 parse_data_type(o.comtrade_type));
                       }});
  }
  if (!out.empty()) {
    outputs.push_back({{utf8_path(out)}, [&] {
                         write_file_atomically(utf8_path(out), [&](std::ostream &stream) {
                           write_fault_csv(stream, f);
                         });
                       }});
  }
  // The messages below are reached only if this returns without throwing, so they never announce a
  // file that failed.
  write_all_or_none(outputs);
  if (!o.comtrade.empty()) std::cerr << "record written to " << o.comtrade << '\n';
  if (!out.empty()) std::cerr << "fault written to " << out << '\n';
  // The CSV goes to standard output unless a file takes it or the record
  // was asked for alone.
  if (out.empty() && (o.comtrade.empty() || o.out == "-")) write_fault_csv(std::cout, f);
}

// Splits on white space; an empty string gives an empty list.
std::vector<std::string> choice_list(std::string_view choices) {
  std::vector<std::string> out;
  std::istringstream words{std::string(choices)};
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// One option for every key of a table, named for it: "--load-angle" or
// "--load_angle"; a prefixed table's "--ct-burden-r". Its value goes into
// the options' table under the key's name, where the reader checks it as
// it checks a file's.
template <typename Target>
void add_key_options(CLI::App *sub, const std::vector<input_key<Target>> &keys,
                     const std::string &prefix, const std::shared_ptr<fault_options> &o,
                     toml::table fault_options::*into) {
  for (const input_key<Target> &k : keys) {
    // A copy of the name, since the callback below outlives this loop.
    const std::string key(k.name);
    std::string name = "--" + prefix + key;
    for (char &c : name) c = c == '_' ? '-' : c;
    // Adds the underscore spelling only where it differs: load_angle gives
    // "--load-angle,--load_angle", while a key without underscores gets one name. Naming the same
    // option twice would clash. A prefixed key such as burden_r gets only "--ct-burden-r".
    if (prefix.empty() && name != "--" + key) name += ",--" + key;
    std::string help(k.help);
    // Drops the prefix's trailing dash, so "ct-" is shown as [ct].
    if (!prefix.empty()) help += " ([" + prefix.substr(0, prefix.size() - 1) + "] key " + key + ")";
    // Captures by value, sharing ownership of the options, because it is called during parsing,
    // after this function has returned. The argument's type decides the TOML type stored, which is
    // why each case below takes its own C++ type.
    const auto set = [o, into, key](auto value) {
      ((*o).*into).insert_or_assign(key, std::move(value));
    };
    switch (k.type) {
      // expected(2) makes the parser insist on two numbers, which is what allows v[0] and v[1] to
      // be read unchecked.
      case key_type::complex:
        sub->add_option_function<std::vector<double>>(
               name,
               [set](const std::vector<double> &v) {
                 set(toml::array{v[0], v[1]});
               },
               help + ": RE IM")
            ->expected(2)
            ->type_name("FLOAT");
        break;
      case key_type::number:
        sub->add_option_function<double>(
            name, [set](double v) { set(v); }, help);
        break;
      // Parsed as an integer so that the table holds a TOML integer, not a float.
      case key_type::steps:
        sub->add_option_function<int64_t>(
            name, [set](int64_t v) { set(v); }, help);
        break;
      case key_type::flag:
        sub->add_option_function<bool>(
            name, [set](bool v) { set(v); }, help);
        break;
      case key_type::text:
        sub->add_option_function<std::string>(
               name, [set](const std::string &v) { set(v); }, help)
            ->check(CLI::IsMember(choice_list(k.choices), CLI::ignore_case));
        break;
      // A nested table has no single value to take from the command line; the keys of `ct` get
      // their options from a separate call with a prefix.
      case key_type::table:
        break;
    }
  }
}

}  // namespace

void add_fault_command(command_line &cl) {
  // Shared with the action and every key callback, all of which are used after this function
  // returns.
  auto o = std::make_shared<fault_options>();
  CLI::App *sub = add_command(
      cl, "fault",
      "write the phasor CSV of a line fault from the two-source generator; the keys are those "
      "of a scenario's [input] kind = \"fault\", from a file and/or as options",
      [o](command_line &) {
        run_fault(*o);
        return exit_ok;
      });
  sub->footer("File keys (also options: --load-angle or --load_angle), with their defaults:\n" +
              fault_keys_help());
  sub->add_option("file", o->file,
                  "TOML file with the generator's keys, or a scenario whose input is a fault")
      ->check(CLI::ExistingFile);
  sub->add_option("--out", o->out, "write the CSV to this file (default: standard output)");

  // The two calls fill different tables, which fault_table later merges at their own levels. The
  // prefix also keeps the transformer's option names apart from the generator's.
  add_key_options(sub, fault_keys(), "", o, &fault_options::keys);
  add_key_options(sub, ct_keys(), "ct-", o, &fault_options::ct_keys);
  sub->add_option("--comtrade", o->comtrade,
                  "also write the sampled waveforms as a COMTRADE record FILE.cfg (and .dat); "
                  "the phasor CSV then only with --out");
  sub->add_option("--comtrade-type", o->comtrade_type, "data type of the record")
      ->check(CLI::IsMember({"ascii", "binary", "binary32", "float32"}, CLI::ignore_case))
      ->capture_default_str();
  // This and the options below write straight into the record settings, past the key tables, and
  // are read only when --comtrade asks for a record. Their defaults shown in the help are taken
  // from the struct's initial values.
  sub->add_option("--rate", o->record.waveform.sample_rate, "samples per second of the record")
      ->capture_default_str();
  sub->add_option("--inception", o->record.waveform.inception_deg,
                  "degrees on the phase-1 voltage wave where the fault starts (0: rising zero "
                  "crossing, 90: positive peak)")
      ->capture_default_str();
  sub->add_option("--frequency", o->record.waveform.frequency_hz, "nominal frequency, Hz")
      ->capture_default_str();
  sub->add_option("--step-seconds", o->record.waveform.step_seconds,
                  "length of one step of the time profile, s")
      ->capture_default_str();
  sub->add_option("--rated-voltage", o->record.rated_voltage,
                  "phase-to-phase primary voltage of 1 pu, V")
      ->capture_default_str();
  sub->add_option("--rated-current", o->record.rated_current, "primary current of 1 pu, A")
      ->capture_default_str();
}

}  // namespace varnel_host
