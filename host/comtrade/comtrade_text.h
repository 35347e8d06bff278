// Text helpers shared by the COMTRADE reader, writer and summary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/comtrade/comtrade.h"

namespace varnel_host::comtrade_text {

// Without surrounding blanks, tabs and carriage returns.
std::string_view trim(std::string_view text);

// The comma-separated fields of one line, each trimmed, into `fields`.
void split_fields(std::string_view line, std::vector<std::string_view> &fields);

// Locale-independent; a leading '+' is allowed; false unless the whole text
// is a finite number.
bool parse_double(std::string_view text, double &value);
bool parse_unsigned(std::string_view text, unsigned long long &value);

// Offset of the first byte that breaks UTF-8, or npos when the text is valid.
std::size_t first_invalid_utf8(std::string_view text);

// `text` re-encoded from `code_page` to UTF-8 with iconv. A byte sequence
// the code page does not define becomes U+FFFD and is counted in
// `replaced`; with `strict` it makes the result empty instead (one cut by
// the end of the text ends it). Throws
// comtrade_error naming `name` when iconv does not know the code page.
std::string to_utf8(std::string_view text, const std::string &code_page, const std::string &name,
                    std::size_t &replaced, bool strict = false);

// How much `utf8`, decoded from `raw` with `code_page` (CP1251, GBK or
// CP1252), looks like text in that code page's script: letters where words
// are count for it, stray symbols against it. Only the comparison between
// code pages means anything.
long text_score(std::string_view raw, std::string_view utf8, std::string_view code_page);

// "dd/mm/yyyy,hh:mm:ss.ffffff" with `digits` (6 or 9) after the point.
std::string cfg_time_text(const comtrade_time &time, int digits);

// "1-4, 7, 9-12" for a sorted list of channel numbers.
std::string number_ranges(const std::vector<int> &numbers);

}  // namespace varnel_host::comtrade_text
