/*
 * Turns Python arguments into C++ numbers, arrays, enum members and levels, and raises errors that
 * name the argument at fault. Checks come before conversions: the scalar path tests the object's
 * type and then converts it, while the array path lets NumPy read the value, tests the element
 * kind and only then casts to float or double. A wrong type ends as a Python TypeError. A bad
 * value is thrown as Error, which reaches Python as vtprop.Error only once register_error has
 * installed its translator.
 */
#include "convert.hpp"

#include <cmath>

namespace vtprop::python {
namespace {

std::string type_name(py::handle value) {
  return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

// NumPy's kinds of real numbers: signed and unsigned integers, floating point (not bool,
// complex, strings, bytes or objects).
bool is_real_kind(char kind) { return kind == 'i' || kind == 'u' || kind == 'f'; }

// A real number: int, float, a NumPy integer or floating scalar (or 0-d array), or another
// type that converts to float; never a bool, a string, bytes or a complex number.
bool is_real_number(py::handle value) {
  // Python's bool is a subclass of int, so it has to be turned away before PyLong_Check below
  // would take True as 1.
  if (PyBool_Check(value.ptr()) || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      PyComplex_Check(value.ptr())) {
    return false;
  }
  if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())) return true;
  if (py::isinstance<py::array>(value)) {
    const auto array = py::reinterpret_borrow<py::array>(value);
    // Only a 0-d array counts as a number; an array of shape (1,) is refused.
    return array.ndim() == 0 && is_real_kind(array.dtype().kind());
  }
  // np.float32 is not a Python float, so its dtype decides. This also stops np.bool_, of kind 'b',
  // before the __float__ test could let it in.
  if (py::hasattr(value, "dtype")) {  // a NumPy scalar
    return is_real_kind(py::dtype::from_args(value.attr("dtype")).kind());
  }
  // Lets in types such as Decimal and Fraction, which define __float__.
  return PyObject_HasAttrString(value.ptr(), "__float__") != 0;
}

// What an array's elements are, for messages: "str", "complex128", "bool", "object".
std::string element_text(const py::array& array) {
  const char kind = array.dtype().kind();
  // The dtype's own text would carry a length, as in "<U5", so the two string kinds get plain
  // names.
  if (kind == 'U' || kind == 'S') return kind == 'U' ? "str" : "bytes";
  return py::str(array.dtype()).cast<std::string>();
}

}  // namespace

py::array to_numeric_array(py::handle value, const std::string& argument, bool integers) {
  const char* expected = integers ? "an array of integers" : "an array of real numbers";
  // NumPy would wrap these in a 0-d array; refusing them first lets the message name the value's
  // own type.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) || value.is_none()) {
    throw_type_error(argument, expected, value);
  }
  // As NumPy reads it, before any conversion: a numeric string or a complex number is
  // refused here rather than parsed or cut to its real part.
  const auto array = py::array::ensure(value);
  // ensure clears NumPy's error and gives a null array when the value cannot be read as one, for
  // example a ragged list.
  if (!array) throw_type_error(argument, expected, value);
  const char kind = array.dtype().kind();
  // NumPy reads an empty list as float64, so [] passes as real numbers but is refused when
  // integers are asked for.
  if (integers ? !(kind == 'i' || kind == 'u') : !is_real_kind(kind)) {
    throw py::type_error(argument + " must be " + expected + ", not an array of " +
                         element_text(array));
  }
  return array;
}

// Leaves the exception set in the interpreter rather than throwing it, which is what a pybind11
// translator has to do.
void raise_with_attributes(PyObject* cls, const char* message, const py::dict& attributes) {
  py::object instance = py::reinterpret_borrow<py::object>(cls)(message);
  for (const auto& [name, value] : attributes) py::setattr(instance, name, value);
  PyErr_SetObject(cls, instance.ptr());
}

