#include "host/toml_text.h"

#include <fmt/format.h>

#include "host/host_error.h"

namespace varnel_host {

namespace {

// Finds the first key with too many parts, without parsing: dots outside
// strings and comments are counted between the characters that end a key
// or a value. A value holds at most one dot (1.5, 07:32:00.25), so only a
// dotted key or header reaches the limit. Returns the dot's offset, or npos.
std::size_t first_long_key(std::string_view text) {
  int dots = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::string_view quote =
          text.substr(i, 3) == std::string(3, c) ? text.substr(i, 3) : text.substr(i, 1);
      i += quote.size();
      // Basic strings escape with a backslash; literal strings do not.
      while (i < text.size() && text.substr(i, quote.size()) != quote) {
        if (c == '"' && text[i] == '\\') ++i;
        if (quote.size() == 1 && i < text.size() && text[i] == '\n') break;  // unterminated
        ++i;
      }
      if (i < text.size() && text[i] == '\n') continue;
      i += quote.size();
      // A multi-line string may end in one or two quotes of its own: """a"""".
      for (int extra = 0; quote.size() == 3 && extra < 2 && i < text.size() && text[i] == c;
           ++extra) {
        ++i;
      }
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '.') {
      if (++dots >= max_key_parts) return i;
    } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == '=' || c == ',' || c == '\n') {
      dots = 0;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

toml::table parse_toml(std::string_view text, const std::string &source) {
  const std::size_t at = first_long_key(text);
  if (at != std::string_view::npos) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at; ++k) {
      if (text[k] == '\n') ++line, line_start = k + 1;
    }
    throw host_error(fmt::format("{}:{}:{}: a key of more than {} dotted parts", source, line,
                                 at - line_start + 1, max_key_parts));
  }
  try {
    return toml::parse(text, source);
  } catch (const toml::parse_error &e) {
    throw host_error(fmt::format("{}:{}:{}: {}", source, e.source().begin.line,
                                 e.source().begin.column, e.description()));
  }
}

}  // namespace varnel_host
