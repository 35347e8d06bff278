// Replaces the global operator new and delete to count the bytes held. In
// its own file, so no caller sees through them when inlining.
#include "allocation_counter.h"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::size_t held = 0, most = 0;

}  // namespace

void *operator new(std::size_t size) {
  void *block = std::malloc(size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  held += malloc_usable_size(block);
  if (held > most) most = held;
  return block;
}

void operator delete(void *block) noexcept {
  if (!block) return;
  held -= malloc_usable_size(block);
  std::free(block);
}

void operator delete(void *block, std::size_t) noexcept {
  operator delete(block);
}

namespace allocation_counter {

std::size_t live() {
  return held;
}
std::size_t peak() {
  return most;
}
void reset_peak() {
  most = held;
}

}  // namespace allocation_counter
