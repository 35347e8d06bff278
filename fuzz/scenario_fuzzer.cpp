// libFuzzer entry for the scenario reader. An input is the scenario's TOML
// text and then, each after a NUL byte, the bytes of input.csv, input.cfg
// and input.dat: the files a scenario can name that exist, written to a
// folder of this process's own, the scenario's folder. The "comtrade" input
// kind replays input.cfg where the host has it. A scenario read is run
// through the relay library, its expectations checked and its results
// written, when it is short. Any outcome but results or a host_error is a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "host/expectations.h"
#include "host/host_error.h"
#include "host/library.h"
#include "host/run.h"
#include "host/scenario.h"
#include "host/summary.h"
#include "host/fault/fault_input.h"
#include "host/replay/replay_input.h"

namespace {

// Static storage without a destructor: still there when the folder is
// removed at exit.
char folder[] = "/tmp/varnel_scenario_fuzz_XXXXXX";

const std::string &scenario_dir() {
  static const std::string dir = [] {
    if (!mkdtemp(folder)) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    varnel_host::add_fault_input_kind();
    varnel_host::add_comtrade_input_kind();
    std::cout.setstate(std::ios::failbit);  // the replay's notes on reading
    return std::string(folder);
  }();
  return dir;
}

const varnel_host::relay_library &relay_library() {
  static const varnel_host::relay_library lib = varnel_host::load_library(VARNEL_FUZZ_RELAY);
  return lib;
}

void write_file(const std::string &name, std::string_view bytes) {
  std::ofstream out(scenario_dir() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char *>(data), size);
  std::string_view parts[4];
  for (std::string_view &part : parts) {
    const std::size_t nul = rest.find('\0');
    part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  write_file("input.csv", parts[1]);
  write_file("input.cfg", parts[2]);
  write_file("input.dat", parts[3]);
  try {
    const varnel_host::scenario s =
        varnel_host::parse_scenario(parts[0], "fuzz.toml", scenario_dir());
    // Every relay's input holds the phasor columns in every row, as the run
    // reads them; the address sanitizer checks the last row of each.
    for (const varnel_host::relay_definition &relay : s.relays) {
      const std::size_t last = relay.input->rows() - 1;
      for (const char *column : varnel_host::phasor_columns) {
        const int c = relay.input->column(column);
        if (c < 0) __builtin_trap();
        (void)relay.input->at(last, c);
      }
    }
    // Long runs take the same paths, only slower.
    if (s.relays.size() * s.relays.front().input->rows() <= 2000) {
      const varnel_host::run_result result = varnel_host::run_scenario(relay_library(), s);
      (void)varnel_host::check_expectations(s, result);
      std::ostringstream out;
      out << varnel_host::format_summary(s, result);
      varnel_host::write_results_csv(out, s, result);
    }
  } catch (const varnel_host::host_error &) {
  }
  return 0;
}
