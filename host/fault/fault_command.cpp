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
  std::vector<std::pair<std::string, std::vector<double>>> complexes;
  std::vector<std::pair<std::string, double>> numbers;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::string, int64_t>> integers;
  std::vector<std::pair<std::string, double>> ct_numbers;  // keys of the [ct] table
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
    if (!in) throw std::runtime_error("cannot read " + o.file);
    toml::table root = parse_toml(text.str(), o.file);
    if (const toml::node *input = root.get("input")) {
      if (!input->is_table()) throw std::runtime_error(o.file + ": [input] must be a table");
      table = *input->as_table();
      if (table["kind"].value_or(std::string("csv")) != "fault") {
        throw std::runtime_error(o.file + ": the scenario's input is not kind = \"fault\"");
      }
    } else {
      table = std::move(root);
    }
  }
  for (const auto &[key, v] : o.complexes) table.insert_or_assign(key, toml::array{v[0], v[1]});
  for (const auto &[key, v] : o.numbers) table.insert_or_assign(key, v);
  for (const auto &[key, v] : o.texts) table.insert_or_assign(key, v);
  for (const auto &[key, v] : o.integers) table.insert_or_assign(key, v);
  if (!o.ct_numbers.empty()) {
    if (!table.contains("ct")) table.insert("ct", toml::table{});
    toml::table *ct = table["ct"].as_table();
    if (ct == nullptr) throw std::runtime_error("fault input: 'ct' must be a table");
    for (const auto &[key, v] : o.ct_numbers) ct->insert_or_assign(key, v);
  }
  return table;
}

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
  const std::optional<fault_case> last = clearing_fault(fault_segments(f));
  const bool behind = last && (last->reverse || last->location < 0);
  const char *clearing = !behind                                  ? "breaker open"
                         : s.clearing == reverse_clearing::behind ? "cleared behind the relay"
                         : s.clearing == reverse_clearing::none   ? "line open at S, fault fed by S"
                                                                  : "source S disconnected";
  text += fmt::format("# steps 1 to {} before the fault, {} to {} fault, {} to {} {}\n",
                      t.prefault_steps, t.prefault_steps + 1, t.prefault_steps + t.fault_steps,
                      t.prefault_steps + t.fault_steps + 1,
                      t.prefault_steps + t.fault_steps + t.postfault_steps, clearing);
  return text;
}

void write_fault_csv(std::ostream &out, const fault_input &f) {
  const phasor_table table =
      fault_phasor_table(generate(f.system, fault_segments(f), f.profile), "the fault");
  out << fault_header(f);
  phasor_table numbered;
  numbered.columns = {"step"};
  numbered.columns.insert(numbered.columns.end(), table.columns.begin(), table.columns.end());
  for (std::size_t r = 0; r < table.rows(); ++r) {
    numbered.values.push_back(static_cast<float>(r + 1));
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      numbered.values.push_back(table.at(r, static_cast<int>(c)));
    }
  }
  write_csv_table(out, numbered);
}

void run_fault(const fault_options &o) {
  const std::string out = o.out == "-" ? std::string() : o.out;
  check_output_files(o.file.empty() ? std::vector<std::filesystem::path>{}
                                    : std::vector<std::filesystem::path>{utf8_path(o.file)},
                     {{"--out", utf8_path(out)}, {"--comtrade", utf8_path(o.comtrade)}});
  const fault_input f = read_fault_input(fault_table(o), {"kind"});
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
  write_all_or_none(outputs);
  if (!o.comtrade.empty()) std::cerr << "record written to " << o.comtrade << '\n';
  if (!out.empty()) std::cerr << "fault written to " << out << '\n';
  // The CSV goes to standard output unless a file takes it or the record
  // was asked for alone.
  if (out.empty() && (o.comtrade.empty() || o.out == "-")) write_fault_csv(std::cout, f);
}

}  // namespace

