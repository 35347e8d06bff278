/*
 * Turns a Python dict into TOML text, so that settings given as dicts can go through the readers
 * used for files. The dict is first rebuilt as a tree of TOML nodes, in which tables and values
 * call each other for nested dicts and lists, and the tree is then printed. The dotted path of the
 * current key travels down with the calls, so that an error can name the place.
 */
#include <sstream>
#include <stdexcept>

#include "bindings.h"

namespace varnel_python {

namespace {

// Declared ahead because table_of and node_of call each other.
std::unique_ptr<toml::node> node_of(py::handle value, const std::string &key);

toml::table table_of(const py::dict &dict, const std::string &where) {
  toml::table table;
  for (const auto &[k, v] : dict) {
    if (!py::isinstance<py::str>(k)) throw py::type_error(where + ": keys must be strings");
    const std::string key = k.cast<std::string>();
    // Inside "line", the key "length" becomes "line.length"; at the top the key stands alone.
    const std::string name = where.empty() ? key : where + "." + key;
    std::unique_ptr<toml::node> node = node_of(v, name);
    table.insert(key, std::move(*node));
  }
  return table;
}

std::unique_ptr<toml::node> node_of(py::handle value, const std::string &key) {
  // bool before int: a Python bool is an int.
  if (py::isinstance<py::bool_>(value)) {
    return std::make_unique<toml::value<bool>>(value.cast<bool>());
  }
  if (py::isinstance<py::int_>(value)) {
    return std::make_unique<toml::value<int64_t>>(value.cast<int64_t>());
  }
  if (py::isinstance<py::float_>(value) || py::hasattr(value, "__float__")) {
    // NumPy scalars arrive here, as most are no Python int or float. Those with __index__ are
    // whole numbers and stay integers.
    if (py::hasattr(value, "__index__")) {
      return std::make_unique<toml::value<int64_t>>(value.cast<int64_t>());
    }
    return std::make_unique<toml::value<double>>(value.cast<double>());
  }
  if (py::isinstance<py::str>(value)) {
    return std::make_unique<toml::value<std::string>>(value.cast<std::string>());
  }
  if (py::isinstance<py::dict>(value)) {
    return std::make_unique<toml::table>(table_of(value.cast<py::dict>(), key));
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    // The first item decides: after a leading dict, each later item must be a dict too, or the
    // cast raises.
    const bool tables = py::len(value) > 0 && py::isinstance<py::dict>(value[py::int_(0)]);
    toml::array array;
    for (py::handle item : value) {
      if (tables) {
        array.push_back(table_of(item.cast<py::dict>(), key));
      } else {
        std::unique_ptr<toml::node> node = node_of(item, key);
        // visit hands over the node as its concrete type, which push_back needs to store it.
        node->visit([&](auto &&n) { array.push_back(std::move(n)); });
      }
    }
    return std::make_unique<toml::array>(std::move(array));
  }
  // None ends here as well, since TOML has no null.
  throw py::type_error(key + ": " + std::string(py::str(value.get_type().attr("__name__"))) +
                       " is not a TOML value (number, string, bool, list or dict)");
}

}  // namespace

std::string toml_text_of(const py::dict &table) {
  std::ostringstream out;
  // Arrays of tables print as [[name]] sections, as a file writes them.
  out << toml::toml_formatter(table_of(table, ""));
  return out.str();
}

}  // namespace varnel_python
