// Loads the built library by path and finds its three entry points by name,
// as a real host does.
#ifndef VARNEL_TESTS_LIBRARY_LOADER_H
#define VARNEL_TESTS_LIBRARY_LOADER_H

#include <string>

#include <varnel/instance.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnel_test {

// Holds the three entry points, null until load succeeds in finding them. The library handle is
// not kept or closed, so the pointers stay usable and the struct can be copied freely.
struct Library {
  Varnel_init_fn init = nullptr;
  Varnel_step_fn step = nullptr;
  Varnel_cleanup_fn cleanup = nullptr;

  // Returns true only with all three pointers set. On false a message is in *error, so error must
  // not be null.
  bool load(const std::string &path, std::string *error) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
      *error = "cannot load " + path;
      return false;
    }
    auto sym = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(h, name)); };
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      *error = std::string("cannot load ") + path + ": " + dlerror();
      return false;
    }
    auto sym = [&](const char *name) { return dlsym(h, name); };
#endif
    // The lookup uses the plain names, so the library must export them unmangled.
    init = reinterpret_cast<Varnel_init_fn>(sym("Varnel_init"));
    step = reinterpret_cast<Varnel_step_fn>(sym("Varnel_step"));
    cleanup = reinterpret_cast<Varnel_cleanup_fn>(sym("Varnel_cleanup"));
    if (!init || !step || !cleanup) {
      *error = path + " lacks one of Varnel_init, Varnel_step, Varnel_cleanup";
      return false;
    }
    return true;
  }
};

}  // namespace varnel_test

#endif
