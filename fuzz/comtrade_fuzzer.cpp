// libFuzzer entry for the COMTRADE reader. An input is the .cfg text, a NUL
// byte, then the .dat bytes; the whole input is also read as a .cff. Any
// outcome but a record or a comtrade_error is a fault, as is any read past a
// buffer (built with the address sanitizer).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/comtrade/comtrade.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view cfg = input.substr(0, nul);
  const std::string_view dat =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  for (const auto units : {varnel_host::value_units::recorded, varnel_host::value_units::primary}) {
    varnel_host::read_options options;
    options.units = units;
    try {
      const varnel_host::comtrade_record record =
          varnel_host::parse_comtrade(cfg, dat, "fuzz.cfg", "fuzz.dat", options);
      (void)varnel_host::comtrade_summary(record);
    } catch (const varnel_host::comtrade_error &) {
    }
  }
  // The whole input as a single-file record.
  try {
    (void)varnel_host::comtrade_summary(varnel_host::parse_cff(input, "fuzz.cff"));
  } catch (const varnel_host::comtrade_error &) {
  }
  return 0;
}
