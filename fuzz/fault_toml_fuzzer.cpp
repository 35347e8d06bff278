// libFuzzer entry for the fault description in TOML: an input is the file's
// text, parsed and read as the generator's table and, when it is one, turned
// into phasors, as `varnel fault` does. The parser reports errors as
// host_error, the reader as std::runtime_error and the generator as
// std::invalid_argument or std::domain_error; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <toml++/toml.h>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_toml.h"
#include "host/host_error.h"
#include "host/toml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  toml::table table;
  try {
    table = varnel_host::parse_toml(text, "fuzz.toml");
  } catch (const varnel_host::host_error &) {
    return 0;
  }
  try {
    const varnel_host::fault_input f = varnel_host::read_fault_input(table, {"kind"});
    (void)varnel_host::generate(f.system, f.fault, f.profile);
  } catch (const std::runtime_error &) {
  } catch (const std::invalid_argument &) {
  } catch (const std::domain_error &) {
  }
  return 0;
}
