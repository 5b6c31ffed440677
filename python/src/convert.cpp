#include "convert.hpp"

#include <cmath>

namespace vtprop::python {
namespace {

std::string type_name(py::handle value) {
  return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

// A Python number: int, float or a NumPy scalar; never a string or a bool.
bool is_number(py::handle value) {
  if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    return false;
  }
  if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
  if (py::isinstance<py::array>(value)) return py::reinterpret_borrow<py::array>(value).ndim() == 0;
  return PyObject_HasAttrString(value.ptr(), "__float__") != 0;
}

}  // namespace

void raise_with_attributes(PyObject* cls, const char* message, const py::dict& attributes) {
  py::object instance = py::reinterpret_borrow<py::object>(cls)(message);
  for (const auto& [name, value] : attributes) py::setattr(instance, name, value);
  PyErr_SetObject(cls, instance.ptr());
}

void register_error(py::module_& module) {
  const auto attributes = [](const Error& error) {
    return py::dict(py::arg("argument") = error.argument(), py::arg("status") = error.status());
  };
  register_value_error<Error, decltype(attributes)>(
      module, "Error",
      "An argument no prediction can use. `argument` names it as the call spells it "
      "(\"frequency_mhz\", \"time_percent[1]\", \"profiles[3]\"); `status` is a Status.");
}

void throw_type_error(const std::string& argument, const std::string& expected,
                      py::handle value) {
  throw py::type_error(argument + " must be " + expected + ", not " + type_name(value));
}

void throw_value_error(const std::string& argument, const std::string& message) {
  throw Error(Status::invalid_argument, argument, message);
}

double to_double(py::handle value, const std::string& argument) {
  if (!is_number(value)) throw_type_error(argument, "a number", value);
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

float to_float(py::handle value, const std::string& argument) {
  return static_cast<float>(to_double(value, argument));
}

bool to_bool(py::handle value, const std::string& argument) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  if (py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
    return value.cast<bool>();
  }
  throw_type_error(argument, "True or False", value);
}

FloatArray to_float_array(py::handle value, const std::string& argument, bool allow_scalar) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || value.is_none()) {
    throw_type_error(argument, "an array of numbers", value);
  }
  auto array = FloatArray::ensure(value);
  if (!array) throw_type_error(argument, "an array of numbers", value);
  if (array.ndim() == 0 && allow_scalar) return array.reshape({py::ssize_t{1}});
  if (array.ndim() != 1) {
    throw_value_error(argument, argument + " must be one-dimensional; it has shape " +
                                    py::str(array.attr("shape")).cast<std::string>());
  }
  return array;
}

DoubleArray to_double_array(py::handle value, const std::string& argument) {
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || value.is_none()) {
    throw_type_error(argument, "an array of numbers", value);
  }
  auto array = DoubleArray::ensure(value);
  if (!array) throw_type_error(argument, "an array of numbers", value);
  return array;
}

std::vector<float> to_float_vector(py::handle value, const std::string& argument) {
  const FloatArray array = to_float_array(value, argument, true);
  return {array.data(), array.data() + array.size()};
}

Levels to_levels(py::handle value, const std::string& argument) {
  if (py::isinstance<Levels>(value)) return value.cast<Levels>();
  std::vector<float> percent = to_float_vector(value, argument);
  if (percent.empty()) throw_value_error(argument, argument + ": the list of levels is empty");
  // The library checks each percentage where it is used, naming it "time_percent[1]".
  return Levels::percent(std::move(percent));
}

FloatArray to_item_values(py::handle value, const std::string& argument, std::size_t count) {
  FloatArray array = to_float_array(value, argument, true);
  if (array.size() != 1 && static_cast<std::size_t>(array.size()) != count) {
    throw_value_error(argument, argument + " has " + std::to_string(array.size()) +
                                    " values for " + std::to_string(count) +
                                    " items; give one value or one per item");
  }
  return array;
}

}  // namespace vtprop::python
