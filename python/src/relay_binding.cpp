// Libraries and relays: a private copy of the library per Library, relays
// connected as the host connects them, settings by field name, and stepping
// loops in C++ without the interpreter lock.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "host/host_error.h"
#include "host/outputs.h"
#include "host/record_fields.h"
#include "host/run.h"
#include "host/scenario.h"

namespace varnel_python {

namespace fs = std::filesystem;
using varnel_host::host_error;

// Ends in one of three ways: a library loaded from a private copy, one loaded by the host's loader
// from the name as given, or an exception. path keeps the caller's name in either case, not that
// of the copy, which is temporary.
library_copy::library_copy(const std::string &file) : path(file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    // Not a file here: the host's own loader and its message.
    lib = varnel_host::load_library(file);
    return;
  }
  // dlopen hands back the loaded object for a file it has open already, so
  // each Library loads its own copy; the copy is removed once mapped.
  std::string dir = (fs::temp_directory_path() / "varnel-lib-XXXXXX").string();
  // mkdtemp writes the unique name over the six X characters in place, so it needs the string's
  // own buffer. With a folder to itself, the copy can keep the library's file name without
  // clashing with another copy.
  if (!mkdtemp(dir.data())) throw host_error("cannot make a folder for a copy of " + file);
  const fs::path copy = fs::path(dir) / fs::path(file).filename();
  fs::copy_file(file, copy, ec);
  if (ec) {
    fs::remove_all(dir, ec);
    throw host_error(fmt::format("cannot copy the relay library {}: {}", file, ec.message()));
  }
  try {
    lib = varnel_host::load_library(copy.string());
  } catch (...) {
    fs::remove_all(dir, ec);
    throw;
  }
  // The error code is not looked at: a folder left behind does not make the loaded library
  // unusable.
  fs::remove_all(dir, ec);
}

// Runs when the last library_ptr goes, be it held by Python's Library object or by a relay, so no
// relay can still be using the code that dlclose unmaps.
library_copy::~library_copy() {
  if (lib.handle) dlclose(lib.handle);
}

namespace {

struct relay {
  library_ptr library;  // outlives the instance
  varnel_host::relay_definition definition;
  std::unique_ptr<varnel_host::connected_relay> connected;

  relay(library_ptr lib, double reach_r, double reach_x, double angle_deg, int32_t direction_mode,
        std::string name)
      : library(std::move(lib)) {
    definition.name = std::move(name);
    definition.reach_r = reach_r;
    definition.reach_x = reach_x;
    definition.angle_deg = angle_deg;
    definition.direction_mode = direction_mode;
    // The definition is filled before this because connected_relay is built from it. The lock
    // keeps the connecting from running while another relay of the same library steps.
    std::lock_guard<std::mutex> lock(library->step_mutex);
    connected = std::make_unique<varnel_host::connected_relay>(library->lib, definition);
  }
  // connected is reset by hand so that it goes while the lock is held; left to member destruction
  // it would go after the lock was released. The lock in turn is a local, released before the
  // library member is dropped, as the mutex lives inside the library.
  ~relay() {
    std::lock_guard<std::mutex> lock(library->step_mutex);
    connected.reset();
  }

