// libFuzzer entry for the scenario reader. An input is the scenario's TOML
// text, a NUL byte, then the bytes of input.csv, the one file a scenario can
// name that exists: it is written to a folder of this process's own, the
// scenario's folder. Any outcome but a scenario or a host_error is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/scenario.h"

namespace {

const std::string &scenario_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/varnel_scenario_fuzz_XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return std::string(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view csv =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  {
    std::ofstream out(scenario_dir() + "/input.csv", std::ios::binary | std::ios::trunc);
    out.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    if (!out) std::abort();
  }
  try {
    const varnel_host::scenario s = varnel_host::parse_scenario(text, "fuzz.toml", scenario_dir());
    // Every relay's input holds the phasor columns in every row, as the run
    // reads them; the address sanitizer checks the last row of each.
    for (const varnel_host::relay_spec &relay : s.relays) {
      const std::size_t last = relay.input->rows() - 1;
      for (const char *column : varnel_host::phasor_columns) {
        const int c = relay.input->column(column);
        if (c < 0) __builtin_trap();
        (void)relay.input->at(last, c);
      }
    }
  } catch (const varnel_host::host_error &) {
  }
  return 0;
}
