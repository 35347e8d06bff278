// The host's work as calls: generated faults, scenarios, sweeps and searches,
// from files or from dicts read by the host's own readers.
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include "bindings.h"
#include "host/host_error.h"
#include "host/expectations.h"
#include "host/fault/fault_input.h"
#include "host/fault/fault_toml.h"
#include "host/run.h"
#include "host/scenario.h"
#include "host/study/search.h"
#include "host/study/study_file.h"
#include "host/study/sweep.h"
#include "host/study/workers.h"
#include "host/summary.h"

namespace varnel_python {

namespace {

namespace fs = std::filesystem;
using namespace varnel_host;

// A file, or TOML text with the name its messages use and the folder its
// relative paths start from.
struct toml_source {
  std::string text;
  std::string source;
  fs::path base_dir;
  bool is_file = false;
  fs::path file;
};

// Copies the table into a fresh rows by columns float array. The copy is one block, so the table's
// values must lie row after row, one float per cell.
py::array_t<float> phasor_rows(const phasor_table &table) {
  const auto rows = static_cast<py::ssize_t>(table.rows());
  const auto cols = static_cast<py::ssize_t>(table.columns.size());
  py::array_t<float> a({rows, cols});
  // An empty vector may hand out a null pointer, which memcpy may not be given even for zero
  // bytes.
  if (!table.values.empty()) {
    std::memcpy(a.mutable_data(), table.values.data(), table.values.size() * sizeof(float));
  }
  return a;
}

// Prints the dict as TOML and parses it again, so that read_fault_input sees the same kind of
// table a file would give it. The name "fault" stands where a file name would in parse messages.
py::array_t<float> fault(const py::dict &table) {
  const std::string text = toml_text_of(table);
  const toml::table parsed = toml::parse(text, std::string_view("fault"));
  const fault_input in = read_fault_input(parsed);
  std::vector<phasor_set> sets;
  {
    // Generation works on C++ values alone, so other Python threads may run meanwhile. The array
    // is built after this block, since that needs the GIL again.
    py::gil_scoped_release release;
    sets = generate(in.system, in.fault, in.profile);
  }
  return phasor_rows(fault_phasor_table(sets, "fault"));
}

// A file name that is not empty wins, and the other three arguments are then ignored. Otherwise
// the text is parsed, with source and base_dir passed along.
scenario read_scenario(const std::string &file, const std::string &text, const std::string &source,
                       const std::string &base_dir) {
  if (!file.empty()) return load_scenario(file);
  return parse_scenario(text, source, base_dir);
}

// Runs one scenario and returns a dict of per-relay arrays with one row per step, the step length,
// the summary text and the missed expectations. Misses are returned as data, not raised, so the
// caller decides what they mean.
py::dict run(const library_ptr &lib, const std::string &file, const std::string &text,
             const std::string &source, const std::string &base_dir) {
  const scenario s = read_scenario(file, text, source, base_dir);
  run_result result;
  {
    // The GIL must go before the mutex is taken. A thread that waited for step_mutex with the GIL
    // in hand would block the mutex holder, which needs the GIL back to finish. On leaving the
    // block the mutex is freed first, then the GIL is taken.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(lib->step_mutex);
    result = run_scenario(lib->lib, s);
  }
  py::list relays;
  for (std::size_t k = 0; k < s.relays.size(); ++k) {
    // The results are matched to the scenario's relays by position, so both lists must keep the
    // same order.
    const relay_trace &t = result.relays[k];
    const auto n = static_cast<py::ssize_t>(result.steps);
    py::array_t<bool> trip(n), outputs({n, static_cast<py::ssize_t>(VARNEL_OUTPUTS)});
    py::array_t<float> analog({n, static_cast<py::ssize_t>(6)});
    // The arrays are new and in C order, so output o of step i lies at i * VARNEL_OUTPUTS + o.
    // With 36 outputs, output 5 of step 2 is element 77.
    bool *tp = trip.mutable_data(), *op = outputs.mutable_data();
    float *ap = analog.mutable_data();
    for (std::size_t i = 0; i < result.steps; ++i) {
      tp[i] = t.trip[i] != 0;
      for (int o = 0; o < VARNEL_OUTPUTS; ++o) op[i * VARNEL_OUTPUTS + o] = t.output(i, o);
      // Each step must hold at least six floats in a row; they become row i of the array.
      std::memcpy(ap + 6 * i, t.analog[i].data(), 6 * sizeof(float));
    }
    py::dict r;
    r["name"] = s.relays[k].name;
    r["trip"] = trip;
    r["outputs"] = outputs;
    r["analog"] = analog;
    relays.append(r);
  }
  py::dict out;
  out["relays"] = relays;
  // A scenario without a fixed step length gives None here.
  out["step_seconds"] = s.step_seconds ? py::cast(*s.step_seconds) : py::none();
  out["summary"] = format_summary(s, result);
  out["misses"] = check_expectations(s, result);
  return out;
}

// The same choice as read_scenario, for study files: a file name wins over the text.
study_file study_of(const std::string &file, const std::string &text, const std::string &source,
                    const std::string &base_dir) {
  if (!file.empty()) return load_study_file(file);
  return parse_study_file(text, source, base_dir);
}

// Outcomes as rows of 39 numbers: the 36 outputs' first steps, trip, then
// the host's scheme's first trip step and zone.
constexpr py::ssize_t outcome_columns = VARNEL_OUTPUTS + 3;
// outcome_rows and outcomes_of copy whole structs as rows of 32-bit numbers. A new field or
// padding in probe_outcome would shift every later row, so it must fail to compile here.
static_assert(sizeof(probe_outcome) == outcome_columns * sizeof(uint32_t));

// Gives one row per outcome in the order of the vector. No outcomes give an array of 0 rows and 39
// columns.
py::array_t<uint32_t> outcome_rows(const std::vector<probe_outcome> &results) {
  py::array_t<uint32_t> a({static_cast<py::ssize_t>(results.size()), outcome_columns});
  if (!results.empty()) {
    std::memcpy(a.mutable_data(), results.data(), results.size() * sizeof(probe_outcome));
  }
  return a;
}

// The way back from outcome_rows. The array flags make pybind11 convert other number types and
// strided arrays into contiguous uint32 rows first, which the block copy below depends on.
std::vector<probe_outcome> outcomes_of(
    const py::array_t<uint32_t, py::array::c_style | py::array::forcecast> &rows,
    std::size_t points) {
  // The number of dimensions is tested first, because asking a flat array for shape(1) would raise
  // an index error instead of this message.
  if (rows.ndim() != 2 || rows.shape(1) != outcome_columns ||
      static_cast<std::size_t>(rows.shape(0)) != points) {
    throw py::value_error("outcomes must have one row of 39 numbers per point of the sweep");
  }
  std::vector<probe_outcome> results(points);
  if (points) std::memcpy(results.data(), rows.data(), points * sizeof(probe_outcome));
  return results;
}

// Lists the points in index order, so entry i describes row i of the outcomes of a whole sweep.
py::list sweep_points(const sweep &s) {
  py::list points;
  for (std::size_t i = 0; i < s.points; ++i) {
    const sweep_point p = sweep_point_at(s, i);
    points.append(py::make_tuple(std::string(fault_type_name(p.type)), p.location, p.r_fault, p.sir,
                                 p.load_angle, p.reverse ? "reverse" : "forward"));
  }
  return points;
}

// Points first to last (exclusive) in this process, each as run_sweep runs
// it in a worker: for hosts that spread the points themselves (a Dask
// worker, whose process must not fork). Messages number the point in the
// whole sweep.
py::array_t<uint32_t> run_points(const sweep &s, const library_ptr &lib, std::size_t first,
                                 std::size_t last) {
  // Both bounds are unsigned, so this must come before last - first is taken: a reversed range
  // would wrap to a huge reserve. Equal bounds pass and give no rows.
  if (first > last || last > s.points) throw py::index_error("points out of range");
  std::vector<probe_outcome> results;
  results.reserve(last - first);
  {
    py::gil_scoped_release release;
    // Held for the whole range, so other calls that step the same library wait until the last
    // point is done.
    std::lock_guard<std::mutex> lock(lib->step_mutex);
    // The index counts from the start of the sweep, while rows count from first: with first 10 and
    // last 13, row 0 is point 10.
    for (std::size_t i = first; i < last; ++i) results.push_back(run_sweep_point(lib->lib, s, i));
  }
  return outcome_rows(results);
}

}  // namespace

void bind_studies(py::module_ &m) {
  m.def("fault", &fault, py::arg("table"));
  m.def("run", &run, py::arg("library"), py::arg("file"), py::arg("text"), py::arg("source"),
        py::arg("base_dir"));
  m.def("default_jobs", &default_jobs);

  py::class_<sweep>(m, "_Sweep")
      .def(py::init([](const std::string &file, const std::string &text, const std::string &source,
                       const std::string &base_dir) {
             return read_sweep(study_of(file, text, source, base_dir));
           }),
           py::arg("file"), py::arg("text"), py::arg("source"), py::arg("base_dir"))
      .def_readonly("source", &sweep::source)
      .def_readonly("description", &sweep::description)
      .def("__len__", [](const sweep &s) { return s.points; })
      .def("points", &sweep_points)
      .def(
          "run",
          [](const sweep &s, const library_ptr &lib, unsigned jobs) {
            // Declared outside the block so that the outcomes outlive it and become an array only
            // once the GIL is held again.
            std::vector<probe_outcome> results;
            {
              py::gil_scoped_release release;
              std::lock_guard<std::mutex> lock(lib->step_mutex);
              results = run_sweep(lib->lib, s, jobs, false);
            }
            return outcome_rows(results);
          },
          py::arg("library"), py::arg("jobs"))
      .def("run_points", &run_points, py::arg("library"), py::arg("first"), py::arg("last"))
      .def("csv",
           [](const sweep &s,
              const py::array_t<uint32_t, py::array::c_style | py::array::forcecast> &rows) {
             std::ostringstream out;
             // The rows must cover the whole sweep. Parts from run_points have to be stacked in
             // point order before they come here, or the row count is refused.
             write_sweep_csv(out, s, outcomes_of(rows, s.points));
             return out.str();
           })
      .def("summary",
           [](const sweep &s,
              const py::array_t<uint32_t, py::array::c_style | py::array::forcecast> &rows) {
             return format_sweep_summary(s, outcomes_of(rows, s.points));
           });

  m.def(
      "search",
      [](const library_ptr &lib, const std::string &file, const std::string &text,
         const std::string &source, const std::string &base_dir, unsigned jobs) {
        const study_file f = study_of(file, text, source, base_dir);
        std::string csv, summary;
        {
          py::gil_scoped_release release;
          std::lock_guard<std::mutex> lock(lib->step_mutex);
          // Reading the search already takes the library, so it happens under step_mutex as the
          // run does.
          const search s = read_search(f, lib->lib);
          const std::vector<search_result> results = run_search(lib->lib, s, jobs, false);
          std::ostringstream out;
          write_search_csv(out, s, results);
          // Both texts are finished as C++ strings inside the block; the Python tuple is made from
          // them after the GIL is back.
          csv = out.str();
          summary = format_search_summary(s, results);
        }
        return py::make_tuple(csv, summary);
      },
      py::arg("library"), py::arg("file"), py::arg("text"), py::arg("source"), py::arg("base_dir"),
      py::arg("jobs"));
}

}  // namespace varnel_python
