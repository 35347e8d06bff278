// The parts of the extension module, each binding one area of the host.
#ifndef VARNEL_PYTHON_BINDINGS_H
#define VARNEL_PYTHON_BINDINGS_H

#include <memory>
#include <mutex>
#include <string>

#include <pybind11/pybind11.h>
#include <toml++/toml.h>

#include "host/library.h"

namespace varnel_python {

namespace py = pybind11;

// A relay library loaded from a private copy of its file, so that its
// module-wide countdowns belong to this object alone. Relays keep it alive.
struct library_copy {
  varnel_host::relay_library lib;
  std::string path;  // the file it was copied from
  // Relays of one library share its countdowns: one steps at a time.
  std::mutex step_mutex;

  explicit library_copy(const std::string &path);
  library_copy(const library_copy &) = delete;
  library_copy &operator=(const library_copy &) = delete;
  ~library_copy();
};

using library_ptr = std::shared_ptr<library_copy>;

// A dict (with lists, numbers, strings, booleans and nested dicts) as the
// TOML text of the same table, so that it is read by the host's own readers
// with their checks and messages.
std::string toml_text_of(const py::dict &table);

void bind_relays(py::module_ &m);
void bind_studies(py::module_ &m);
void bind_comtrade(py::module_ &m);

}  // namespace varnel_python

#endif
