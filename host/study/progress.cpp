/*
 * Redraws a study's bar, count and estimated time left over the same line of standard error.
 */
#include "host/study/progress.h"

#include <cstdio>

#include <fmt/format.h>

namespace varnel_host {

void draw_progress(const std::string &label, std::size_t done, std::size_t items, double seconds) {
  constexpr int width = 30;
  // No items counts as complete, which avoids dividing by zero.
  const double part = items ? static_cast<double>(done) / static_cast<double>(items) : 1.0;
  const int filled = static_cast<int>(part * width);
  std::string left = "--";
  if (done > 0) {
    // 10 of 40 items in 20 s leave 20 * 30 / 10 = 60 s.
    left = fmt::format("{:.0f} s",
                       seconds * static_cast<double>(items - done) / static_cast<double>(done));
  }
  std::fprintf(stderr, "\r[%s%s] %zu/%zu %s, %s left   ", std::string(filled, '#').c_str(),
               std::string(width - filled, '.').c_str(), done, items, label.c_str(), left.c_str());
  std::fflush(stderr);
}

}  // namespace varnel_host
