/*
 * Cuts lines into fields, parses numbers, checks and re-encodes text, and formats times and
 * channel lists. Trimmed and split results are views into the caller's text, which must outlive
 * them. Raw bytes that are not UTF-8 can go through to_utf8 once for each candidate code page, and
 * text_score then rates each decoding together with the raw bytes. The functions keep no state
 * between calls; a converter lives for one to_utf8 call.
 */
#include "host/comtrade/comtrade_text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#if !defined(_WIN32)  // Windows: to_utf8 in code_page_windows.cpp
#include <iconv.h>
#endif

namespace varnel_host::comtrade_text {

// Text of blanks alone gives an empty view. A line feed is not stripped.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Clears `fields` first, so one vector can serve many lines. Empty fields are kept: "a,,b," gives
// four, and an empty line gives one.
void split_fields(std::string_view line, std::vector<std::string_view> &fields) {
  fields.clear();
  for (;;) {
    const std::size_t comma = line.find(',');
    // Without a comma the count is npos, and substr takes the rest of the line as the last field.
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    line.remove_prefix(comma + 1);
  }
}

bool parse_double(std::string_view text, double &value) {
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char *end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // The pointer test refuses trailing characters such as "1.5x", and isfinite refuses the "inf"
  // and "nan" that from_chars accepts. `value` may already be overwritten when the result is
  // false.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool parse_unsigned(std::string_view text, unsigned long long &value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const char *end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // Too large a number sets ec and fails, as does a minus sign, which from_chars does not take for
  // unsigned types.
  return result.ec == std::errc() && result.ptr == end;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    std::size_t length = 0;
    // `least` is the smallest code point that needs this length; a smaller code is an overlong
    // form.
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
      // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up cannot start a character.
      return i;
    }
    // Must come before the continuation bytes are read. A character cut by the end is reported at
    // its lead byte.
    if (size - i < length) return i;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      // Each continuation byte adds six bits: C2 B0 gives 2 << 6 | 0x30 = 0xB0, while C0 AF gives
      // 0x2F, below 0x80 and so overlong.
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return i;
    i += length;
  }
  return std::string_view::npos;
}

