/*
 * Loads a shared library by path, resolves its three entry points into function pointers, and
 * builds the default path beside the running executable. Each platform branch leaves a raw handle
 * and a `find` lambda, so the lookup and the check after them are common to both. Failures reach
 * the caller as host_error with the path or the loader's own text.
 */
#include "host/library.h"

#include <filesystem>

#include "host/host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnel_host {

relay_library load_library(const std::string &path) {
  relay_library lib;
  lib.path = path;
#if defined(_WIN32)
  // UTF-8 in, the wide API out; LoadLibrary wants backslashes, and a folder
  // given searches the DLL's own dependencies there too.
  std::filesystem::path file = std::filesystem::u8path(path);
  file.make_preferred();
  HMODULE h = LoadLibraryExW(file.c_str(), nullptr,
                             file.has_parent_path() ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (!h) {
    throw host_error("cannot load the relay library " + path + " (Windows error " +
                     std::to_string(GetLastError()) + ")");
  }
  auto find = [&](const char *name) { return reinterpret_cast<void *>(GetProcAddress(h, name)); };
  lib.handle = reinterpret_cast<void *>(h);
#else
  // A file that exists is loaded from there, also when its name has no
  // slash; dlopen would otherwise search the system's library folders.
  std::error_code ec;
  const std::string file = std::filesystem::is_regular_file(path, ec)
                               ? std::filesystem::absolute(path, ec).string()
                               : path;
  // RTLD_NOW resolves the library's undefined symbols here, so a broken dependency fails at load
  // and not in the middle of a run.
  void *h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) throw host_error(std::string("cannot load the relay library ") + dlerror());
  auto find = [&](const char *name) { return dlsym(h, name); };
  lib.handle = h;
#endif
  lib.init = reinterpret_cast<Varnel_init_fn>(find("Varnel_init"));
  lib.step = reinterpret_cast<Varnel_step_fn>(find("Varnel_step"));
  lib.cleanup = reinterpret_cast<Varnel_cleanup_fn>(find("Varnel_cleanup"));
  // Collect the missing names first, so that one message lists them together.
  std::string missing;
  for (auto [name, fn] : {std::pair<const char *, bool>{"Varnel_init", lib.init != nullptr},
                          {"Varnel_step", lib.step != nullptr},
                          {"Varnel_cleanup", lib.cleanup != nullptr}}) {
    if (!fn) missing += missing.empty() ? name : std::string(", ") + name;
  }
  if (!missing.empty()) throw host_error(path + " does not export " + missing);
  return lib;
}

std::string default_library_path() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  // The call returns the length without the terminator; resizing to it cuts off the unused zeros,
  // which would otherwise become part of the path.
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  const std::filesystem::path exe(buffer);
  return (exe.parent_path() / "Rizoro_dura.dll").u8string();
#else
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc/self/exe the path is relative to the working directory.
  if (ec) return "./Rizoro_dura.so";
  return (exe.parent_path() / "Rizoro_dura.so").string();
#endif
}

}  // namespace varnel_host