  Varnel_instance *record() const { return connected->record; }
  // Address of one element of a field in the relay's record. Element 3 of an i16 field lies 6
  // bytes past the field's offset. Nothing is range-checked here: element must be below the
  // field's count.
  unsigned char *bytes(const varnel::field &f, uint32_t element) const {
    return reinterpret_cast<unsigned char *>(record()) + f.offset +
           element * varnel::element_size(f.type);
  }
};

// Looks a setting up by name or throws, so callers get a field they may write. zone_settings is
// turned away with a hint, since its elements are addressed through zone_element by get_zone and
// set_zone.
const varnel::field &setting_field(const std::string &name) {
  const varnel::field *f = varnel_host::find_field(name);
  if (name == "zone_settings") {
    throw host_error("zone settings are set by zone, half and entry name");
  }
  if (!f || !varnel_host::is_setting(*f)) {
    if (f) throw py::attribute_error(fmt::format("'{}' is not a setting the host writes", name));
    throw py::attribute_error(fmt::format("unknown setting '{}'", name));
  }
  return *f;
}

// value checked and rounded as the scenario reader checks a TOML number.
varnel_host::setting_value checked_value(const varnel::field &f, uint32_t element, py::handle value,
                                         const std::string &what) {
  varnel_host::setting_value v;
  v.field = &f;
  v.element = element;
  // Bools come first because a Python bool is also an int: it has __index__ and would pass the
  // checks below, so True would set an i16 or f32 setting to 1.
  if (py::isinstance<py::bool_>(value)) {
    if (f.type != varnel::field_type::u8) {
      throw py::type_error(fmt::format("{} is {}, not a bool", what, varnel::type_name(f.type)));
    }
    v.integer = value.cast<bool>() ? 1 : 0;
    return v;
  }
  if (f.type == varnel::field_type::f32) {
    if (!py::hasattr(value, "__float__")) throw py::type_error(what + " must be a number");
    // Through the TOML reader: the shortest digits of the double, rounded
    // once to float, and its range check and message.
    const std::string text = py::hasattr(value, "__index__")
                                 ? fmt::format("v = {}", value.cast<int64_t>())
                                 : fmt::format("v = {}", value.cast<double>());
    const toml::table table = toml::parse(text);
    v.f32 = varnel_host::toml_float(*table.get("v"), text, what);
    return v;
  }
  if (!py::hasattr(value, "__index__")) {
    throw py::type_error(
        fmt::format("{} is {}, an integer setting", what, varnel::type_name(f.type)));
  }
  // Kept as 64 bits until checked: a 300 meant for a u8 setting reaches integer_fit_error as 300,
  // not cut to 44. An empty message means that the value fits.
  v.integer = value.cast<int64_t>();
  const std::string error = varnel_host::integer_fit_error(f, v.integer);
  if (!error.empty()) throw py::value_error(what + ": " + error);
  return v;
}

// Reads one element as a Python number. Callers hold step_mutex, so that no step changes the
// record meanwhile, and the interpreter lock, as Python objects are made. memcpy reads the bytes
// at their offset without relying on alignment.
py::object element_value(const relay &r, const varnel::field &f, uint32_t element) {
  const unsigned char *p = r.bytes(f, element);
  switch (f.type) {
    case varnel::field_type::u8:
    case varnel::field_type::bytes:
      return py::int_(*p);
    case varnel::field_type::i16: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return py::int_(v);
    }
    case varnel::field_type::f32: {
      float v;
      std::memcpy(&v, p, sizeof v);
      // Widening is exact but shows the float's rounding: a setting given as 0.1 reads back as
      // 0.10000000149011612.
      return py::float_(static_cast<double>(v));
    }
    default:
      throw py::type_error(
          fmt::format("{} is {}, not a number", f.name, varnel::type_name(f.type)));
  }
}

py::object get_setting(const relay &r, const std::string &name) {
  const varnel::field &f = setting_field(name);
  std::lock_guard<std::mutex> lock(r.library->step_mutex);
  if (f.count == 1) return element_value(r, f, 0);
  py::list values;
  for (uint32_t i = 0; i < f.count; ++i) values.append(element_value(r, f, i));
  return std::move(values);
}

