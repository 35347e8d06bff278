/* Preloaded into varnel to make the real library's creation fail: an
 * allocation of exactly one instance record returns null, every other one
 * succeeds. */
#include <stddef.h>

#include <varnel/instance.h>

/* glibc's own calloc under its exported internal name: safe to call even
   while the dynamic linker is still starting the process. */
extern void *__libc_calloc(size_t count, size_t size);

void *calloc(size_t count, size_t size) {
  if (count == 1 && size == VARNEL_RECORD_SIZE) return NULL;
  return __libc_calloc(count, size);
}
