/*
 * Checks relays on the record that creation and their own settings leave, and a file's COMTRADE
 * inputs on the raw TOML, and returns the findings as code and text pairs rather than throwing for
 * them. format_warnings joins both kinds into lines. add_derive_stale_key registers a relay key
 * whose handler appends drop-off, slanted and extra-limit entries to the relay definition, so a
 * record built from it later can follow the reaches. That handler and the staleness check hold the
 * same formulas, and the check compares floats exactly, so a change to one belongs in the other
 * too.
 */
#include "host/warnings/setting_warnings.h"
#include "host/maths.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/numbers.h"
#include "host/record_fields.h"
#include "host/run.h"
#include "host/study/characteristic.h"
#include "host/toml_text.h"

namespace varnel_host {

namespace {

// Fields match by address, not by name, so f has to be the same object the settings point to. This
// tells a value the relay wrote from one that creation left, which the record alone cannot show.
bool writes(const relay_definition &relay, const varnel::field *f, uint32_t element) {
  for (const setting_value &v : relay.settings) {
    if (v.field == f && v.element == element) return true;
  }
  return false;
}

// Judges the table as typed. An absent or different kind ends it, as does a rated_voltage that is
// not a number; integers and floats both pass. Zero and negative voltages match neither range
// below and draw no warning.
void comtrade_input_warnings(const toml::table &input, const std::string &where,
                             std::vector<setting_warning> &out) {
  if (input.get("kind") == nullptr || input.get("kind")->value<std::string>() != "comtrade") {
    return;
  }
  const toml::node *v = input.get("rated_voltage");
  if (!v || !v->is_number()) return;
  const double volts = v->value<double>().value_or(0);
  const std::string side = input.get("rated_side")
                               ? input.get("rated_side")->value<std::string>().value_or("primary")
                               : "primary";
  // The suggestion is the number times 1000: 110 on the primary side is answered with 110000,
  // while 1000 itself draws no warning.
  if (side == "primary" && volts > 0 && volts < 1000) {
    out.push_back({"rated_voltage",
                   fmt::format("{}: rated_voltage = {:g} on the primary side looks like kV; volts "
                               "are asked ({:g})",
                               where, volts, volts * 1000)});
  }
  if (side == "secondary" && volts > 0 && volts < 1) {
    out.push_back({"rated_voltage",
                   fmt::format("{}: rated_voltage = {:g} on the secondary side looks like kV; "
                               "volts are asked ({:g})",
                               where, volts, volts * 1000)});
  }
}

}  // namespace

// Findings accumulate and none ends the checks, so one relay can yield several: the angle first,
// then zone by zone, then zone 1's extra limit.
std::vector<setting_warning> relay_warnings(const relay_library &lib,
                                            const relay_definition &relay) {
  std::vector<setting_warning> out;
  const std::string who = "relay " + relay.name;
  // Negating the whole range test also catches a NaN angle, for which both comparisons are false.
  if (!(relay.angle_deg > 0 && relay.angle_deg < 90)) {
    out.push_back({"angle", fmt::format("{}: creation angle {:g} deg is outside (0, 90): the "
                                        "slanted sides and zone 1's extra line follow its tangent",
                                        who, relay.angle_deg)});
  }
  // Builds a relay so that the checks see creation's defaults together with the relay's settings.
  // r refers to its record, so created has to stay in scope.
  connected_relay created(lib, relay);
  const Varnel_instance &r = *created.record;
  const float t = r.tan_angle, ratio = r.drop_off_ratio;
  for (int z = 0; z < VARNEL_ZONES; ++z) {
    const int mode = r.zone_direction_mode[z];
    if (mode != 0 && mode != 1 && mode != 2) {
      out.push_back({"mode", fmt::format("{}: zone {} has direction mode {}, which the model "
                                         "treats as held: its outputs never change",
                                         who, z, mode)});
    }
    for (int half = 0; half < 2; ++half) {
      const float *e = r.zone_settings[z] + half * 8;
      const std::string where = fmt::format("{}: zone {} {}", who, z, zone_half_names[half]);
      bool off = true;
      // A half whose eight entries are all zero counts as unset and is skipped, as zone 0 is after
      // creation. A NaN is unequal to zero and keeps the half in the checks.
      for (int k = 0; k < 8; ++k) off = off && e[k] == 0.0f;
      if (off) continue;
      const bool circle = r.zone_circle[z] != 0;
      // A circle's entries 0, 1, 3 and 4 are its centres, which may lie
      // anywhere; its radii must not be negative.
      const std::vector<int> reach_entries =
          circle ? std::vector<int>{2, 5} : std::vector<int>{0, 1, 3, 4};
      for (int k : reach_entries) {
        if (std::isnan(e[k]) || e[k] < 0) {
          out.push_back({"reach", fmt::format("{}: {} is {}: no fault is inside", where,
                                              varnel::zone_entry_names[k], format_float(e[k]))});
        }
      }
      std::vector<std::string> stale;
      // There is no tolerance: with r_reach 2 and ratio 1.05, a drop-off entry typed as 1.9 is
      // stale against about 1.90476. Two NaNs count as a match.
      const auto follows = [&](int k, float expected) {
        if (!(e[k] == expected) && !(std::isnan(e[k]) && std::isnan(expected))) {
          stale.push_back(fmt::format("{} {} (from the reach: {})", varnel::zone_entry_names[k],
                                      format_float(e[k]), format_float(expected)));
        }
      };
      if (!circle) {
        follows(3, e[0] / ratio);
        follows(4, e[1] / ratio);
        follows(6, e[1] * t);
        // The division comes before the multiplication, as in the derive_stale handler; regrouping
        // could change the last bit and fail the exact comparison.
        follows(7, (e[1] / ratio) * t);
      }
      if (!stale.empty()) {
        out.push_back({"stale", fmt::format("{}: stale derived entries: {}; write them, or "
                                            "derive_stale = true",
                                            where, fmt::join(stale, ", "))});
      }
      // The pre-fault load point: a loop voltage of 1 pu (earth) or sqrt 3
      // (phase) at 30 degrees either side of the loop_re axis, either way.
      const zone_shape shape = read_zone_shape(r, z, half == 0 ? 0 : 3);
      const double v = half == 0 ? 1.0 : std::sqrt(3.0);
      bool holds = false;
      for (double a : {0.0, 30.0, -30.0, 150.0, 180.0, 210.0}) {
        holds = holds || operates_at(shape, maths::polar(v, a * pi / 180.0));
      }
      // Needs both the zone's own flag and the record's single load_slope. The slope is 0 after
      // creation, so setting the flag alone does not silence the warning.
      const bool blocked = r.load_block_enable[z] != 0 && r.load_slope != 0.0f;
      if (holds && !blocked) {
        out.push_back({"load", fmt::format("{}: the zone holds the pre-fault load point ({:.3g} "
                                           "pu within 30 deg of the loop_re axis) and is not load "
                                           "blocked: it operates on load",
                                           where, v)});
      }
    }
  }
  const varnel::field &zs = zone_settings_field();
  // Applies when the relay wrote zone 1's earth x_reach, element 1 * 16 + 0 = 16, but not the
  // limit. With tan_angle 1, tan_85deg 11.430052 and x_reach 2, the limit is (11.430052 + 1) * 2 =
  // 24.860104.
  if (writes(relay, &zs, 16) && !writes(relay, find_field("zone1_extra_limit"), 0)) {
    const float expected = (r.tan_85deg / t + 1.0f) * r.zone_settings[1][0];
    if (!(r.zone1_extra_limit == expected)) {
      out.push_back(
          {"stale", fmt::format("{}: zone1_extra_limit {} still follows the creation "
                                "reach; from zone 1's earth x_reach it is {}",
                                who, format_float(r.zone1_extra_limit), format_float(expected))});
    }
  }
  return out;
}

// A file that cannot be opened or parsed gives an empty list, just like one with nothing to query,
// so an empty result does not prove that the file was checked.
std::vector<setting_warning> input_warnings(const std::filesystem::path &file) {
  std::vector<setting_warning> out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  std::stringstream buffer;
  buffer << in.rdbuf();
  toml::table root;
  try {
    root = parse_toml(buffer.str(), file.string());
  } catch (const std::exception &) {
    return out;  // the scenario's own reader reports it
  }
  if (const toml::table *input = root["input"].as_table()) {
    comtrade_input_warnings(*input, file.string() + ": [input]", out);
  }
  if (const toml::array *relays = root["relay"].as_array()) {
    for (const toml::node &relay : *relays) {
      const toml::table *t = relay.as_table();
      if (!t) continue;
      if (const toml::table *input = (*t)["input"].as_table()) {
        comtrade_input_warnings(*input, file.string() + ": [relay.input]", out);
      }
    }
  }
  return out;
}

// The file's findings come first, then the relays in scenario order; without findings the string
// is empty.
std::string format_warnings(const relay_library &lib, const scenario &s) {
  std::string out;
  for (const setting_warning &w : input_warnings(s.source)) out += "warning: " + w.text + "\n";
  for (const relay_definition &relay : s.relays) {
    for (const setting_warning &w : relay_warnings(lib, relay)) out += "warning: " + w.text + "\n";
  }
  return out;
}

// The handler works from the settings already in relay.settings when it runs. False leaves the
// relay untouched; anything but a boolean throws.
void add_derive_stale_key() {
  add_relay_key("derive_stale", false,
                [](const toml::node &node, relay_definition &relay, const relay_key_context &c) {
                  if (!node.is_boolean()) {
                    throw host_error(c.where + ": derive_stale takes true or false");
                  }
                  if (!node.as_boolean()->get()) return;
                  const varnel::field *zs = &zone_settings_field();
                  const varnel::field *tan_field = find_field("tan_angle");
                  float base[96] = {};
                  std::set<uint32_t> written;
                  // The tangent of the creation angle serves unless the relay wrote tan_angle.
                  // When it did not, this value is added as a setting too, so that the record gets
                  // the same tangent the slanted entries are made with.
                  float t = static_cast<float>(maths::tan(relay.angle_deg * 0.017453292500000002));
                  bool tan_written = false, extra_written = false;
                  for (const setting_value &v : relay.settings) {
                    if (v.field == find_field("zone1_extra_limit")) extra_written = true;
                    if (v.field == zs) {
                      base[v.element] = v.f32;
                      written.insert(v.element);
                    }
                    if (v.field == tan_field) {
                      t = v.f32;
                      tan_written = true;
                    }
                  }
                  // Appends to the vector the loop above walks, so it may run only after that loop
                  // has ended: push_back can move the storage.
                  const auto add = [&](const varnel::field *f, uint32_t element, float value) {
                    setting_value v;
                    v.field = f;
                    v.element = element;
                    v.f32 = value;
                    relay.settings.push_back(v);
                  };
                  // Reaches not written keep creation's grading, which
                  // already follows them; only the written halves change.
                  if (!tan_written) add(tan_field, 0, t);
                  // Steps through twelve halves of eight entries: half 24 is zone 24 / 16 = 1, and
                  // (24 / 8) % 2 = 1 picks the second half's name.
                  for (uint32_t half = 0; half < 96; half += 8) {
                    if (!written.count(half) && !written.count(half + 1)) continue;
                    const float x = written.count(half) ? base[half] : 0.0f;
                    const float r = written.count(half + 1) ? base[half + 1] : 0.0f;
                    // One reach alone is refused because the other would come from creation, whose
                    // value is not at hand here; the 0 put in its place above never reaches a
                    // setting.
                    if (!written.count(half) || !written.count(half + 1)) {
                      throw host_error(fmt::format(
                          "{}: derive_stale: zone {} {} writes one of x_reach and r_reach; "
                          "write both",
                          c.where, half / 16, zone_half_names[(half / 8) % 2]));
                    }
                    // With x_reach 4.2, r_reach 2.1 and tangent 0.5, the drop-off reaches come to
                    // 4 and 2 and the slanted entries to 1.05 and 1, within float rounding.
                    add(zs, half + 3, x / 1.05f);
                    add(zs, half + 4, r / 1.05f);
                    add(zs, half + 6, r * t);
                    add(zs, half + 7, (r / 1.05f) * t);
                    // Half 16 is zone 1's earth half. A zone1_extra_limit the relay wrote itself
                    // keeps both limits from being derived.
                    if (half == 16 && !extra_written) {
                      const float limit = (11.430052f / t + 1.0f) * x;
                      add(find_field("zone1_extra_limit"), 0, limit);
                      add(find_field("zone1_extra_limit_drop"), 0, limit / 1.05f);
                    }
                  }
                });
}

}  // namespace varnel_host
