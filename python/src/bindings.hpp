// The parts of the _vtprop module, each registered by its own function.
#pragma once

#include <pybind11/pybind11.h>

#include "vtprop/vtprop.hpp"

namespace vtprop::python {

namespace py = pybind11;

void bind_parameters(py::module_& module);
void bind_link(py::module_& module);
void bind_area(py::module_& module);

// Keyword arguments shared by the prediction calls: None gives the library's defaults.
SystemParameters system_argument(py::handle value);
Variability variability_argument(py::handle value);

}  // namespace vtprop::python
