#include "host/run.h"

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
  for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
    record->result_out[i].address = &memory.outputs[i];
    record->result_out[i].mask = 0x01;
  }
  // One host byte holds the four bit inputs, a bit each as the table says.
  bit_port *bit_ports[4] = {&record->block_in, &record->long_timing_in, &record->result_bypass_in,
                            &record->output_block_in};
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
  check_inputs(s);
  std::vector<std::unique_ptr<connected_relay>> relays;
  for (const relay_definition &def : s.relays) {
    relays.push_back(std::make_unique<connected_relay>(lib, def));
  }
  run_result result;
  result.steps = s.relays.front().input->rows();
  result.relays.resize(s.relays.size());
  for (relay_trace &trace : result.relays) {
    trace.trip.reserve(result.steps);
    trace.outputs.reserve(result.steps);
    trace.analog.reserve(result.steps);
  }

  struct columns {
    int phasor[12];
    int bits[4];
    int parallel[2];
  };
  std::vector<columns> cols(s.relays.size());
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    const relay_definition &def = s.relays[k];
    for (int c = 0; c < 12; ++c) cols[k].phasor[c] = def.input->column(phasor_columns[c]);
    for (int b = 0; b < 4; ++b) {
      const bit_input &bit = def.*bit_inputs[b].input;
      cols[k].bits[b] = bit.column.empty() ? -1 : def.input->column(bit.column);
    }
    for (int f = 0; f < 2; ++f) {
      const float_input &value = def.*float_inputs[f].input;
      cols[k].parallel[f] = value.column.empty() ? -1 : def.input->column(value.column);
    }
  }

  for (std::size_t row = 0; row < result.steps; ++row) {
    // One relay after the other: the library's shared countdowns see the
    // relays' steps in this order.
    for (std::size_t k = 0; k < relays.size(); ++k) {
      const relay_definition &def = s.relays[k];
      const phasor_table &in = *def.input;
      connected_relay &relay = *relays[k];
      float v_re[3], v_im[3], i_re[3], i_im[3];
      for (int p = 0; p < 3; ++p) {
        v_re[p] = in.at(row, cols[k].phasor[2 * p]);
        v_im[p] = in.at(row, cols[k].phasor[2 * p + 1]);
        i_re[p] = in.at(row, cols[k].phasor[6 + 2 * p]);
        i_im[p] = in.at(row, cols[k].phasor[6 + 2 * p + 1]);
      }
      uint8_t inputs = 0;
      for (int b = 0; b < 4; ++b) {
        const bool set = cols[k].bits[b] >= 0 ? in.at(row, cols[k].bits[b]) != 0.0f
                                              : (def.*bit_inputs[b].input).value;
        if (set) inputs |= bit_inputs[b].mask;
      }
      relay.memory.inputs = inputs;
      for (int f = 0; f < 2; ++f) {
        relay.memory.parallel_i0[f] = cols[k].parallel[f] >= 0 ? in.at(row, cols[k].parallel[f])
                                                               : (def.*float_inputs[f].input).value;
      }

      const int32_t trip = lib.step(relay.record, v_re, v_im, i_re, i_im);

      relay_trace &trace = result.relays[k];
      trace.trip.push_back(trip != 0);
      uint64_t bits_out = 0;
      for (int i = 0; i < VARNEL_OUTPUTS; ++i) {
        if (relay.memory.outputs[i] & 0x01) bits_out |= uint64_t{1} << i;
      }
      trace.outputs.push_back(bits_out);
      std::array<float, 6> analog;
      for (int i = 0; i < 6; ++i) analog[i] = relay.memory.analog[i];
      trace.analog.push_back(analog);
      if (observe) observe(row + 1, k, *relay.record);
    }
  }
  return result;
}

}  // namespace varnel_host
