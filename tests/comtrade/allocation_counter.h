// Bytes held by operator new, counted by replacing it (allocation_counter.cpp).
#pragma once

#include <cstddef>

namespace allocation_counter {

std::size_t live();
// The most held since the last reset_peak().
std::size_t peak();
void reset_peak();

}  // namespace allocation_counter
