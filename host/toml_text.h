// Parsing the TOML files the host reads (scenarios, fault descriptions,
// studies) with one check the parser lacks.
#ifndef VARNEL_HOST_TOML_TEXT_H
#define VARNEL_HOST_TOML_TEXT_H

#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace varnel_host {

// Dotted parts a key or table header may have. toml++ walks nested tables
// by recursion, so a header of some ten thousand parts overflows the stack;
// arrays and inline tables it limits itself.
inline constexpr int max_key_parts = 16;

// Parses text; throws host_error "source:line:column: ..." for a parse
// error or a key of more than max_key_parts parts.
toml::table parse_toml(std::string_view text, const std::string &source);

}  // namespace varnel_host

#endif
