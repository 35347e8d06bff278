// COMTRADE records as the host reads and writes them; sample values cross
// as numpy arrays.
#include <cstring>
#include <filesystem>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings.h"
#include "host/comtrade/comtrade.h"
#include "host/replay/replay.h"
#include "host/replay/replay_input.h"

namespace varnel_python {

namespace {

using namespace varnel_host;

// Copies the vector into a new numpy array: given no base object, pybind11 copies the data instead
// of pointing at it. The array stays valid after the record is gone, and writing to its elements
// leaves the record as it was.
template <typename T>
py::array_t<T> to_array(const std::vector<T> &v) {
  return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// The c_style and forcecast flags have numpy convert the argument to T in one contiguous block,
// which is what makes the pointer range below valid. The conversion may lose digits: with an
// integer T, 2.7 arrives as 2. An empty one-dimensional array gives an empty vector.
template <typename T>
std::vector<T> from_array(const py::array_t<T, py::array::c_style | py::array::forcecast> &a) {
  if (a.ndim() != 1) throw py::value_error("values must be one-dimensional");
  return std::vector<T>(a.data(), a.data() + a.size());
}

// Adds a values property that copies in both directions. In Python, ch.values[0] = 1 therefore
// changes a temporary array only; to change samples, assign a whole array. The lambdas outlive
// this call, so they capture the member pointer by value.
template <typename C, typename T>
void values_property(py::class_<C> &c, std::vector<T> C::*member, const char *doc) {
  c.def_property(
      "values", [member](const C &ch) { return to_array(ch.*member); },
      [member](C &ch, const py::array_t<T, py::array::c_style | py::array::forcecast> &a) {
        ch.*member = from_array<T>(a);
      },
      doc);
}

}  // namespace

void bind_comtrade(py::module_ &m) {
  py::module_ c = m.def_submodule("comtrade", "COMTRADE records");
  // The enums and classes are registered before the functions that take them, so that the
  // signatures pybind11 puts in the docstrings show Python names. Without export_values the enum's
  // names stay inside it, as in DataType.ascii.
  py::enum_<data_type>(c, "DataType")
      .value("ascii", data_type::ascii)
      .value("binary", data_type::binary)
      .value("binary32", data_type::binary32)
      .value("float32", data_type::float32);
  py::enum_<value_units>(c, "Units")
      .value("recorded", value_units::recorded)
      .value("primary", value_units::primary)
      .value("secondary", value_units::secondary);

  py::class_<comtrade_time>(c, "Time")
      .def(py::init<>())
      .def_readwrite("year", &comtrade_time::year)
      .def_readwrite("month", &comtrade_time::month)
      .def_readwrite("day", &comtrade_time::day)
      .def_readwrite("hour", &comtrade_time::hour)
      .def_readwrite("minute", &comtrade_time::minute)
      .def_readwrite("second", &comtrade_time::second)
      .def_readwrite("nanosecond", &comtrade_time::nanosecond)
      .def_readwrite("fraction_digits", &comtrade_time::fraction_digits)
      .def("__repr__", [](const comtrade_time &t) {
        // Python's own str.format does the padding. Nanoseconds are padded to nine digits because
        // they follow the decimal point: 5000000 must read .005000000, as .5000000 would be half a
        // second.
        return py::str("Time({:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:09d})")
            .format(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanosecond);
      });

  py::class_<analog_channel> a(c, "AnalogChannel");
  a.def(py::init<>())
      .def_readwrite("index", &analog_channel::index)
      .def_readwrite("id", &analog_channel::id)
      .def_readwrite("phase", &analog_channel::phase)
      .def_readwrite("circuit", &analog_channel::circuit)
      .def_readwrite("unit", &analog_channel::unit)
      .def_readwrite("a", &analog_channel::a)
      .def_readwrite("b", &analog_channel::b)
      .def_readwrite("skew", &analog_channel::skew)
      .def_readwrite("min", &analog_channel::min)
      .def_readwrite("max", &analog_channel::max)
      .def_readwrite("primary", &analog_channel::primary)
      .def_readwrite("secondary", &analog_channel::secondary)
      .def_readwrite("ps", &analog_channel::ps);
  values_property(a, &analog_channel::values, "One value per sample in the record's units.");

  py::class_<status_channel> s(c, "StatusChannel");
  s.def(py::init<>())
      .def_readwrite("index", &status_channel::index)
      .def_readwrite("id", &status_channel::id)
      .def_readwrite("phase", &status_channel::phase)
      .def_readwrite("circuit", &status_channel::circuit)
      .def_readwrite("normal", &status_channel::normal);
  values_property(s, &status_channel::values, "0 or 1 per sample.");

  py::class_<rate_segment>(c, "Rate")
      .def(py::init<double, uint32_t>(), py::arg("rate"), py::arg("endsamp"))
      .def_readwrite("rate", &rate_segment::rate)
      .def_readwrite("endsamp", &rate_segment::endsamp)
      .def("__repr__", [](const rate_segment &r) {
        return py::str("Rate(rate={}, endsamp={})").format(r.rate, r.endsamp);
      });

  // Members that are standard containers cross through pybind11/stl.h, which builds a new Python
  // list at each read. Appending to such a list does not reach the record; assign a whole list
  // instead.
  py::class_<comtrade_record>(c, "Record", "A COMTRADE record: configuration and samples.")
      .def(py::init<>())
      .def_readwrite("station", &comtrade_record::station)
      .def_readwrite("device", &comtrade_record::device)
      .def_readwrite("revision", &comtrade_record::revision)
      .def_readwrite("analog", &comtrade_record::analog)
      .def_readwrite("status", &comtrade_record::status)
      .def_readwrite("line_frequency", &comtrade_record::line_frequency)
      .def_readwrite("rates", &comtrade_record::rates)
      .def_readwrite("start", &comtrade_record::start)
      .def_readwrite("trigger", &comtrade_record::trigger)
      .def_readwrite("data_type", &comtrade_record::type)
      .def_readwrite("timemult", &comtrade_record::timemult)
      .def_readwrite("units", &comtrade_record::units)
      .def_property(
          "times", [](const comtrade_record &r) { return to_array(r.times); },
          [](comtrade_record &r,
             const py::array_t<double, py::array::c_style | py::array::forcecast> &t) {
            r.times = from_array<double>(t);
          },
          "Seconds from the start time, one per sample.")
      .def_readwrite("header", &comtrade_record::header)
      .def_readwrite("warnings", &comtrade_record::warnings)
      .def("summary", &comtrade_summary);

  c.def(
      "_read",
      [](const std::filesystem::path &cfg, value_units units, const std::string &encoding) {
        read_options options;
        options.units = units;
        options.encoding = encoding;
        return read_comtrade(cfg, options);
      },
      py::arg("cfg"), py::arg("units"), py::arg("encoding"));
  // The replay's settings are a comtrade input's keys (all but kind and
  // file), read by the scenario's reader.
  c.def(
      "_replay",
      [](const py::dict &keys, const std::string &cfg, const comtrade_record *record) {
        // The dict is turned into settings while the interpreter lock is still held, since this
        // reads Python objects. "<dict>" stands where a file name would, as the source of the
        // text.
        const std::string text = toml_text_of(keys);
        const toml::table table = toml::parse(text, std::string_view("<dict>"));
        const replay_settings settings = read_replay_settings(table, "<dict>");
        replay_result r;
        {
          // The result is declared outside this block so that it outlives it. The block's end, or
          // an exception leaving it, takes the interpreter lock back. Other Python threads may run
          // meanwhile and must not change the record being replayed.
          py::gil_scoped_release release;
          // A record, when given, wins and cfg is not looked at; None arrives as a null pointer
          // and selects the file.
          r = record ? replay_record(*record, settings, "<record>") : replay_file(cfg, settings);
        }
        const auto rows = static_cast<py::ssize_t>(r.phasors.rows());
        const auto cols = static_cast<py::ssize_t>(r.phasors.columns.size());
        // The new array's contents are undefined until the copy fills it, so values has to hold
        // rows times columns floats, row after row. For 3 rows of 12 columns that is 36 floats,
        // 144 bytes.
        py::array_t<float> values({rows, cols});
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!r.phasors.values.empty()) {
          std::memcpy(values.mutable_data(), r.phasors.values.data(),
                      r.phasors.values.size() * sizeof(float));
        }
        py::dict out;
        out["columns"] = r.phasors.columns;
        out["values"] = values;
        out["rate"] = r.rate;
        out["samples_per_cycle"] = r.samples_per_cycle;
        out["step_samples"] = r.step_samples;
        out["step_seconds"] = r.step_seconds;
        out["resampled"] = r.resampled;
        out["notes"] = r.notes;
        return out;
      },
      py::arg("keys"), py::arg("cfg"), py::arg("record"));
  c.def("_write", &write_comtrade, py::arg("record"), py::arg("cfg"), py::arg("data_type"));
  c.def("fit_scaling", &fit_scaling, py::arg("record"), py::arg("data_type"),
        "Sets a, b, min and max of every analogue channel so that its values fit the data "
        "type with the finest step.");
}

}  // namespace varnel_python