void set_setting(relay &r, const std::string &name, py::handle value) {
  const varnel::field &f = setting_field(name);
  std::vector<varnel_host::setting_value> values;
  if (f.count == 1) {
    values.push_back(checked_value(f, 0, value, name));
  } else {
    // A str is a sequence as well, so it is excluded explicitly. The length must match exactly; a
    // setting with several elements cannot be written in part.
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
        py::len(value) != f.count) {
      throw py::value_error(fmt::format("{} takes a list of {} values", name, f.count));
    }
    for (uint32_t i = 0; i < f.count; ++i) {
      values.push_back(checked_value(f, i, value[py::int_(i)], fmt::format("{}[{}]", name, i)));
    }
  }
  // All checked before any is written: a bad list leaves the relay as it was.
  std::lock_guard<std::mutex> lock(r.library->step_mutex);
  for (const varnel_host::setting_value &v : values) varnel_host::write_setting(r.record(), v);
}

// Turns a zone, half and entry name into an element index of the zone settings: 16 elements a
// zone, the halves one after the other. Zone 2, first half, entry 3 gives 2 * 16 + 0 + 3 = 35.
// Both halves must fit in the 16, or one zone would run into the next.
uint32_t zone_element(int zone, const std::string &half, const std::string &entry) {
  if (zone < 0 || zone >= VARNEL_ZONES) {
    throw py::index_error(fmt::format("zone {}: zones are numbered 0 to 5", zone));
  }
  int h = -1;
  for (int i = 0; i < 2; ++i) {
    if (half == varnel_host::zone_half_names[i]) h = i;
  }
  if (h < 0) throw py::value_error(fmt::format("zone half '{}' is \"earth\" or \"phase\"", half));
  for (int e = 0; e < varnel_host::zone_entries_per_half; ++e) {
    if (entry == varnel::zone_entry_names[e]) {
      return static_cast<uint32_t>(zone * 16 + h * varnel_host::zone_entries_per_half + e);
    }
  }
  throw py::attribute_error(fmt::format("zone {} {}: unknown entry '{}'", zone, half, entry));
}

// The fields a run records per step: numbers only.
struct recorded_field {
  const varnel::field *field;
  // array owns the memory that data points to. The pointer is taken while the interpreter lock is
  // held, so the stepping loop can write through it with no call into Python.
  py::array array;
  unsigned char *data;
  std::size_t row_bytes;
};

// Makes one numpy array per name: shape (steps) for a field of one element, (steps, count) for a
// longer one. The contents are undefined until run_arrays fills a row per step. The dtype must be
// as wide as element_size says, since rows are copied as raw bytes: three f32 elements make a row
// of 12 bytes.
std::vector<recorded_field> recorded_fields(const std::vector<std::string> &names,
                                            std::size_t steps) {
  std::vector<recorded_field> out;
  for (const std::string &name : names) {
    const varnel::field *f = varnel_host::find_field(name);
    if (!f) throw py::value_error(fmt::format("unknown record field '{}'", name));
    py::dtype dtype;
    switch (f->type) {
      case varnel::field_type::u8:
      case varnel::field_type::bytes:
        dtype = py::dtype::of<uint8_t>();
        break;
      case varnel::field_type::i16:
        dtype = py::dtype::of<int16_t>();
        break;
      case varnel::field_type::f32:
        dtype = py::dtype::of<float>();
        break;
      default:
        throw py::value_error(
            fmt::format("record field '{}' is {}, not a number", name, varnel::type_name(f->type)));
    }
    std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(steps)};
    if (f->count > 1) shape.push_back(static_cast<py::ssize_t>(f->count));
    py::array a(dtype, shape);
    out.push_back({f, a, static_cast<unsigned char *>(a.mutable_data()),
                   f->count * varnel::element_size(f->type)});
  }
  return out;
}

// (n, 3) float32, C order, or a clear error.
using float_rows = py::array_t<float, py::array::c_style | py::array::forcecast>;

void check_rows(const py::array &a, const char *name, py::ssize_t n) {
  if (a.ndim() != 2 || a.shape(1) != 3) {
    throw py::value_error(fmt::format("{} must have shape (n, 3), one column per phase", name));
  }
  if (a.shape(0) != n) throw py::value_error("the four input arrays differ in length");
}

