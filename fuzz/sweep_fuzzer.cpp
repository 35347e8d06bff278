// libFuzzer entry for the sweep file of `varnel sweep`: an input is the
// file's text, read as a sweep; the generator's input of its first and last
// point is turned into phasors as a probe would. Errors are host_error or
// the fault reader's std::runtime_error; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/fault/fault_generator.h"
#include "host/study/study_file.h"
#include "host/study/sweep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const varnel_host::study_file f = varnel_host::parse_study_file(
        std::string(reinterpret_cast<const char *>(data), size), "fuzz.toml", "/nonexistent");
    const varnel_host::sweep s = varnel_host::read_sweep(f);
    if (s.points == 0) return 0;
    for (const std::size_t i : {std::size_t{0}, s.points - 1}) {
      const varnel_host::fault_input in =
          varnel_host::point_input(s, varnel_host::sweep_point_at(s, i));
      try {
        (void)varnel_host::generate(in.system, in.fault, in.profile);
      } catch (const std::invalid_argument &) {
      } catch (const std::domain_error &) {
      }
    }
  } catch (const std::runtime_error &) {
  }
  return 0;
}
