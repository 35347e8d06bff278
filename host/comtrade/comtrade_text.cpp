#include "host/comtrade/comtrade_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#if !defined(_WIN32)  // Windows: to_utf8 in code_page_windows.cpp
#include <iconv.h>
#endif

namespace varnel_host::comtrade_text {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

void split_fields(std::string_view line, std::vector<std::string_view> &fields) {
  fields.clear();
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    line.remove_prefix(comma + 1);
  }
}

bool parse_double(std::string_view text, double &value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char *end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool parse_unsigned(std::string_view text, unsigned long long &value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char *end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    unsigned long code = 0, least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, least = 0x10000;
    } else {
      return i;
    }
    if (size - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return i;
    i += length;
  }
  return std::string_view::npos;
}

#if !defined(_WIN32)
std::string to_utf8(std::string_view text, const std::string &code_page, const std::string &name) {
  iconv_t converter = iconv_open("UTF-8", code_page.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw comtrade_error(name + ": iconv does not know the code page '" + code_page + "'");
  std::string out(text.size() * 4 + 16, '\0');
  char *in_ptr = const_cast<char *>(text.data());
  std::size_t in_left = text.size();
  char *out_ptr = out.data();
  std::size_t out_left = out.size();
  // Each input byte starts at most one character, four bytes of UTF-8, so one
  // call converts everything; input left over is a failure.
  const std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1) || in_left != 0)
    throw comtrade_error(name + ": text is neither UTF-8 nor " + code_page + " (byte " +
                         std::to_string(text.size() - in_left) + ")");
  out.resize(out.size() - out_left);
  return out;
}
#endif

std::string cfg_time_text(const comtrade_time &time, int digits) {
  char buffer[64];
  const std::int64_t fraction = digits == 9 ? time.nanosecond : time.nanosecond / 1000;
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d,%02d:%02d:%02d.%0*lld", time.day, time.month,
                time.year, time.hour, time.minute, time.second, digits,
                static_cast<long long>(fraction));
  return buffer;
}

std::string number_ranges(const std::vector<int> &numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace varnel_host::comtrade_text
