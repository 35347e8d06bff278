/*
 * Writes a record as lines of "name = value", using field_text and element_text for the values.
 * dump_record reads a record it is given, while settings_toml creates a relay of its own, reads
 * its settings and hands it back to the library before returning.
 */
#include "host/record_text.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "host/host_error.h"
#include "host/record_fields.h"

namespace varnel_host {

std::string dump_record(const Varnel_instance &record) {
  std::string text;
  for (const varnel::field &f : varnel::record_fields) {
    // A search from the end limited to position 0 finds the prefix only at the start of the name.
    if (std::string_view(f.name).rfind("reserved_", 0) == 0) continue;
    text += fmt::format("{} = {}\n", f.name, field_text(record, f));
  }
  return text;
}

std::string settings_toml(const relay_library &lib, double reach_r, double reach_x,
                          double angle_deg, int32_t direction_mode) {
  Varnel_instance *record = lib.init(reach_r, reach_x, angle_deg, direction_mode);
  if (!record) throw host_error("Varnel_init returned null (creation failed)");
  std::string text = fmt::format(
      "# Every setting of a relay after creation, by the names a scenario uses.\n"
      "# Writer: host (0 until the host writes it) or creation (may be overridden).\n"
      "[[relay]]\n"
      "name = \"relay\"\n"
      "reach_r = {}\nreach_x = {}\nangle_deg = {}\ndirection_mode = {}\n\n[relay.settings]\n",
      reach_r, reach_x, angle_deg, direction_mode);
  const varnel::field &zones = zone_settings_field();
  for (const varnel::field &f : varnel::record_fields) {
    // The zone settings get their own sections below, so they are left out here.
    if (!is_setting(f) || &f == &zones) continue;
    const std::string count = f.count > 1 ? fmt::format(" x{}", f.count) : "";
    text += fmt::format("{} = {}  # {}{}, {}\n", f.name, field_text(*record, f),
                        varnel::type_name(f.type), count, varnel::writer_name(f.written_by));
  }
  for (int zone = 0; zone < VARNEL_ZONES; ++zone) {
    for (int half = 0; half < 2; ++half) {
      text += fmt::format("\n[relay.zone.{}.{}]\n", zone, zone_half_names[half]);
      for (int entry = 0; entry < zone_entries_per_half; ++entry) {
        // Each zone has 16 entries, the "earth" half first: zone 2, "phase" (half 1), entry 3 is
        // element 32 + 8 + 3 = 43.
        const uint32_t element = zone * 16 + half * zone_entries_per_half + entry;
        text += fmt::format("{} = {}\n", varnel::zone_entry_names[entry],
                            element_text(*record, zones, element));
      }
    }
  }
  // The text holds its own characters, so nothing in it refers to the record once that is
  // released.
  lib.cleanup(record);
  return text;
}

}  // namespace varnel_host