void add_fault_command(command_line &cl) {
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

  // Each option is the key of the same name; dashes or underscores.
  const auto name = [](const char *key) {
    std::string dashed = key;
    for (char &c : dashed) c = c == '_' ? '-' : c;
    return dashed == key ? "--" + dashed : "--" + dashed + ",--" + std::string(key);
  };
  const auto complex_option = [&](const char *key, const char *what) {
    sub->add_option_function<std::vector<double>>(
           name(key),
           [o, key](const std::vector<double> &v) {
             o->complexes.push_back({key, v});
           },
           std::string(what) + ", pu: RE IM")
        ->expected(2)
        ->type_name("FLOAT");
  };
  const auto number_option = [&](const char *key, const char *what) {
    sub->add_option_function<double>(
        name(key),
        [o, key](double v) {
          o->numbers.push_back({key, v});
        },
        what);
  };
  const auto text_option = [&](const char *key, const char *what,
                               std::vector<std::string> choices) {
    sub->add_option_function<std::string>(
           name(key),
           [o, key](const std::string &v) {
             o->texts.push_back({key, v});
           },
           what)
        ->check(CLI::IsMember(choices, CLI::ignore_case));
  };
  const auto steps_option = [&](const char *key, const char *what) {
    sub->add_option_function<int64_t>(
        name(key),
        [o, key](int64_t v) {
          o->integers.push_back({key, v});
        },
        what);
  };
  text_option("type", "fault type",
              {"L1E", "L2E", "L3E", "L12", "L23", "L31", "L12E", "L23E", "L31E", "L123"});
  number_option("location", "per cent of the line from the relay (above 100: beyond bus R)");
  text_option("direction", "forward, or reverse (behind the relay)", {"forward", "reverse"});
  number_option("r_fault", "fault resistance, pu");
  number_option("r_earth", "earth resistance, pu");
  complex_option("zs1", "source S, positive (= negative) sequence");
  complex_option("zs0", "source S, zero sequence");
  complex_option("zr1", "source R, positive sequence");
  complex_option("zr0", "source R, zero sequence");
  complex_option("z1", "line per unit length, positive sequence");
  complex_option("z0", "line per unit length, zero sequence");
  number_option("length", "line length, in the unit of z1 and z0");
  number_option("es", "EMF magnitude of source S");
  number_option("er", "EMF magnitude of source R");
  number_option("load_angle", "degrees by which R lags S (positive: export from S)");
  text_option("current_reference", "bus_to_line (default) or line_to_bus",
              {"bus_to_line", "line_to_bus"});
  steps_option("prefault_steps", "steps before the fault");
  steps_option("fault_steps", "steps of the fault");
  steps_option("postfault_steps", "steps after the breaker opened");
  text_option("reverse_clearing",
              "how a fault behind the relay is cleared: behind (default), none, source",
              {"behind", "none", "source"});
  const auto ct_option = [&](const char *key, const char *what) {
    std::string dashed = std::string("--ct-") + key;
    for (char &c : dashed) c = c == '_' ? '-' : c;
    sub->add_option_function<double>(
        dashed,
        [o, key](double v) {
          o->ct_numbers.push_back({key, v});
        },
        std::string(what) + " (the [ct] key " + key + "; a CT for the record's currents)");
  };
  ct_option("ratio", "CT ratio, primary A per secondary A");
  ct_option("burden_r", "CT secondary resistance, ohm");
  ct_option("burden_x", "CT burden reactance, ohm");
  ct_option("saturation_voltage", "CT saturation voltage Vs, V RMS at 10 A");
  ct_option("exponent", "CT excitation curve exponent S");
  ct_option("remanence", "CT remanence, fraction of the flux at Vs, every phase");
  sub->add_option("--comtrade", o->comtrade,
                  "also write the sampled waveforms as a COMTRADE record FILE.cfg (and .dat); "
                  "the phasor CSV then only with --out");
  sub->add_option("--comtrade-type", o->comtrade_type, "data type of the record")
      ->check(CLI::IsMember({"ascii", "binary", "binary32", "float32"}, CLI::ignore_case))
      ->capture_default_str();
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
