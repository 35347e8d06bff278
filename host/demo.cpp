#include "host/demo.h"

#include <cmath>
#include <memory>

namespace varnel_host {

namespace {

constexpr int load_steps = 10, fault_steps = 15, cleared_steps = 5;

void set_phasor(std::vector<float> &row, int column, double magnitude, double angle_deg) {
  const double rad = angle_deg * 3.14159265358979323846 / 180.0;
  row[column] = static_cast<float>(magnitude * std::cos(rad));
  row[column + 1] = static_cast<float>(magnitude * std::sin(rad));
}

setting_value f32_setting(const char *name, float value) {
  setting_value v;
  v.field = find_field(name);
  v.f32 = value;
  return v;
}

}  // namespace

scenario demo_scenario() {
  auto input = std::make_shared<phasor_table>();
  input->source = "the built-in demo";
  input->columns.assign(std::begin(phasor_columns), std::end(phasor_columns));
  for (int n = 0; n < load_steps + fault_steps + cleared_steps; ++n) {
    std::vector<float> row(12);
    // Per unit: 1.0 voltage, 0.5 load current lagging by 20 degrees.
    for (int k = 0; k < 3; ++k) {
      set_phasor(row, 2 * k, 1.0, -120.0 * k);
      set_phasor(row, 6 + 2 * k, 0.5, -120.0 * k - 20.0);
    }
    if (n >= load_steps && n < load_steps + fault_steps) {
      set_phasor(row, 0, 0.15, -2.0);
      set_phasor(row, 6, 5.0, -72.0);
    }
    input->values.insert(input->values.end(), row.begin(), row.end());
  }

  relay_spec relay;
  relay.name = "demo";
  // Zone 1 reaches 0.2 resistive, 0.3 reactive, line angle 75 degrees,
  // every zone in direction mode 0.
  relay.reach_r = 0.2;
  relay.reach_x = 0.3;
  relay.angle_deg = 75.0;
  relay.direction_mode = 0;
  relay.settings = {f32_setting("k0_a_re", 0.6f),    f32_setting("k0_a_im", 0.1f),
                    f32_setting("k0_b_re", 0.55f),   f32_setting("k0_b_im", 0.05f),
                    f32_setting("ef_i0_min", 0.05f), f32_setting("ef_i0_ratio", 0.1f),
                    f32_setting("ef_v0_min", 0.01f)};
  relay.input = input;
  relay.expect.trip = true;
  relay.expect.operate = {"z1_L1E"};

  scenario s;
  s.source = "demo";
  s.description =
      "Demo: balanced load for steps 1 to 10, a phase-1-to-earth fault close to the "
      "relay in steps 11 to 25, cleared from step 26.";
  s.relays.push_back(std::move(relay));
  return s;
}

}  // namespace varnel_host