using byte_steps = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;
using float_steps = py::array_t<float, py::array::c_style | py::array::forcecast>;

// inputs: the four bit inputs' masks per step, or none (held); parallel:
// (n, 2) parallel-line current per step, or none.
py::dict run_arrays(relay &r, const float_rows &v_re, const float_rows &v_im,
                    const float_rows &i_re, const float_rows &i_im,
                    const std::vector<std::string> &field_names,
                    const std::optional<byte_steps> &inputs,
                    const std::optional<float_steps> &parallel) {
  // v_re sets the length that the others must match. If it is not two-dimensional, n is 0 only to
  // avoid asking for its shape; the first check_rows then refuses it. An array of shape (0, 3) is
  // accepted and gives empty results.
  const py::ssize_t n = v_re.ndim() == 2 ? v_re.shape(0) : 0;
  check_rows(v_re, "v_re", n);
  check_rows(v_im, "v_im", n);
  check_rows(i_re, "i_re", n);
  check_rows(i_im, "i_im", n);
  if (inputs && (inputs->ndim() != 1 || inputs->shape(0) != n)) {
    throw py::value_error("bit inputs must have one value per step");
  }
  if (parallel && (parallel->ndim() != 2 || parallel->shape(0) != n || parallel->shape(1) != 2)) {
    throw py::value_error("parallel_i0 must have one value per step");
  }
  // A null pointer means not given: the loop then leaves the relay's own inputs or parallel_i0 as
  // last set.
  const uint8_t *input_steps = inputs ? inputs->data() : nullptr;
  const float *parallel_steps = parallel ? parallel->data() : nullptr;
  const std::size_t steps = static_cast<std::size_t>(n);
  py::array_t<bool> trip(n);
  py::array_t<bool> outputs({n, static_cast<py::ssize_t>(VARNEL_OUTPUTS)});
  py::array_t<float> analog({n, static_cast<py::ssize_t>(6)});
  std::vector<recorded_field> fields = recorded_fields(field_names, steps);
  bool *trip_out = trip.mutable_data();
  bool *outputs_out = outputs.mutable_data();
  float *analog_out = analog.mutable_data();
  const float *vr = v_re.data(), *vi = v_im.data(), *ir = i_re.data(), *ii = i_im.data();
  {
    // The order of these two lines matters. Destroyed in reverse, step_mutex is let go before the
    // interpreter lock is taken back. The other way round, this thread would hold the mutex while
    // waiting for the interpreter, and a thread in get_setting could hold the interpreter while
    // waiting for the mutex: neither would go on.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(r.library->step_mutex);
    const varnel_host::relay_library &lib = r.library->lib;
    varnel_host::connected_relay &c = *r.connected;
    // Nothing is reset here, so a second call goes on from the state the first one left.
    for (std::size_t k = 0; k < steps; ++k) {
      // The step reads but does not keep its inputs.
      float a[3], b[3], d[3], e[3];
      std::memcpy(a, vr + 3 * k, sizeof a);
      std::memcpy(b, vi + 3 * k, sizeof b);
      std::memcpy(d, ir + 3 * k, sizeof d);
      std::memcpy(e, ii + 3 * k, sizeof e);
      // The last step's mask stays in memory after the run, where the bit input properties read
      // it; parallel_i0 likewise.
      if (input_steps) c.memory.inputs = input_steps[k];
      if (parallel_steps)
        std::memcpy(c.memory.parallel_i0, parallel_steps + 2 * k, 2 * sizeof(float));
      trip_out[k] = lib.step(c.record, a, b, d, e) != 0;
      for (int o = 0; o < VARNEL_OUTPUTS; ++o) {
        // Only the lowest bit of an output counts: 0x03 gives true, 0x02 false.
        outputs_out[k * VARNEL_OUTPUTS + o] = (c.memory.outputs[o] & 0x01) != 0;
      }
      // Copies the whole of memory.analog into a row six floats wide, so the 6 here and in the
      // array's shape must match its size.
      std::memcpy(analog_out + 6 * k, c.memory.analog, sizeof c.memory.analog);
      for (recorded_field &f : fields) {
        std::memcpy(f.data + k * f.row_bytes, r.bytes(*f.field, 0), f.row_bytes);
      }
    }
  }
  py::dict result;
  result["trip"] = trip;
  result["outputs"] = outputs;
  result["analog"] = analog;
  py::dict recorded;
  for (recorded_field &f : fields) recorded[f.field->name] = f.array;
  result["fields"] = recorded;
  return result;
}

