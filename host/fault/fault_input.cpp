/*
 * Turns the fault description of a scenario into a table of phasor rows and marks the steps at
 * which the fault starts and is cleared. The input is parsed, the generator makes one phasor set a
 * step, and each set becomes one row. Registering the kind lets a scenario reach this path through
 * its [input] table.
 */
#include "host/fault/fault_input.h"

#include <stdexcept>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_toml.h"

namespace varnel_host {

phasor_table read_fault_table(const toml::table &input, const std::string &source) {
  const fault_input f = read_fault_input(input, {"kind"});
  if (f.ct)
    throw std::runtime_error(
        "[ct] acts on waveforms only, and this input is phasors (write a record with "
        "`varnel fault --comtrade` and replay that)");
  phasor_table table = fault_phasor_table(generate(f.system, fault_segments(f), f.profile), source);
  // Steps count from 1: with 10 pre-fault and 40 fault steps, inception is at 11 and clearing at
  // 51. Without fault steps neither is marked.
  if (f.profile.fault_steps > 0) {
    table.inception_step = static_cast<std::size_t>(f.profile.prefault_steps) + 1;
  }
  if (f.profile.fault_steps > 0 && f.profile.postfault_steps > 0) {
    table.clearing_step =
        static_cast<std::size_t>(f.profile.prefault_steps + f.profile.fault_steps) + 1;
    const bool reverse = f.fault.reverse || f.fault.location < 0.0;
    table.clearing = !reverse || f.system.clearing == reverse_clearing::none ? "line breaker opens"
                     : f.system.clearing == reverse_clearing::behind
                         ? "breaker behind the relay opens"
                         : "source S side disconnected";
  }
  return table;
}

phasor_table fault_phasor_table(const std::vector<phasor_set> &sets, const std::string &source) {
  phasor_table table;
  table.source = source;
  table.columns.assign(std::begin(phasor_columns), std::end(phasor_columns));
  table.values.resize(sets.size() * 12);
  float *row = table.values.data();
  for (const phasor_set &p : sets) {
    // Voltages fill columns 0 to 5 and currents 6 to 11, as pairs of real and imaginary part.
    for (int k = 0; k < 3; ++k) {
      row[2 * k] = p.v_re[k];
      row[2 * k + 1] = p.v_im[k];
      row[6 + 2 * k] = p.i_re[k];
      row[6 + 2 * k + 1] = p.i_im[k];
    }
    row += 12;
  }
  return table;
}

void add_fault_input_kind() {
  add_input_kind("fault", {}, [](const toml::table &input, const input_context &context) {
    return read_fault_table(input, context.where);
  });
}

}  // namespace varnel_host
