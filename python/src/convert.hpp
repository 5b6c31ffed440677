// Python values to the library's types, with errors that name the argument: a value of the
// wrong kind is a TypeError, a value the library cannot use is a vtprop.Error (a ValueError
// with `argument` and `status`).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "vtprop/vtprop.hpp"

namespace vtprop::python {

namespace py = pybind11;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Creates vtprop.Error in `module` and translates vtprop::Error to it.
void register_error(py::module_& module);

// Raises an instance of the exception class `cls` with the message and these attributes.
void raise_with_attributes(PyObject* cls, const char* message, const py::dict& attributes);

// Creates the exception class vtprop.<name>, a ValueError, in `module` and translates the
// C++ exception E to it, with the attributes Attributes{}(e) returns (a py::dict).
template <class E, class Attributes>
void register_value_error(py::module_& module, const char* name, const char* doc) {
  static PyObject* cls = nullptr;  // one class per E, kept for the module's lifetime
  cls = PyErr_NewExceptionWithDoc(("vtprop._vtprop." + std::string(name)).c_str(), doc,
                                  PyExc_ValueError, nullptr);
  module.add_object(name, py::handle(cls));
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const E& error) {
      raise_with_attributes(cls, error.what(), Attributes{}(error));
    }
  });
}

[[noreturn]] void throw_type_error(const std::string& argument, const std::string& expected,
                                   py::handle value);
[[noreturn]] void throw_value_error(const std::string& argument, const std::string& message);

double to_double(py::handle value, const std::string& argument);
float to_float(py::handle value, const std::string& argument);
bool to_bool(py::handle value, const std::string& argument);

// An array-like as NumPy reads it, unconverted; a TypeError naming the argument unless its
// elements are real numbers (integers when `integers`): not bool, str, bytes, complex or
// objects, so "12" is not read as 12 nor 3+4j as 3.
py::array to_numeric_array(py::handle value, const std::string& argument, bool integers);

// A number or a one-dimensional array-like of real numbers, as float32 in C order.
FloatArray to_float_array(py::handle value, const std::string& argument, bool allow_scalar);
std::vector<float> to_float_vector(py::handle value, const std::string& argument);
// An array-like of real numbers of any shape, as float64 in C order.
DoubleArray to_double_array(py::handle value, const std::string& argument);

// The levels of one variability kind: a Levels object, or percentages (a number or a list;
// `argument` is its keyword, "time_percent"). The library checks each value when it
// predicts and names it the same way.
Levels to_levels(py::handle value, const std::string& argument);

// The member of the bound enum `type` that `value` names ("vertical") or numbers (its
// integer code, Climate 7; not a bool); a null object when `value` is neither a string
// nor an integer. A vtprop.Error naming the argument for a name or code of no member.
py::object enum_member(py::handle type, py::handle value, const std::string& argument);

// An enumerator of a bound enum, its name as a string or its integer code.
template <class E>
E to_enum(py::handle value, const std::string& argument) {
  if (py::isinstance<E>(value)) return value.cast<E>();
  const py::object member = enum_member(py::type::of<E>(), value, argument);
  if (member) return member.template cast<E>();
  throw_type_error(argument, std::string(py::str(py::type::of<E>().attr("__name__"))) +
                                 ", its name as a string or its integer code", value);
}

// Per-item values of a batch: one number for all items or a one-dimensional array of
// `count` numbers.
FloatArray to_item_values(py::handle value, const std::string& argument, std::size_t count);

}  // namespace vtprop::python
