// to_utf8 for Windows, which has no iconv: the code page named as iconv
// names it (CP1252, WINDOWS-1252, ISO-8859-1, LATIN1, SHIFT_JIS, ...) is
// taken to its Windows number and converted through UTF-16.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <optional>

#include "host/comtrade/comtrade_text.h"

namespace varnel_host::comtrade_text {

namespace {

std::optional<UINT> windows_code_page(const std::string &name) {
  std::string key;  // upper case without '-' and '_'
  for (char c : name) {
    if (c != '-' && c != '_') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const auto number_after = [&](const std::string &prefix) -> std::optional<UINT> {
    if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) return {};
    UINT n = 0;
    for (std::size_t i = prefix.size(); i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i])) || n > 100000) return {};
      n = n * 10 + static_cast<UINT>(key[i] - '0');
    }
    return n;
  };
  static const std::pair<const char *, UINT> named[] = {
      {"UTF8", CP_UTF8}, {"ASCII", 20127}, {"USASCII", 20127}, {"LATIN1", 28591}, {"SHIFTJIS", 932},
      {"SJIS", 932},     {"GBK", 936},     {"GB2312", 936},    {"BIG5", 950},     {"EUCKR", 51949},
      {"EUCJP", 20932},  {"KOI8R", 20866}, {"KOI8U", 21866},
  };
  for (const auto &[n, page] : named) {
    if (key == n) return page;
  }
  if (const auto part = number_after("ISO8859")) {
    if (*part >= 1 && *part <= 15) return 28590 + *part;
    return {};
  }
  for (const char *prefix : {"CP", "WINDOWS", "IBM"}) {
    if (const auto page = number_after(prefix)) return page;
  }
  return {};
}

}  // namespace

namespace {

// UTF-8 of `wide` (UTF-16).
std::string from_wide(const std::wstring &wide) {
  const int wide_size = static_cast<int>(wide.size());
  const int out_size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(out_size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data(), out_size, nullptr, nullptr);
  return out;
}

// `text` in UTF-16, or nothing when `flags` refuse one of its bytes.
std::optional<std::wstring> to_wide(UINT page, std::string_view text, DWORD flags) {
  const int size = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(page, flags, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(page, flags, text.data(), size, wide.data(), wide_size);
  return wide;
}

}  // namespace

std::string to_utf8(std::string_view text, const std::string &code_page, const std::string &name,
                    std::size_t &replaced, bool strict) {
  replaced = 0;
  const std::optional<UINT> page = windows_code_page(code_page);
  CPINFO info;
  if (!page || !GetCPInfo(*page, &info))
    throw comtrade_error(name + ": Windows does not know the code page '" + code_page + "'");
  if (text.empty()) return {};
  if (strict) {
    // A character cut by the end of a sample of the text does not count.
    for (std::size_t cut = 0; cut < 4 && cut < text.size(); ++cut) {
      if (const auto wide = to_wide(*page, text.substr(0, text.size() - cut), MB_ERR_INVALID_CHARS))
        return from_wide(*wide);
    }
    return {};
  }
  if (const auto wide = to_wide(*page, text, MB_ERR_INVALID_CHARS)) return from_wide(*wide);
  // Bytes the code page does not define become U+FFFD.
  const std::wstring wide = to_wide(*page, text, 0).value_or(std::wstring());
  for (wchar_t c : wide) replaced += c == L'\xFFFD' ? 1 : 0;
  if (replaced == 0) replaced = 1;
  return from_wide(wide);
}

}  // namespace varnel_host::comtrade_text