void register_error(py::module_& module) {
  // Must capture nothing: register_value_error receives only the lambda's type and
  // default-constructs it for each error.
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
  if (!is_real_number(value)) throw_type_error(argument, "a real number", value);
  // An int too large for a double raises Python's OverflowError here; NaN and infinity pass
  // through.
  return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

float to_float(py::handle value, const std::string& argument) {
  return static_cast<float>(to_double(value, argument));
}

bool to_bool(py::handle value, const std::string& argument) {
  if (PyBool_Check(value.ptr())) return value.ptr() == Py_True;
  // NumPy's bool is not a Python bool, so it needs its own test. The integers 0 and 1 are refused.
  if (py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
    return value.cast<bool>();
  }
  throw_type_error(argument, "True or False", value);
}

FloatArray to_float_array(py::handle value, const std::string& argument, bool allow_scalar) {
  auto array = FloatArray::ensure(to_numeric_array(value, argument, false));
  // A lone number becomes an array of length one. Without allow_scalar it falls to the next check
  // and is refused with shape ().
  if (array.ndim() == 0 && allow_scalar) return array.reshape({py::ssize_t{1}});
  if (array.ndim() != 1) {
    throw_value_error(argument, argument + " must be one-dimensional; it has shape " +
                                    py::str(array.attr("shape")).cast<std::string>());
  }
  return array;
}

DoubleArray to_double_array(py::handle value, const std::string& argument) {
  return DoubleArray::ensure(to_numeric_array(value, argument, false));
}

std::vector<float> to_float_vector(py::handle value, const std::string& argument) {
  const FloatArray array = to_float_array(value, argument, true);
  // Copies the elements while the array still owns them; the C-order layout makes the pointer
  // range contiguous.
  return {array.data(), array.data() + array.size()};
}

py::object enum_member(py::handle type, py::handle value, const std::string& argument) {
  const py::dict members = type.attr("__members__");
  if (py::isinstance<py::str>(value)) {
    const py::str name = py::reinterpret_borrow<py::str>(value);
    if (members.contains(name)) return members[name];
    throw_value_error(argument, argument + " has no member named '" + name.cast<std::string>() +
                                    "'; expected one of " +
                                    py::str(py::list(members.attr("keys")())).cast<std::string>());
  }
  // Both kinds of bool can offer __index__, so each is excluded by hand. Floats have no __index__
  // and give the null result.
  const bool integer = PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr()) &&
                       !(py::hasattr(value, "dtype") &&
                         py::dtype::from_args(value.attr("dtype")).kind() == 'b');
  if (!integer) return {};
  // An array of several elements passes PyIndex_Check but fails here, and NumPy's own error is
  // passed on.
  const auto code = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!code) throw py::error_already_set();
  std::string codes;
  for (const auto& [name, member] : members) {
    const py::int_ member_code(py::reinterpret_borrow<py::object>(member));
    // Compared as Python integers, so a code too big for any C++ type just matches nothing.
    if (member_code.equal(code)) return py::reinterpret_borrow<py::object>(member);
    codes += (codes.empty() ? "" : ", ") + std::to_string(member_code.cast<long long>()) + " (" +
             py::str(name).cast<std::string>() + ")";
  }
  throw_value_error(argument, argument + " has no member with the code " +
                                  py::repr(code).cast<std::string>() + "; expected one of " + codes);
}

Levels to_levels(py::handle value, const std::string& argument) {
  if (py::isinstance<Levels>(value)) return value.cast<Levels>();
  std::vector<float> percent = to_float_vector(value, argument);
  // An empty list gets this far because NumPy reads it as a float array of size 0.
  if (percent.empty()) throw_value_error(argument, argument + ": the list of levels is empty");
  // The library checks each percentage where it is used, naming it "time_percent[1]".
  return Levels::percent(std::move(percent));
}

FloatArray to_item_values(py::handle value, const std::string& argument, std::size_t count) {
  FloatArray array = to_float_array(value, argument, true);
  // A single value is returned at length one whatever the count, so the caller has to reuse it
  // rather than index it by item. With a count of 5, one or five values pass and three raise.
  if (array.size() != 1 && static_cast<std::size_t>(array.size()) != count) {
    throw_value_error(argument, argument + " has " + std::to_string(array.size()) +
                                    " values for " + std::to_string(count) +
                                    " items; give one value or one per item");
  }
  return array;
}

}  // namespace vtprop::python
