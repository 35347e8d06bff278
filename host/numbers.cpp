/*
 * Reads decimal text as a float, writes a float as text, and finds the listed name closest to a
 * given one. The functions share no state, and both conversions go through <charconv>, so the
 * locale cannot change the decimal point.
 */
#include "host/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace varnel_host {

parse_status parse_float(std::string_view text, float *value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus sign itself, so with the '+' gone "+-1" would read as -1.
    if (!text.empty() && text.front() == '-') return parse_status::not_a_number;
  }
  if (text.empty()) return parse_status::not_a_number;
  float parsed = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec == std::errc::result_out_of_range) return parse_status::out_of_range;
  // In "1.5x" parsing stops at the x, short of the end. As with the other failures, *value stays
  // untouched.
  if (ec != std::errc() || end != text.data() + text.size()) return parse_status::not_a_number;
  *value = parsed;
  return parse_status::ok;
}

std::string format_float(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string nearest_name(std::string_view name, const std::vector<std::string> &candidates) {
  // The distance costs name x candidate steps: a megabyte of key in a file
  // would take minutes. No name is this long, and a hint needs no more.
  name = name.substr(0, 64);
  std::string best;
  std::size_t best_distance = 0;
  std::vector<std::size_t> row;
  for (const std::string &candidate : candidates) {
    // Levenshtein distance, one row at a time.
    row.resize(candidate.size() + 1);
    for (std::size_t j = 0; j <= candidate.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= candidate.size(); ++j) {
        const std::size_t above = row[j];
        const std::size_t cost = name[i - 1] == candidate[j - 1] ? 0 : 1;
        // row[j] still holds the previous row's entry, row[j - 1] already this row's, and diagonal
        // the previous row's at j - 1. For "ab" against "b" the row goes 0 1, then 1 1, then 2 1:
        // distance 1.
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
        diagonal = above;
      }
    }
    // best_distance starts at 0, which no distance is below, so the empty best lets the first
    // candidate in. On a tie the earlier one stays.
    if (best.empty() || row[candidate.size()] < best_distance) {
      best = candidate;
      best_distance = row[candidate.size()];
    }
  }
  return best;
}

}  // namespace varnel_host