uint8_t &input_bits(relay &r) {
  return r.connected->memory.inputs;
}

// Binds one bit of the inputs byte as a bool property. Setting it rewrites the whole byte, so the
// lock keeps it from mixing with a run_arrays in progress, which may write the same byte. With
// mask 0x04, switching on turns 0x01 into 0x05 and switching off turns it back.
void bind_input(py::class_<relay> &c, const char *name, uint8_t mask, const char *doc) {
  c.def_property(
      name, [mask](relay &r) { return (input_bits(r) & mask) != 0; },
      [mask](relay &r, bool on) {
        std::lock_guard<std::mutex> lock(r.library->step_mutex);
        input_bits(r) = static_cast<uint8_t>(on ? input_bits(r) | mask : input_bits(r) & ~mask);
      },
      doc);
}

// The host's own stepping of one relay through a table, timed without the
// table's making: the reference of the Python loop's benchmark.
double host_run_seconds(const library_ptr &lib, double reach_r, double reach_x, double angle_deg,
                        int32_t direction_mode, const float_rows &phasors) {
  if (phasors.ndim() != 2 || phasors.shape(1) != 12) {
    throw py::value_error("phasors must have shape (n, 12), the twelve phasor columns");
  }
  auto table = std::make_shared<varnel_host::phasor_table>();
  table->source = "benchmark";
  table->columns.assign(std::begin(varnel_host::phasor_columns),
                        std::end(varnel_host::phasor_columns));
  table->values.assign(phasors.data(), phasors.data() + phasors.size());
  varnel_host::scenario s;
  s.source = "benchmark";
  varnel_host::relay_definition def;
  def.name = "relay";
  def.reach_r = reach_r;
  def.reach_x = reach_x;
  def.angle_deg = angle_deg;
  def.direction_mode = direction_mode;
  def.input = table;
  s.relays.push_back(def);
  // Same order as in run_arrays, for the same reason. The clock starts once the mutex is held, so
  // waiting for another relay's run is not counted.
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(lib->step_mutex);
  const auto start = std::chrono::steady_clock::now();
  const varnel_host::run_result result = varnel_host::run_scenario(lib->lib, s);
  const auto stop = std::chrono::steady_clock::now();
  if (result.steps != table->rows()) throw host_error("the host ran a different number of steps");
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

void bind_relays(py::module_ &m) {
  // The shared_ptr holder lets Python and the relays own a library together: deleting the Library
  // object in Python leaves it loaded while a relay still uses it.
  py::class_<library_copy, library_ptr>(m, "_Library")
      .def(py::init<const std::string &>(), py::arg("path"))
      .def_readonly("path", &library_copy::path);

  py::class_<relay> c(m, "_Relay");
  c.def(py::init<library_ptr, double, double, double, int32_t, std::string>(), py::arg("library"),
        py::arg("reach_r"), py::arg("reach_x"), py::arg("angle_deg"), py::arg("direction_mode"),
        py::arg("name"))
      .def_property_readonly("name", [](const relay &r) { return r.definition.name; })
      .def_property_readonly("reach_r", [](const relay &r) { return r.definition.reach_r; })
      .def_property_readonly("reach_x", [](const relay &r) { return r.definition.reach_x; })
      .def_property_readonly("angle_deg", [](const relay &r) { return r.definition.angle_deg; })
      .def_property_readonly("direction_mode",
                             [](const relay &r) { return r.definition.direction_mode; })
      .def("get_setting", &get_setting)
      .def("set_setting", &set_setting)
      .def("get_zone",
           [](relay &r, int zone, const std::string &half, const std::string &entry) {
             const uint32_t element = zone_element(zone, half, entry);
             std::lock_guard<std::mutex> lock(r.library->step_mutex);
             return element_value(r, varnel_host::zone_settings_field(), element);
           })
      .def("set_zone",
           [](relay &r, int zone, const std::string &half, const std::string &entry,
              py::handle value) {
             const uint32_t element = zone_element(zone, half, entry);
             const varnel_host::setting_value v =
                 checked_value(varnel_host::zone_settings_field(), element, value,
                               fmt::format("zone {} {} {}", zone, half, entry));
             std::lock_guard<std::mutex> lock(r.library->step_mutex);
             varnel_host::write_setting(r.record(), v);
           })
      .def("field",
           [](relay &r, const std::string &name) -> py::object {
             // Reads settings and other record fields alike: unlike get_setting it neither asks
             // is_setting nor turns zone_settings away, and an unknown name is a ValueError.
             const varnel::field *f = varnel_host::find_field(name);
             if (!f) throw py::value_error(fmt::format("unknown record field '{}'", name));
             std::lock_guard<std::mutex> lock(r.library->step_mutex);
             if (f->count == 1) return element_value(r, *f, 0);
             py::list values;
             for (uint32_t i = 0; i < f->count; ++i) values.append(element_value(r, *f, i));
             return std::move(values);
           })
      .def("run_arrays", &run_arrays, py::arg("v_re"), py::arg("v_im"), py::arg("i_re"),
           py::arg("i_im"), py::arg("fields"), py::arg("inputs") = py::none(),
           py::arg("parallel") = py::none());
  for (const varnel_host::bit_input_slot &slot : varnel_host::bit_inputs) {
    bind_input(c, slot.name, slot.mask, "A bit input of the relay, as [relay.inputs] names it.");
  }
  // One complex number over two floats, real part first, the same order as the two columns
  // run_arrays takes. Both parts are rounded to float when set, so a value may read back slightly
  // changed.
  c.def_property(
      "parallel_i0",
      [](relay &r) {
        return std::complex<double>(r.connected->memory.parallel_i0[0],
                                    r.connected->memory.parallel_i0[1]);
      },
      [](relay &r, std::complex<double> value) {
        std::lock_guard<std::mutex> lock(r.library->step_mutex);
        r.connected->memory.parallel_i0[0] = static_cast<float>(value.real());
        r.connected->memory.parallel_i0[1] = static_cast<float>(value.imag());
      });

  m.def("setting_names", &varnel_host::setting_names);
  m.def("zone_entry_names", [] {
    return std::vector<std::string>(std::begin(varnel::zone_entry_names),
                                    std::end(varnel::zone_entry_names));
  });
  // Names in index order: name o belongs to column o of the outputs array that run_arrays returns.
  m.def("output_names", [] {
    std::vector<std::string> names;
    for (int i = 0; i < VARNEL_OUTPUTS; ++i) names.push_back(varnel_host::output_name(i));
    return names;
  });
  m.def("analog_names", [] {
    return std::vector<std::string>(std::begin(varnel_host::analog_names),
                                    std::end(varnel_host::analog_names));
  });
  // The same table that host_run_seconds takes its column names from, so the order is that of its
  // phasors argument.
  m.def("phasor_columns", [] {
    return std::vector<std::string>(std::begin(varnel_host::phasor_columns),
                                    std::end(varnel_host::phasor_columns));
  });
  m.def("_host_run_seconds", &host_run_seconds);
}

}  // namespace varnel_python
