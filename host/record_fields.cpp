/*
 * Turns the bytes of a record into text and checked numbers back into bytes, guided by the field
 * table. Reads and writes both go to the record's address plus the field's offset plus element
 * times element size, and wider values are copied with memcpy, so no pointer of the value's own
 * type is formed. field_text splits a field into elements and leaves each to element_text. The two
 * setting helpers look a name up and fill a setting_value, which write_setting then stores without
 * a range check.
 */
#include "host/record_fields.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "host/numbers.h"

namespace varnel_host {

namespace {

const unsigned char *field_bytes(const Varnel_instance &record, const varnel::field &f,
                                 uint32_t element) {
  return reinterpret_cast<const unsigned char *>(&record) + f.offset +
         element * varnel::element_size(f.type);
}

std::string address_text(const Varnel_instance &record, const void *address) {
  if (address == nullptr) return "\"null\"";
  const auto *base = reinterpret_cast<const unsigned char *>(&record);
  const auto *p = static_cast<const unsigned char *>(address);
  // Record-internal addresses are shown by offset: they are the same in
  // every run, host addresses are not.
  if (p >= base && p < base + sizeof(Varnel_instance)) {
    // The address one past the record's last byte does not count as internal: with p equal to base
    // the text is "record+0", and the largest offset shown is the record's size less one.
    return fmt::format("\"record+{}\"", p - base);
  }
  return fmt::format("\"{}\"", address);
}

}  // namespace

bool is_setting(const varnel::field &f) {
  const bool numeric = f.type == varnel::field_type::u8 || f.type == varnel::field_type::i16 ||
                       f.type == varnel::field_type::f32;
  // Both conditions must hold: a numeric field with any other writer is no setting, and neither is
  // a host-written address or bytes field.
  const bool host_written =
      f.written_by == varnel::writer::host || f.written_by == varnel::writer::creation_host;
  return numeric && host_written;
}

const varnel::field *find_field(std::string_view name) {
  for (const varnel::field &f : varnel::record_fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

const varnel::field &zone_settings_field() {
  static const varnel::field *f = find_field("zone_settings");
  return *f;
}

std::vector<std::string> setting_names() {
  std::vector<std::string> names;
  for (const varnel::field &f : varnel::record_fields) {
    // Compares addresses, not names. This works because find_field returns a pointer into
    // record_fields itself, so there is one object per field.
    if (is_setting(f) && &f != &zone_settings_field()) names.emplace_back(f.name);
  }
  return names;
}

std::string integer_fit_error(const varnel::field &f, int64_t value) {
  int64_t low = 0, high = 0;
  if (f.type == varnel::field_type::u8) {
    high = std::numeric_limits<uint8_t>::max();
  } else {
    // Any type but u8 gets the i16 range, so this is to be asked for integer fields only. For a
    // u8, low stays 0 and -1 is refused.
    low = std::numeric_limits<int16_t>::min();
    high = std::numeric_limits<int16_t>::max();
  }
  if (value >= low && value <= high) return {};
  return fmt::format("{} does not fit {} ({} to {})", value, varnel::type_name(f.type), low, high);
}

// The casts keep only the low bits, so the integer must fit already: 300 in a u8 field would be
// stored as 44. The field pointer must not be null and the element must lie below the field's
// count.
void write_setting(Varnel_instance *record, const setting_value &value) {
  auto *p = reinterpret_cast<unsigned char *>(record) + value.field->offset +
            value.element * varnel::element_size(value.field->type);
  switch (value.field->type) {
    case varnel::field_type::u8: {
      const auto v = static_cast<uint8_t>(value.integer);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case varnel::field_type::i16: {
      const auto v = static_cast<int16_t>(value.integer);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case varnel::field_type::f32:
      std::memcpy(p, &value.f32, sizeof value.f32);
      break;
    default:
      break;
  }
}

std::string element_text(const Varnel_instance &record, const varnel::field &f, uint32_t element) {
  const unsigned char *p = field_bytes(record, f, element);
  switch (f.type) {
    case varnel::field_type::u8:
    case varnel::field_type::bytes:
      return std::to_string(*p);
    case varnel::field_type::i16: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return std::to_string(v);
    }
    case varnel::field_type::f32: {
      float v;
      std::memcpy(&v, p, sizeof v);
      // The letters searched for also cover "inf" and "nan", which must not get a ".0" appended. A
      // text "3" becomes "3.0", while "1e+20" stays.
      std::string text = format_float(v);
      // A TOML float needs a point or an exponent.
      if (text.find_first_of(".eni") == std::string::npos) text += ".0";
      return text;
    }
    case varnel::field_type::address:
    case varnel::field_type::signal_ref: {
      void *v;
      std::memcpy(&v, p, sizeof v);
      return address_text(record, v);
    }
    case varnel::field_type::bit_port: {
      bit_port v;
      std::memcpy(&v, p, sizeof v);
      return fmt::format("{{ address = {}, mask = 0x{:02x} }}", address_text(record, v.address),
                         v.mask);
    }
  }
  return {};
}

std::string field_text(const Varnel_instance &record, const varnel::field &f) {
  // Tested before the count, so that a bytes field of one byte is still a hex string and not a
  // bare number.
  if (f.type == varnel::field_type::bytes) {
    std::string hex = "\"";
    for (uint32_t i = 0; i < f.count; ++i) hex += fmt::format("{:02x}", *field_bytes(record, f, i));
    return hex + "\"";
  }
  if (f.count == 1) return element_text(record, f, 0);
  // Elements lie row after row: 6 elements in 2 rows give 3 columns, and row 1, column 2 is
  // element 5.
  const uint32_t columns = f.count / f.rows;
  std::string text = "[";
  for (uint32_t row = 0; row < f.rows; ++row) {
    if (f.rows > 1) text += row == 0 ? "[" : ", [";
    for (uint32_t c = 0; c < columns; ++c) {
      if (c > 0) text += ", ";
      text += element_text(record, f, row * columns + c);
    }
    if (f.rows > 1) text += "]";
  }
  return text + "]";
}

setting_value f32_setting(const char *name, float value, uint32_t element) {
  setting_value v;
  v.field = find_field(name);
  v.element = element;
  v.f32 = value;
  return v;
}

setting_value integer_setting(const char *name, int64_t value, uint32_t element) {
  setting_value v;
  v.field = find_field(name);
  v.element = element;
  v.integer = value;
  return v;
}

}  // namespace varnel_host
