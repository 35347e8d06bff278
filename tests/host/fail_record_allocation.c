/* Preloaded into varnel to make the real library's creation fail: an
 * allocation of exactly one instance record returns null, every other one
 * goes on to the next calloc (the C library's, or the sanitizer's that owns
 * the heap under the asan preset). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

#include <varnel/instance.h>

typedef void *calloc_fn(size_t count, size_t size);

void *calloc(size_t count, size_t size) {
  static calloc_fn *next;
  static int resolving;
  if (count == 1 && size == VARNEL_RECORD_SIZE) return NULL;
  if (!next) {
    /* dlsym may allocate while it looks calloc up: that one call fails. */
    if (resolving) return NULL;
    resolving = 1;
    *(void **)&next = dlsym(RTLD_NEXT, "calloc");
    resolving = 0;
    if (!next) return NULL;
  }
  return next(count, size);
}
