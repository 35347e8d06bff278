#include "host/demo.h"

#include <memory>

#include <fmt/format.h>

#include "host/fault/fault_generator.h"
#include "host/fault/fault_input.h"
#include "host/outputs.h"
#include "host/summary.h"

namespace varnel_host {

namespace {

constexpr int fault_steps = 30;
constexpr int run_steps = 80;
// The forward faults start at step 11. The reverse fault starts at step 41,
// when the others have been cleared: the negative-sequence countdowns belong
// to the library, not to a relay, and a reverse fault on one relay would hold
// the directional zones of the relay stepped after it.
constexpr std::size_t forward_inception = 11;
constexpr std::size_t reverse_inception = 41;

struct demo_fault {
  const char *name;
  const char *what;
  fault_case fault;
  bool trip;
  std::vector<std::string> operate, not_operate;
};

std::size_t inception(const demo_fault &f) {
  return f.fault.reverse ? reverse_inception : forward_inception;
}

time_profile profile(const demo_fault &f) {
  const int prefault = static_cast<int>(inception(f)) - 1;
  return {prefault, fault_steps, run_steps - prefault - fault_steps};
}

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
       false,
       {},
       {"z1", "z2"}},
  };
  return faults;
}

// Zone 1 operates up to the loop point of a bolted fault at 80 % of the line
// with this source (earth half from L1E, phase half from L12) times the
// drop-off ratio 1.05: creation sets the earth half from reach_r and
// reach_x; the phase half is written here with the entries creation would
// derive from 0.802 (drop = reach / 1.05, tan = r_reach * tan_angle of
// 80.91 degrees, in float).
relay_definition demo_relay() {
  relay_definition relay;
  relay.reach_r = 0.55;
  relay.reach_x = 0.55;
  relay.angle_deg = 80.91;   // the line's angle
  relay.direction_mode = 0;  // zones 3 to 5 non-directional
  // Earth compensation of the line, k0 = (z0 - z1) / z1 (the model adds k0 I0).
  relay.settings = {f32_setting("k0_a_re", 2.195f),  f32_setting("k0_a_im", 0.031f),
                    f32_setting("k0_b_re", 2.195f),  f32_setting("k0_b_im", 0.031f),
                    f32_setting("ef_i0_min", 0.1f),  f32_setting("ef_v0_min", 0.01f),
                    f32_setting("ef_i0_ratio", 0.1f)};
  // Zones 1 and 2 forward: with the currents from the bus into the line a
  // forward fault lies below the loop_re axis and makes I2 lead V2, which
  // holds mode 2; mode 1 is held by reverse faults instead, and releases by
  // sector_1, the region above both sector lines. Both lines just short of
  // vertical make that the half-plane right of the loop_im axis, from 88
  // degrees below the loop_re axis (slope -28.6; the line's faults lie at
  // -80.9) to just past the positive loop_im axis (slope -1000), which
  // sector_1 always holds. The reset factor 1 puts the second reset line on
  // the second line; left at 0 it would be the loop_re axis and reset
  // sector_1 for every forward point. The low-voltage check stays off: it
  // would hand close-in loops to seq_dir_1, which points backwards in this
  // reference.
  for (uint32_t zone : {1u, 2u}) {
    relay.settings.push_back(integer_setting("zone_direction_mode", 1, zone));
  }
  relay.settings.push_back(f32_setting("sector_slope_1", -28.6f));
  relay.settings.push_back(f32_setting("sector_slope_2", -1000.0f));
  relay.settings.push_back(f32_setting("sector_2_reset_factor", 1.0f));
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
      "line with this source (earth 0.55, phase 0.802). Zones 1 and 2 are forward-directional\n"
      "(mode 1, sector slopes -28.6 and -1000), zones 3 to 5 non-directional (mode 0).\n"
      "The forward faults start at step {}, the reverse fault at step {}, after the others\n"
      "(relays share the library's countdowns); each lasts {} steps of 1 ms at 50 Hz.",
      forward_inception, reverse_inception, fault_steps);
  const fault_system system = demo_system();
  for (const demo_fault &f : demo_faults()) {
    relay_definition relay = demo_relay();
    relay.name = f.name;
    relay.input = std::make_shared<const phasor_table>(fault_phasor_table(
        generate(system, f.fault, profile(f)), std::string("the demo's ") + f.what));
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
                         summary.first_trip + 1 - inception(demo_faults()[k]));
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
