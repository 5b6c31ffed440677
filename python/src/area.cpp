// Area predictions: one set-up evaluated at an array of distances.
#include <sstream>

#include "bindings.hpp"
#include "convert.hpp"

namespace vtprop::python {
namespace {

// sweep fills this with a positional brace list, so the order of the members is part of the
// contract: moving one means moving its initialiser too. The per-distance arrays have one entry
// per requested distance in the caller's order, and loss_db adds one column per confidence level.
struct AreaResult {
  py::array_t<float> distance_km, free_space_loss_db, reference_attenuation_db, loss_db;
  py::array_t<std::uint8_t> warning_at;  // the highest level up to each distance
  float time_percent, location_percent;
  py::array_t<float> confidence_percent;
  WarningLevel warning;
  float effective_height_m[2];
  float surface_refractivity_n_units, earth_radius_factor;
};

// Works in three stages: convert and check every argument, allocate the result arrays while the
// interpreter lock is held, then run the sweep without the lock through raw pointers. A bad
// argument therefore raises before any prediction is made.
AreaResult sweep(py::handle distance_km, py::handle parameters_value, py::handle time,
                 py::handle location, py::handle confidence) {
  const FloatArray distance = to_float_array(distance_km, "distance_km", true);
  AreaParameters parameters;
  if (!parameters_value.is_none()) {
    // Testing the type before the cast gives a type error that names the argument; None skips the
    // block and leaves the default-constructed parameters in place.
    if (!py::isinstance<AreaParameters>(parameters_value)) {
      throw_type_error("parameters", "an AreaParameters", parameters_value);
    }
    parameters = parameters_value.cast<AreaParameters>();
  }
  // Time and location are each converted twice: the plain number is echoed in the result, and the
  // level form is what the sweep computes with.
  const float time_percent = to_float(time, "time_percent");
  const float location_percent = to_float(location, "location_percent");
  const Levels time_level = to_levels(time, "time_percent");
  const Levels location_level = to_levels(location, "location_percent");
  const Levels confidence_levels = to_levels(confidence, "confidence_percent");
  const auto n = static_cast<std::size_t>(distance.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float d = distance.data()[i];
    // Written as a negated range so that NaN, which fails every comparison, is refused together
    // with zero, negative values and infinity. The message carries the index, so a bad third entry
    // is reported as distance_km[2].
    if (!(d > 0.0f && d <= std::numeric_limits<float>::max())) {
      const std::string name = "distance_km[" + std::to_string(i) + "]";
      throw_value_error(name, name + " is " + py::str(py::float_(d)).cast<std::string>() +
                                  "; a distance must be a positive finite number");
    }
  }

  AreaSweep area(parameters, time_level, location_level, confidence_levels);
  const auto rows = static_cast<py::ssize_t>(n);
  const auto columns = static_cast<py::ssize_t>(area.confidence_count());
  // NumPy arrays are Python objects, so they have to be created before the lock is released. The
  // confidence array copies as many percentages as there are columns, which relies on
  // confidence_count() matching the length of percent_values.
  AreaResult out{py::array_t<float>(rows), py::array_t<float>(rows), py::array_t<float>(rows),
                 py::array_t<float>({rows, columns}), py::array_t<std::uint8_t>(rows),
                 time_percent, location_percent,
                 py::array_t<float>(columns, confidence_levels.percent_values.data()),
                 WarningLevel::none, {area.effective_height_m(0), area.effective_height_m(1)},
                 area.surface_refractivity_n_units(), area.earth_radius_factor()};
  float* d_out = out.distance_km.mutable_data();
  float* free_space = out.free_space_loss_db.mutable_data();
  float* reference = out.reference_attenuation_db.mutable_data();
  float* loss = out.loss_db.mutable_data();
  std::uint8_t* warning_at = out.warning_at.mutable_data();
  {
    // Until this scope closes, no Python object may be created or touched; the loop uses only the
    // raw pointers taken above and C++ values. The lock is held again before the result is
    // returned.
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < n; ++i) {
      const AreaPoint point = area.at(distance.data()[i]);
      d_out[i] = point.distance_km;
      free_space[i] = point.free_space_loss_db;
      reference[i] = point.reference_attenuation_db;
      // Losses are stored row by row: with 3 confidence levels, the row of distance index 2 starts
      // at element 6. Each point must hold exactly one loss per column for the rows to line up.
      std::copy(point.loss_db.begin(), point.loss_db.end(), loss + i * point.loss_db.size());
      warning_at[i] = static_cast<std::uint8_t>(point.warning.level);
    }
    // Read after the loop so that it covers the whole sweep.
    out.warning = area.highest_warning().level;
  }
  return out;
}

}  // namespace

void bind_area(py::module_& m) {
  // The attributes cannot be rebound from Python, but the array ones hand out the array held by
  // the result, so its elements stay writable.
  py::class_<AreaResult>(m, "AreaResult",
                         "An area sweep: loss by distance (rows) and confidence (columns).")
      .def_readonly("distance_km", &AreaResult::distance_km)
      .def_readonly("free_space_loss_db", &AreaResult::free_space_loss_db)
      .def_readonly("reference_attenuation_db", &AreaResult::reference_attenuation_db)
      .def_readonly("loss_db", &AreaResult::loss_db, "Shape (distances, confidence levels).")
      .def_readonly("warning_at", &AreaResult::warning_at,
                    "WarningLevel values: the highest raised up to and including each distance.")
      .def_readonly("time_percent", &AreaResult::time_percent)
      .def_readonly("location_percent", &AreaResult::location_percent)
      .def_readonly("confidence_percent", &AreaResult::confidence_percent)
      .def_readonly("warning", &AreaResult::warning, "The highest warning of the sweep.")
      .def_property_readonly("warning_text", [](const AreaResult& r) { return std::string(Warning{r.warning}.text()); })
      .def_property_readonly("effective_height_m", [](const AreaResult& r) {
        // Without a base object the constructor copies, so each access gives a new two-element
        // array and changes to it do not reach the result.
        return py::array_t<float>(2, r.effective_height_m);
      })
      .def_readonly("surface_refractivity_n_units", &AreaResult::surface_refractivity_n_units)
      .def_readonly("earth_radius_factor", &AreaResult::earth_radius_factor)
      .def("__repr__", [](const AreaResult& r) {
        std::ostringstream text;
        text << "AreaResult(" << r.distance_km.size() << " distances, "
             << r.confidence_percent.size() << " confidence levels, warning="
             << py::str(py::cast(r.warning)).cast<std::string>() << ")";
        return text.str();
      });

  // The percentages can be passed only by name. The arguments reach sweep as untyped handles,
  // which leaves conversion and error wording to it.
  m.def("area_sweep", &sweep, py::arg("distance_km"), py::arg("parameters") = py::none(),
        py::kw_only(), py::arg("time_percent") = 50.0f, py::arg("location_percent") = 50.0f,
        py::arg("confidence_percent") = 50.0f,
        "Area predictions at each distance (km, in the order given) for one time and one "
        "location percentage and any number of confidence percentages.");
}

}  // namespace vtprop::python
