// The compiled part of the vtprop package. Python users import vtprop, which re-exports
// everything here next to the plots and the distributed coverage.
#include <string>

#include "bindings.hpp"
#include "convert.hpp"

PYBIND11_MODULE(_vtprop, m) {
  m.doc() = "Predictions of basic transmission loss over irregular terrain.";
  m.attr("__version__") = std::string(vtprop::version());
  vtprop::python::register_error(m);
  vtprop::python::bind_parameters(m);
  vtprop::python::bind_budget(m);
  vtprop::python::bind_link(m);
  vtprop::python::bind_area(m);
  vtprop::python::bind_resample(m);
#ifdef VTPROP_PYTHON_TERRAIN
  vtprop::python::bind_terrain(m);
#endif
#ifdef VTPROP_PYTHON_COVERAGE
  vtprop::python::bind_coverage(m);
#endif
#ifdef VTPROP_PYTHON_NETWORK
  vtprop::python::bind_network(m);
#endif
}
