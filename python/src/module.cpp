// The extension module behind the Python package varnel. The package's
// Python files give it its public shape; this module holds the host's code.
#include <pybind11/pybind11.h>

#include "bindings.h"
#include "host/comtrade/comtrade.h"
#include "host/fault/fault_input.h"
#include "host/host_error.h"
#include "host/replay/replay_input.h"

PYBIND11_MODULE(_varnel, m) {
  namespace py = pybind11;
  m.doc() = "The Varnel host's code for Python; use the package varnel.";
  // Input kinds as the varnel command registers them.
  varnel_host::add_fault_input_kind();
  varnel_host::add_comtrade_input_kind();

  static py::exception<varnel_host::host_error> error(m, "Error", PyExc_RuntimeError);
  static py::exception<varnel_host::comtrade_error> comtrade_error(m, "ComtradeError", error.ptr());
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const varnel_host::host_error &e) {
      error(e.what());
    } catch (const varnel_host::comtrade_error &e) {
      comtrade_error(e.what());
    }
  });
  m.def("toml_text", &varnel_python::toml_text_of, py::arg("table"));
  varnel_python::bind_relays(m);
  varnel_python::bind_studies(m);
  varnel_python::bind_comtrade(m);
}
