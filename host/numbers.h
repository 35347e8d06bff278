// Text to float and back without loss: a decimal goes straight to the nearest
// float (a detour through double can round twice), and a float is written as
// the shortest decimal that reads back to the same bits.
#ifndef VARNEL_HOST_NUMBERS_H
#define VARNEL_HOST_NUMBERS_H

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_host {

// The host's one pi, for its own double-precision geometry and waveforms.
inline constexpr double pi = 3.14159265358979323846;

// A length, rate or ratio that can be divided by: finite and above zero.
inline bool positive_finite(double x) {
  return std::isfinite(x) && x > 0;
}

enum class parse_status { ok, not_a_number, out_of_range };

// Accepts what std::from_chars accepts (including inf and nan), a leading
// '+', and surrounding blanks. Out of range: a finite decimal whose value
// lies beyond the float range, above or below (a non-zero value that would
// read as zero).
parse_status parse_float(std::string_view text, float *value);

// Shortest round-trip decimal, e.g. "0.1", "1e+20", "inf", "-nan".
std::string format_float(float value);

// The candidate nearest to name by edit distance, for "did you mean" hints;
// empty when there are no candidates.
std::string nearest_name(std::string_view name, const std::vector<std::string> &candidates);

}  // namespace varnel_host

#endif
