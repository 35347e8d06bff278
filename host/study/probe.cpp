#include "host/study/probe.h"
#include "host/maths.h"
#include "host/numbers.h"

#include <cmath>

#include "host/fault/fault_input.h"
#include "host/run.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

// The longest load: every settling step takes one off each countdown that
// is not zero, and none holds more than 7.
constexpr int settle_steps = 7;

// Balanced 1 pu voltages and currents in phase.
struct balanced_row {
  float v_re[3], v_im[3], i_re[3], i_im[3];
};

const balanced_row &balanced_load() {
  static const balanced_row row = [] {
    balanced_row r{};
    for (int k = 0; k < 3; ++k) {
      const double a = -2.0 * pi / 3.0 * k;
      r.v_re[k] = r.i_re[k] = static_cast<float>(maths::cos(a));
      r.v_im[k] = r.i_im[k] = static_cast<float>(maths::sin(a));
    }
    return r;
  }();
  return row;
}

}  // namespace

namespace {

// The quiet instance of the last creation arguments, kept from one settling
// to the next by each thread. What a step does to the module-wide
// countdowns depends only on its inputs, the blocking inputs (constant
// here) and the countdowns themselves, never on the instance's own state:
// a kept instance settles them exactly as a fresh one of the same creation
// arguments, without a creation per probe.
struct quiet_relay {
  relay_library lib;  // a copy: the caller's may end before the thread
  double reach_r, reach_x, angle_deg;
  int32_t direction_mode;
  std::unique_ptr<connected_relay> relay;  // released before lib

  bool made_as(const relay_library &l, const relay_definition &r) const {
    return lib.init == l.init && lib.step == l.step && lib.cleanup == l.cleanup &&
           reach_r == r.reach_r && reach_x == r.reach_x && angle_deg == r.angle_deg &&
           direction_mode == r.direction_mode;
  }
};

connected_relay &quiet_relay_for(const relay_library &lib, const relay_definition &relay) {
  thread_local std::unique_ptr<quiet_relay> kept;
  if (kept && kept->made_as(lib, relay)) return *kept->relay;
  kept.reset();
  auto made = std::make_unique<quiet_relay>();
  made->lib = lib;
  made->reach_r = relay.reach_r;
  made->reach_x = relay.reach_x;
  made->angle_deg = relay.angle_deg;
  made->direction_mode = relay.direction_mode;
  relay_definition quiet;
  quiet.name = relay.name;
  quiet.reach_r = relay.reach_r;
  quiet.reach_x = relay.reach_x;
  quiet.angle_deg = relay.angle_deg;
  quiet.direction_mode = relay.direction_mode;
  made->relay = std::make_unique<connected_relay>(made->lib, quiet);
  kept = std::move(made);
  return *kept->relay;
}

}  // namespace

void settle_countdowns(const relay_library &lib, const relay_definition &relay) {
  // Stepped as run_scenario steps it, without the trace: no bit input set,
  // no parallel line current (the ports' host memory starts at zero, and
  // the library writes only its outputs).
  connected_relay &settling = quiet_relay_for(lib, relay);
  const balanced_row &row = balanced_load();
  for (int n = 0; n < settle_steps; ++n)
    lib.step(settling.record, row.v_re, row.v_im, row.i_re, row.i_im);
}

probe_outcome run_probe(const relay_library &lib, const relay_definition &relay,
                        std::shared_ptr<const phasor_table> input, double step_seconds) {
  settle_countdowns(lib, relay);
  scenario s;
  s.source = input->source;
  s.relays.push_back(relay);
  s.relays.back().input = std::move(input);
  const run_result run = run_scenario(lib, s);
  const relay_summary summary = summarise(run.relays.front());
  probe_outcome o{};
  for (int i = 0; i < VARNEL_OUTPUTS; ++i)
    o.first[i] = static_cast<uint32_t>(summary.outputs[i].first);
  o.trip = static_cast<uint32_t>(summary.first_trip);
  if (step_seconds > 0.0 && !relay.scheme.empty()) {
    const scheme_result scheme = run_scheme(relay, run.relays.front(), step_seconds);
    o.scheme_trip = static_cast<uint32_t>(scheme.first_trip);
    if (scheme.first_trip) o.scheme_zone = static_cast<uint32_t>(scheme.zone);
  }
  return o;
}

