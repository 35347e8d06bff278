// The relay library, loaded at run time by path and used only through its
// three exported entry points, as any host of the binary interface would.
#ifndef VARNEL_HOST_LIBRARY_H
#define VARNEL_HOST_LIBRARY_H

#include <string>

#include <varnel/instance.h>

namespace varnel_host {

struct relay_library {
  std::string path;
  void *handle = nullptr;
  Varnel_init_fn init = nullptr;
  Varnel_step_fn step = nullptr;
  Varnel_cleanup_fn cleanup = nullptr;
};

// Throws host_error when the file cannot be loaded or lacks an entry point.
// The library stays loaded until the process ends: its module-wide
// countdowns must not be reset between runs of one process.
relay_library load_library(const std::string &path);

// Rizoro_dura.so (Rizoro_dura.dll) in the folder of the running executable.
std::string default_library_path();

}  // namespace varnel_host

#endif
