/*
 * Wires relays created by the library to host memory and steps them through rows of input, copying
 * what each step leaves in that memory into traces. run_scenario sizes the traces and feeds a
 * relay_stepper blocks of rows; the stepper looks up column names once, in its constructor, so
 * that a step only indexes floats. Each connected_relay holds one library record whose ports point
 * into its own memory member: inputs must be stored there before the library steps, and outputs
 * copied out before that relay steps again.
 */
#include "host/run.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "host/host_error.h"

namespace varnel_host {

connected_relay::connected_relay(const relay_library &library, const relay_definition &def)
    : lib(&library) {
  record = lib->init(def.reach_r, def.reach_x, def.angle_deg, def.direction_mode);
  if (!record) {
    throw host_error(
        fmt::format("relay {}: Varnel_init returned null (creation failed)", def.name));
  }
  // Every port before the first step, also the ones whose settings are off.
  // Through a local pointer: a store through record would otherwise reload it.
  Varnel_instance *const r = record;
  // A byte for each output with only bit 0 used, the layout output_bits packs into one word of the
  // trace.
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    r->result_out[i].address = &memory.outputs[i];
    r->result_out[i].mask = 0x01;
  }
  // One host byte holds the four bit inputs, a bit each as the table says.
  bit_port *bit_ports[4] = {&record->block_in, &record->long_timing_in, &record->result_bypass_in,
                            &record->output_block_in};
  // bit_ports must keep the order of bit_inputs: entry b gives port b its mask here, and step sets
  // the input with the same mask.
  for (int b = 0; b < 4; ++b) *bit_ports[b] = {&memory.inputs, bit_inputs[b].mask, {}};
  record->parallel_i0_re_ref = &memory.parallel_i0[0];
  record->parallel_i0_im_ref = &memory.parallel_i0[1];
  for (int i = 0; i < 6; ++i) record->analog_out[i] = &memory.analog[i];
  for (const setting_value &v : def.settings) write_setting(record, v);
}

connected_relay::~connected_relay() {
  if (record) lib->cleanup(record);
}

run_result run_scenario(const relay_library &lib, const scenario &s, const step_observer &observe) {
  return run_scenario(lib, s, observe, {});
}

relay_stepper::relay_stepper(const relay_library &lib, const scenario &s) : lib_(lib) {
  for (const relay_definition &def : s.relays) {
    // Allocated one by one because the record points into the relay's memory, which must not move
    // when the vector grows. If a later relay fails to be created, the ones before it are released
    // with the vector.
    relays_.push_back(std::make_unique<connected_relay>(lib, def));
  }
  cols_.resize(s.relays.size());
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    const relay_definition &def = s.relays[k];
    columns &c = cols_[k];
    c.stride = def.input->columns.size();
    for (int p = 0; p < 12; ++p) c.phasor[p] = def.input->column(phasor_columns[p]);
    c.constant_bits = 0;
    for (int b = 0; b < 4; ++b) {
      const bit_input &bit = def.*bit_inputs[b].input;
      c.bits[b] = bit.column.empty() ? -1 : def.input->column(bit.column);
      // An index of -1 marks an input without a column. Its constant goes into constant_bits once,
      // so step starts from that byte and ORs in the inputs that have columns.
      if (c.bits[b] < 0 && bit.value) c.constant_bits |= bit_inputs[b].mask;
    }
    for (int f = 0; f < 2; ++f) {
      const float_input &value = def.*float_inputs[f].input;
      c.parallel[f] = value.column.empty() ? -1 : def.input->column(value.column);
      c.constant_parallel[f] = value.value;
    }
  }
}

relay_stepper::~relay_stepper() = default;

void relay_stepper::step(const float *const *rows, std::size_t count, run_result &into,
                         std::size_t at, const step_observer &observe) {
  for (std::size_t row = 0; row < count; ++row) {
    // One relay after the other: the library's shared countdowns see the
    // relays' steps in this order.
    for (std::size_t k = 0; k < relays_.size(); ++k) {
      const columns &c = cols_[k];
      const float *in = rows[k] + row * c.stride;
      connected_relay &relay = *relays_[k];
      float v_re[3], v_im[3], i_re[3], i_im[3];
      for (int p = 0; p < 3; ++p) {
        // The twelve phasor indexes are pairs of real and imaginary part, three voltages and then
        // three currents: p = 1 reads entries 2 and 3 for the voltage, 8 and 9 for the current.
        v_re[p] = in[c.phasor[2 * p]];
        v_im[p] = in[c.phasor[2 * p + 1]];
        i_re[p] = in[c.phasor[6 + 2 * p]];
        i_im[p] = in[c.phasor[6 + 2 * p + 1]];
      }
      uint8_t inputs = c.constant_bits;
      for (int b = 0; b < 4; ++b) {
        // Whatever differs from zero sets the bit, negative and fractional values too.
        if (c.bits[b] >= 0 && in[c.bits[b]] != 0.0f) inputs |= bit_inputs[b].mask;
      }
      relay.memory.inputs = inputs;
      for (int f = 0; f < 2; ++f) {
        relay.memory.parallel_i0[f] =
            c.parallel[f] >= 0 ? in[c.parallel[f]] : c.constant_parallel[f];
      }

      const int32_t trip = lib_.step(relay.record, v_re, v_im, i_re, i_im);

      relay_trace &trace = into.relays[k];
      // Traces count from 0 and observers from 1: with at = 4096, row 0 fills element 4096 and is
      // observed as step 4097.
      const std::size_t n = at + row;
      trace.trip[n] = trip != 0;
      trace.outputs[n] = output_bits(relay.memory.outputs);
      std::memcpy(trace.analog[n].data(), relay.memory.analog, sizeof relay.memory.analog);
      if (observe) observe(n + 1, k, *relay.record);
    }
  }
}

run_result run_scenario(const relay_library &lib, const scenario &s, const step_observer &observe,
                        const run_progress &progress) {
  check_inputs(s);
  relay_stepper relays(lib, s);
  run_result result;
  // The first relay's row count holds for all, so there must be a relay and no other input may
  // have fewer rows.
  result.steps = s.relays.front().input->rows();
  result.relays.resize(s.relays.size());
  for (relay_trace &trace : result.relays) {
    // Full size from the start: a progress callback may pass these arrays to other threads, and
    // growing them later would move them.
    trace.trip.resize(result.steps);
    trace.outputs.resize(result.steps);
    trace.analog.resize(result.steps);
  }
  constexpr std::size_t progress_steps = 4096;
  std::vector<const float *> rows(s.relays.size());
  for (std::size_t row = 0; row < result.steps; row += progress_steps) {
    // Reports the blocks before this one. A run of 10000 steps reports 4096 and 8192 here and
    // 10000 after the loop, its last block having 1808 rows.
    if (progress && row != 0) progress(result, row);
    for (std::size_t k = 0; k < s.relays.size(); ++k) {
      rows[k] = s.relays[k].input->values.data() + row * s.relays[k].input->columns.size();
    }
    relays.step(rows.data(), std::min(progress_steps, result.steps - row), result, row, observe);
  }
  if (progress) progress(result, result.steps);
  return result;
}

}  // namespace varnel_host
