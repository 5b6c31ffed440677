// Measured profiles (unevenly spaced points) resampled to the even spacing a Path takes,
// by the library's resampling.
#include <optional>
#include <span>

#include "bindings.hpp"
#include "convert.hpp"
#include "vtprop/resample.hpp"

namespace vtprop::python {
namespace {

// Returns a view, not a copy: the array must outlive the span, and its elements must lie
// contiguously.
std::span<const double> points(const DoubleArray& array, const std::string& argument) {
  // Without this check a 3 by 2 array would be read as six points. A scalar, with no dimensions,
  // is refused too.
  if (array.ndim() != 1) {
    throw_value_error(argument, argument + " must be one-dimensional; it has shape " +
                                    py::str(array.attr("shape")).cast<std::string>());
  }
  return {array.data(), static_cast<std::size_t>(array.size())};
}

}  // namespace

void bind_resample(py::module_& m) {
  m.def("resample_profile",
        [](py::handle distance_km, py::handle height_m, py::handle spacing_m) {
          // Named locals keep the arrays alive while the spans below point into them.
          const DoubleArray distance = to_double_array(distance_km, "distance_km");
          const DoubleArray height = to_double_array(height_m, "height_m");
          const std::span<const double> distance_points = points(distance, "distance_km");
          const std::span<const double> height_points = points(height, "height_m");
          std::optional<double> spacing;
          // None leaves the optional empty, which asks the library to choose the spacing.
          if (!spacing_m.is_none()) spacing = to_double(spacing_m, "spacing_m");
          Profile profile;
          {
            // Other Python threads can run during the computation, so nothing in this block may
            // touch a Python object. The lock is taken again on leaving the block, even by an
            // exception.
            py::gil_scoped_release unlocked;
            profile = resample_profile(distance_points, height_points, spacing);
          }
          // Copies the heights, since profile ends with this call.
          py::array_t<float> elevation(static_cast<py::ssize_t>(profile.elevation_m.size()),
                                       profile.elevation_m.data());
          // The spacing can differ from the one requested: 1 km at 300 m gives np = 4, so five
          // heights 250 m apart.
          return py::make_tuple(elevation, profile.spacing_m);
        },
        py::arg("distance_km"), py::arg("height_m"), py::kw_only(),
        py::arg("spacing_m") = py::none(),
        "Points (distance from the transmitter in km, strictly increasing; height in m) "
        "resampled by linear interpolation at np + 1 evenly spaced points, np = ceil(L / s) "
        "(round(L / s) when within 1e-9 of it), "
        "s = spacing_m or, when None, the median of the data's intervals; a spacing finer "
        "than that median is refused. Returns (elevation_m as float32, spacing_m = L / np).");
}

}  // namespace vtprop::python
