#include "host/demo.h"

#include <memory>

#include <fmt/format.h>

#include "host/fault/fault_generator.h"
#include "host/fault_input.h"
#include "host/outputs.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

constexpr time_profile profile{10, 30, 10};
constexpr std::size_t inception = 11;  // first fault step

struct demo_fault {
  const char *name;
  const char *what;
  fault_case fault;
  bool trip;
  std::vector<std::string> operate, not_operate;
};

// The generator's default system: a 100 km line of 0.04 + j0.25 pu, source
// S of 0.025 + j0.25 pu; about 10 degrees of export so that the healthy
// phases carry load current.
fault_system demo_system() {
  fault_system s;
  s.load_angle = 10.0;
  return s;
}

const std::vector<demo_fault> &demo_faults() {
  static const std::vector<demo_fault> faults = {
      {"L1E_50", "L1E at 50 %", {fault_type::L1E, 0.5}, true, {"z1_L1E"}, {"z1_L23"}},
      {"L23_70", "L23 at 70 %", {fault_type::L23, 0.7}, true, {"z1_L23"}, {"z1_L1E"}},
      {"L1E_95", "L1E at 95 %", {fault_type::L1E, 0.95}, false, {"z2_L1EB"}, {"z1"}},
      {"L1E_30_R",
       "L1E at 30 % through 0.05 pu",
       {fault_type::L1E, 0.3, 0.05},
       false,
       {"z2_L1EB"},
       {"z1"}},
      {"L12_20_reverse",
       "L12 20 % behind the relay",
       {fault_type::L12, 0.2, 0, 0, true},
       true,
       {"z1_L12"},
       {}},
  };
  return faults;
}

setting_value f32_setting(const char *name, float value, uint32_t element = 0) {
  setting_value v;
  v.field = find_field(name);
  v.element = element;
  v.f32 = value;
  return v;
}

// Zone 1 operates up to the loop point of a bolted fault at 80 % of the line
// with this source (earth half from L1E, phase half from L12) times the
// drop-off ratio 1.05: creation sets the earth half from reach_r and
// reach_x; the phase half is written here with the entries creation would
// derive from 0.802 (drop = reach / 1.05, tan = r_reach * tan_angle of
// 80.91 degrees, in float).
relay_spec demo_relay() {
  relay_spec relay;
  relay.reach_r = 0.55;
  relay.reach_x = 0.55;
  relay.angle_deg = 80.91;   // the line's angle
  relay.direction_mode = 0;  // every zone non-directional
  // Earth compensation of the line, k0 = (z0 - z1) / z1 (the model adds k0 I0).
  relay.settings = {f32_setting("k0_a_re", 2.195f),  f32_setting("k0_a_im", 0.031f),
                    f32_setting("k0_b_re", 2.195f),  f32_setting("k0_b_im", 0.031f),
                    f32_setting("ef_i0_min", 0.1f),  f32_setting("ef_v0_min", 0.01f),
                    f32_setting("ef_i0_ratio", 0.1f)};
  const uint32_t phase = 1 * 16 + zone_entries_per_half;
  const std::pair<uint32_t, float> entries[] = {{0, 0.802f},       {1, 0.802f},
                                                {3, 0.763809562f}, {4, 0.763809562f},
                                                {6, 5.01265526f},  {7, 4.77395773f}};
  for (const auto &[entry, value] : entries) {
    setting_value v;
    v.field = &zone_settings_field();
    v.element = phase + entry;
    v.f32 = value;
    relay.settings.push_back(v);
  }
  return relay;
}

}  // namespace

scenario demo_scenario() {
  scenario s;
  s.source = "demo";
  s.step_seconds = 0.001;
  s.frequency_hz = 50.0;
  s.description = fmt::format(
      "Demo: one relay on a 100 km line of 0.04 + j0.25 pu fed by a source of 0.025 + j0.25 pu,\n"
      "10 degrees of export. Zone 1 is set at the loop values of bolted faults at 80 % of the\n"
      "line with this source (earth 0.55, phase 0.802), every zone non-directional (mode 0).\n"
      "Each fault starts at step {} and the breaker opens at step {}; 1 ms steps at 50 Hz.",
      inception, inception + profile.fault_steps);
  const fault_system system = demo_system();
  for (const demo_fault &f : demo_faults()) {
    relay_spec relay = demo_relay();
    relay.name = f.name;
    relay.input = std::make_shared<const phasor_table>(fault_phasor_table(
        generate(system, f.fault, profile), std::string("the demo's ") + f.what));
    relay.expect.trip = f.trip;
    relay.expect.operate = f.operate;
    relay.expect.not_operate = f.not_operate;
    s.relays.push_back(std::move(relay));
  }
  return s;
}

std::string format_demo_table(const scenario &s, const run_result &result) {
  std::string text =
      fmt::format("{:<30} {:<30} {:<12} {}\n", "fault", "trip", "zone 1", "zones (first step)");
  for (std::size_t k = 0; k < s.relays.size() && k < demo_faults().size(); ++k) {
    const relay_summary summary = summarise(result.relays[k]);
    std::string trip = "no trip";
    if (summary.first_trip) {
      trip = fmt::format("step {} (fault step {})", summary.first_trip,
                         summary.first_trip + 1 - inception);
    }
    std::string zone1, zones;
    for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
      std::size_t first = 0;
      for (int p = 0; p < VARNEL_POSITIONS; ++p) {
        const output_activity &a = summary.outputs[zone * VARNEL_POSITIONS + p];
        if (a.first == 0) continue;
        if (first == 0 || a.first < first) first = a.first;
        if (zone == 1) {
          const std::string name = output_name(zone * VARNEL_POSITIONS + p);
          zone1 += (zone1.empty() ? "" : " ") + name.substr(3);
        }
      }
      if (first) zones += fmt::format("{}z{} ({})", zones.empty() ? "" : ", ", zone, first);
    }
    text += fmt::format("{:<30} {:<30} {:<12} {}\n", demo_faults()[k].what, trip,
                        zone1.empty() ? "-" : zone1, zones.empty() ? "none" : zones);
  }
  return text;
}

}  // namespace varnel_host
