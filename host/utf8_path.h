// File names are UTF-8 strings throughout the host. A std::filesystem::path
// made from a std::string reads it in the C runtime's code page on Windows,
// which is not UTF-8 there; every name that becomes a path goes through here.
#ifndef VARNEL_HOST_UTF8_PATH_H
#define VARNEL_HOST_UTF8_PATH_H

#include <filesystem>
#include <string>

namespace varnel_host {

inline std::filesystem::path utf8_path(const std::string &name) {
#if defined(_WIN32)
  return std::filesystem::u8path(name);
#else
  return name;
#endif
}

}  // namespace varnel_host

#endif