namespace {

bool constant_inputs(const relay_definition &relay) {
  for (const bit_input_slot &slot : bit_inputs) {
    if (!(relay.*slot.input).column.empty()) return false;
  }
  for (const float_input_slot &slot : float_inputs) {
    if (!(relay.*slot.input).column.empty()) return false;
  }
  return true;
}

}  // namespace

probe_outcome run_probe(const relay_library &lib, const relay_definition &relay,
                        const phasor_run *runs, std::size_t count, const std::string &source,
                        double step_seconds) {
  std::size_t steps = 0;
  for (std::size_t r = 0; r < count; ++r) steps += runs[r].steps;
  // A column input, no rows or too many: the table's run gives the errors.
  if (!constant_inputs(relay) || steps == 0 || steps > static_cast<std::size_t>(max_relay_steps)) {
    std::vector<phasor_set> sets;
    for (std::size_t r = 0; r < count; ++r) sets.insert(sets.end(), runs[r].steps, runs[r].set);
    return run_probe(lib, relay,
                     std::make_shared<const phasor_table>(fault_phasor_table(sets, source)),
                     step_seconds);
  }
  settle_countdowns(lib, relay);
  // As run_scenario creates, connects and steps it. The library writes only
  // the output bytes and the analogue outputs of the ports' memory, so the
  // constant inputs are written once.
  connected_relay stepped(lib, relay);
  uint8_t bits = 0;
  for (const bit_input_slot &slot : bit_inputs) {
    if ((relay.*slot.input).value) bits |= slot.mask;
  }
  stepped.memory.inputs = bits;
  for (int f = 0; f < 2; ++f) stepped.memory.parallel_i0[f] = (relay.*float_inputs[f].input).value;

  // The scheme reads every step's outputs; without it only the first steps
  // are kept.
  const bool scheme = step_seconds > 0.0 && !relay.scheme.empty();
  relay_trace trace;
  if (scheme) {
    trace.trip.resize(steps);
    trace.outputs.resize(steps);
  }
  probe_outcome o{};
  uint64_t seen = 0;  // outputs set in a step so far
  uint32_t n = 0;     // steps taken
  for (std::size_t r = 0; r < count; ++r) {
    const phasor_set &p = runs[r].set;
    for (std::size_t k = 0; k < runs[r].steps; ++k) {
      const int32_t trip = lib.step(stepped.record, p.v_re, p.v_im, p.i_re, p.i_im);
      const uint64_t outputs = output_bits(stepped.memory.outputs);
      if (scheme) {
        trace.trip[n] = trip != 0;
        trace.outputs[n] = outputs;
      }
      ++n;
      if (trip != 0 && o.trip == 0) o.trip = n;
      for (uint64_t fresh = outputs & ~seen; fresh != 0; fresh &= fresh - 1) {
        o.first[__builtin_ctzll(fresh)] = n;
      }
      seen |= outputs;
    }
  }
  if (scheme) {
    const scheme_result s = run_scheme(relay, trace, step_seconds);
    o.scheme_trip = static_cast<uint32_t>(s.first_trip);
    if (s.first_trip) o.scheme_zone = static_cast<uint32_t>(s.zone);
  }
  return o;
}

unsigned involved_positions(fault_type type) {
  switch (type) {
    case fault_type::L1E:
      return 1u << 0;
    case fault_type::L2E:
      return 1u << 1;
    case fault_type::L3E:
      return 1u << 2;
    case fault_type::L12:
      return 1u << 3;
    case fault_type::L23:
      return 1u << 4;
    case fault_type::L31:
      return 1u << 5;
    case fault_type::L12E:
      return 1u << 0 | 1u << 1 | 1u << 3;
    case fault_type::L23E:
      return 1u << 1 | 1u << 2 | 1u << 4;
    case fault_type::L31E:
      return 1u << 2 | 1u << 0 | 1u << 5;
    case fault_type::L123:
      return 1u << 3 | 1u << 4 | 1u << 5;
  }
  return 0;
}

bool zone_operated(const probe_outcome &o, int zone, unsigned positions) {
  for (int p = 0; p < VARNEL_POSITIONS; ++p) {
    if ((positions >> p & 1u) && o.first[zone * VARNEL_POSITIONS + p] != 0) return true;
  }
  return false;
}

}  // namespace varnel_host
