// libFuzzer entry for the phasor CSV reader: an input is the file's bytes.
// Any outcome but a table or a host_error is a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "host/host_error.h"
#include "host/phasor_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  try {
    const varnel_host::phasor_table table = varnel_host::read_csv_table(in, "fuzz.csv");
    // Every row is whole.
    if (table.values.size() != table.rows() * table.columns.size()) __builtin_trap();
    std::ostringstream out;
    varnel_host::write_csv_table(out, table);
  } catch (const varnel_host::host_error &) {
  }
  return 0;
}