#if !defined(_WIN32)
namespace {

// Converts `text` through a small buffer, handing each piece of UTF-8 to
// `put`; false when `strict` and a byte sequence is not defined.
template <typename Put>
bool convert(iconv_t converter, std::string_view text, bool strict, std::size_t &replaced,
             Put put) {
  char buffer[16384];
  char *in_ptr = const_cast<char *>(text.data());
  std::size_t in_left = text.size();
  replaced = 0;
  // Returns the converter to its initial shift state, since to_utf8 runs the same one twice.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    char *out_ptr = buffer;
    std::size_t out_left = sizeof buffer;
    const std::size_t result = iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left);
    put(std::string_view(buffer, sizeof buffer - out_left));
    // E2BIG only means the buffer is full: iconv has advanced in_ptr, and the next round goes on
    // with an empty buffer.
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    if (strict && errno == EINVAL) break;  // a character cut by the end of a sample of the text
    if (strict) return false;
    // EILSEQ, or a sequence cut by the end: one byte becomes U+FFFD.
    put("\xEF\xBF\xBD");
    // Skips a single byte, so decoding can pick up again at the very next one.
    ++in_ptr, --in_left, ++replaced;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

std::string to_utf8(std::string_view text, const std::string &code_page, const std::string &name,
                    std::size_t &replaced, bool strict) {
  iconv_t converter = iconv_open("UTF-8", code_page.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw comtrade_error(name + ": iconv does not know the code page '" + code_page + "'");
  // Twice: once to measure, once into a string of that size, so the text
  // costs its decoded size and no more.
  std::size_t size = 0;
  std::string out;
  // A strict failure here skips the second pass and leaves `out` empty. convert restarts
  // `replaced` from 0, so two passes do not count twice.
  const bool clean = convert(converter, text, strict, replaced,
                             [&size](std::string_view piece) { size += piece.size(); });
  if (clean) {
    out.reserve(size);
    convert(converter, text, strict, replaced, [&out](std::string_view piece) { out += piece; });
  }
  iconv_close(converter);
  return out;
}
#endif

namespace {

bool ascii_letter(unsigned long c) {
  // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61).
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Punctuation found in ordinary text in any of the code pages.
bool common_symbol(unsigned long c) {
  // These cost nothing in text_score, where other symbols beyond ASCII cost 2.
  switch (c) {
    case 0xA7:
    case 0xA9:
    case 0xAB:
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB5:
    case 0xB7:
    case 0xBB:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2022:
    case 0x2116:
    case 0x20AC:
      return true;
    default:
      return false;
  }
}

// Expects valid UTF-8, as the lead byte alone decides the length; the bound on i + k only keeps a
// cut last character from reading past the end.
std::vector<unsigned long> code_points(std::string_view utf8) {
  std::vector<unsigned long> out;
  const auto *b = reinterpret_cast<const unsigned char *>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = b[i];
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    unsigned long c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) c = c << 6 | (b[i + k] & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

}  // namespace

long text_score(std::string_view raw, std::string_view utf8, std::string_view code_page) {
  long score = 0;
  if (code_page == "GBK") {
    // Two bytes a character; the common characters (GB2312 level 1) weigh
    // most, full-width punctuation nothing, the rare extensions against.
    // Level 2 weighs little: Cyrillic small letters read as GBK land there.
    const auto *b = reinterpret_cast<const unsigned char *>(raw.data());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // ASCII bytes and a lone last byte leave the score as it is.
      if (b[i] < 0x80 || i + 1 >= raw.size()) continue;
      // Steps over the trail byte so that it is not taken for the next lead. D6 D0 scores 3, A3 AC
      // scores 0 and 81 40 scores -2.
      const unsigned lead = b[i], trail = b[++i];
      const bool gb2312 = trail >= 0xA1 && trail <= 0xFE;
      score += gb2312 && lead >= 0xB0 && lead <= 0xD7   ? 3
               : gb2312 && lead >= 0xD8 && lead <= 0xF7 ? 1
               : gb2312 && lead >= 0xA1 && lead <= 0xA9 ? 0
                                                        : -2;
    }
    return score;
  }
  const std::vector<unsigned long> c = code_points(utf8);
  const bool cyrillic = code_page == "CP1251";
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] < 0x80) continue;
    const bool by_latin =
        (i > 0 && ascii_letter(c[i - 1])) || (i + 1 < c.size() && ascii_letter(c[i + 1]));
    // 0xD7 and 0xF7 are the multiplication and division signs, which lie among the accented
    // letters.
    const bool letter = cyrillic ? c[i] >= 0x400 && c[i] <= 0x45F
                                 : (c[i] >= 0xC0 && c[i] <= 0x17F && c[i] != 0xD7 && c[i] != 0xF7);
    if (letter) {
      // Cyrillic words stand alone; accented Latin letters sit among
      // plain ones.
      score += cyrillic ? (by_latin ? 0 : 1) : (by_latin ? 1 : -1);
    } else if (!common_symbol(c[i])) {
      score -= 2;
    }
  }
  return score;
}

std::string cfg_time_text(const comtrade_time &time, int digits) {
  char buffer[64];
  // `digits` must be 6 or 9 to match this scale; microseconds are cut, not rounded.
  const std::int64_t fraction = digits == 9 ? time.nanosecond : time.nanosecond / 1000;
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d,%02d:%02d:%02d.%0*lld", time.day, time.month,
                time.year, time.hour, time.minute, time.second, digits,
                static_cast<long long>(fraction));
  return buffer;
}

std::string number_ranges(const std::vector<int> &numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    // Extends j to the end of a run of consecutive numbers: 1, 2, 3, 7 gives "1-3, 7". A repeated
    // number ends the run and is listed again.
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
