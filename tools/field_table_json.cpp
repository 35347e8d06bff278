// Writes the record's field table as JSON, for hosts that have no C header
// (Python ctypes, MATLAB, ...). Every row comes from core/field_table.h; this
// program only formats it.
//
//   varnel_field_table_json OUTPUT.json
#include <cstdio>
#include <string>

#include <varnel/field_table.h>

namespace {

std::string quoted(const char *s) {
  std::string out = "\"";
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json() {
  using varnel::field_type;
  std::string s = "{\n";
  s += "  \"record\": \"Varnel_instance\",\n";
  const varnel::field &last = varnel::record_fields[std::size(varnel::record_fields) - 1];
  s += "  \"size\": " + std::to_string(last.offset + last.count * varnel::element_size(last.type)) +
       ",\n";
  s += "  \"byte_order\": \"little\",\n";
  // Element sizes in bytes. A bit_port is an 8-byte address of one host byte
  // followed by a 1-byte mask; a signal_ref is the 8-byte address of one f32.
  s += "  \"types\": {";
  const field_type types[] = {field_type::u8,      field_type::i16,      field_type::f32,
                              field_type::address, field_type::bit_port, field_type::signal_ref,
                              field_type::bytes};
  for (std::size_t i = 0; i < std::size(types); ++i) {
    s += (i ? ", " : "") + quoted(varnel::type_name(types[i])) + ": " +
         std::to_string(varnel::element_size(types[i]));
  }
  s += "},\n";
  s += "  \"bit_port\": {\"address\": 0, \"mask\": 8},\n";
  s += "  \"zone_settings_entries\": [";
  for (std::size_t e = 0; e < std::size(varnel::zone_entry_names); ++e) {
    s += (e ? ", " : "") + quoted(varnel::zone_entry_names[e]);
  }
  s += "],\n";
  s += "  \"fields\": [\n";
  for (std::size_t i = 0; i < std::size(varnel::record_fields); ++i) {
    const varnel::field &f = varnel::record_fields[i];
    s += "    {\"name\": " + quoted(f.name) + ", \"offset\": " + std::to_string(f.offset) +
         ", \"type\": " + quoted(varnel::type_name(f.type)) +
         ", \"count\": " + std::to_string(f.count) + ", \"rows\": " + std::to_string(f.rows) +
         ", \"written_by\": " + quoted(varnel::writer_name(f.written_by)) +
         ", \"after_creation\": " + quoted(f.after_creation) + "}";
    s += i + 1 < std::size(varnel::record_fields) ? ",\n" : "\n";
  }
  s += "  ]\n}\n";
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  const std::string text = json();
  std::FILE *out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
