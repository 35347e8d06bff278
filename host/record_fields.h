// The record's fields by name, from the one field table: which of them a
// scenario may set, how a value is checked against its field, and how a
// field's value is written as text.
#ifndef VARNEL_HOST_RECORD_FIELDS_H
#define VARNEL_HOST_RECORD_FIELDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <varnel/field_table.h>
#include <varnel/instance.h>

namespace varnel_host {

// A setting is a number the host may write: a u8, i16 or f32 field written by
// the host, or by creation and then possibly by the host. zone_settings is a
// setting too, addressed by zone, half and entry name instead.
bool is_setting(const varnel::field &f);
const varnel::field *find_field(std::string_view name);
const varnel::field &zone_settings_field();
// Names of the settings other than zone_settings, in record order.
std::vector<std::string> setting_names();

// "earth" (entries 0..7 of a zone) or "phase" (entries 8..15).
inline constexpr const char *zone_half_names[2] = {"earth", "phase"};
inline constexpr int zone_entries_per_half = 8;

// One value for one element of a setting, already checked against the field.
struct setting_value {
  const varnel::field *field = nullptr;
  uint32_t element = 0;
  float f32 = 0.0f;     // f32 fields
  int64_t integer = 0;  // u8 and i16 fields
};

// A value for the named field (a name of the field table), unchecked: for
// settings the host itself derives.
setting_value f32_setting(const char *name, float value, uint32_t element = 0);
setting_value integer_setting(const char *name, int64_t value, uint32_t element = 0);

// Empty when value fits an element of f, else why not ("300 does not fit u8").
std::string integer_fit_error(const varnel::field &f, int64_t value);

void write_setting(Varnel_instance *record, const setting_value &value);

// One element as text: floats shortest round trip, addresses as "null",
// "record+OFFSET" or hex, bit ports as "{ address = ..., mask = 0x.. }".
std::string element_text(const Varnel_instance &record, const varnel::field &f, uint32_t element);
// The whole field: a scalar, a list, or a list of rows for two-dimensional
// fields; bytes fields as one hex string.
std::string field_text(const Varnel_instance &record, const varnel::field &f);

}  // namespace varnel_host

#endif
