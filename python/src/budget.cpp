// Antennas and the link budget: Antenna (a pattern from a description or a file), the
// LinkBudget given to a prediction and the BudgetResult it returns.
#include <pybind11/stl.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "bindings.hpp"
#include "convert.hpp"

namespace vtprop::python {
namespace {

// The text of a pattern error as the library's argument error, naming the argument.
[[noreturn]] void pattern_failed(const std::string& argument, const antenna::PatternError& e) {
  // The argument's name goes into the error twice, as a field and as the start of the message.
  // Because the function never returns, callers can end on it without a return value.
  throw Error(Status::invalid_argument, argument, argument + ": " + e.what());
}

// Accepts None, an Antenna or a text. None gives a default-constructed pattern and an Antenna is
// copied, so the budget holds its own pattern either way. The type is tested before the cast to a
// string, so a wrong type is reported under the argument's name.
antenna::Pattern pattern_of(py::handle value, const std::string& argument) {
  if (value.is_none()) return antenna::Pattern();
  if (py::isinstance<antenna::Pattern>(value)) return value.cast<antenna::Pattern>();
  if (!PyUnicode_Check(value.ptr())) {
    throw_type_error(argument, "an Antenna, a description or a pattern file's path", value);
  }
  try {
    return antenna::Pattern::parse(value.cast<std::string>());
  } catch (const antenna::PatternError& e) {
    pattern_failed(argument, e);
  }
}

double angle_of(py::handle value, const std::string& argument) { return to_double(value, argument); }

// Builds a LinkBudget from the Python keywords. Arguments are converted one after another, so when
// several are bad, the error names the first one in the order of the statements below.
LinkBudget make_budget(py::handle tx_antenna, py::handle rx_antenna, py::handle tx_azimuth_deg,
                       py::handle tx_mech_tilt_deg, py::handle rx_azimuth_deg,
                       py::handle rx_mech_tilt_deg, py::handle tx_azimuth_to_rx_deg,
                       py::handle rx_azimuth_to_tx_deg, py::handle power,
                       py::handle power_reference, py::handle tx_line_loss_db,
                       py::handle rx_line_loss_db, py::handle rx_sensitivity_dbm,
                       bool availability, bool fresnel) {
  LinkBudget b;
  b.tx.pattern = pattern_of(tx_antenna, "tx_antenna");
  b.rx.pattern = pattern_of(rx_antenna, "rx_antenna");
  b.tx.pointing = {angle_of(tx_azimuth_deg, "tx_azimuth_deg"), angle_of(tx_mech_tilt_deg, "tx_mech_tilt_deg")};
  b.rx.pointing = {angle_of(rx_azimuth_deg, "rx_azimuth_deg"), angle_of(rx_mech_tilt_deg, "rx_mech_tilt_deg")};
  b.tx.azimuth_to_other_deg = angle_of(tx_azimuth_to_rx_deg, "tx_azimuth_to_rx_deg");
  b.rx.azimuth_to_other_deg = angle_of(rx_azimuth_to_tx_deg, "rx_azimuth_to_tx_deg");
  // The test is for None, not for zero: 0 is a real power of 0 dBW, while None leaves the power
  // unset.
  if (!power.is_none()) {
    // A text with its unit, or a number of dBW.
    if (PyUnicode_Check(power.ptr())) {
      b.power_dbw = power_dbw(power.cast<std::string>());
    } else {
      b.power_dbw = to_double(power, "power");
    }
  }
  // Two separate failures: something other than a text is a type error, and a text that is not one
  // of the known words is a value error that quotes it.
  if (!PyUnicode_Check(power_reference.ptr())) {
    throw_type_error("power_reference", "'eirp', 'erp' or 'tx'", power_reference);
  }
  const auto reference = parse_power_reference(power_reference.cast<std::string>());
  if (!reference) {
    throw_value_error("power_reference", "power_reference: '" + power_reference.cast<std::string>() +
                                             "' is none of 'eirp', 'erp', 'tx'");
  }
  b.power_reference = *reference;
  b.tx_line_loss_db = to_float(tx_line_loss_db, "tx_line_loss_db");
  b.rx_line_loss_db = to_float(rx_line_loss_db, "rx_line_loss_db");
  // None leaves the sensitivity unset, which the property on LinkBudget gives back as None.
  if (!rx_sensitivity_dbm.is_none()) b.rx_sensitivity_dbm = to_float(rx_sensitivity_dbm, "rx_sensitivity_dbm");
  b.availability = availability;
  b.fresnel = fresnel;
  return b;
}

// Turns a flat table into a NumPy array with the axes time, location and confidence, the last
// running fastest. With counts 3, 2 and 1, element [2][1][0] is values[2 * 2 + 1] = values[5]. The
// values must number exactly the product of the counts, since only the pointer is passed on.
py::array_t<float> table_of(const std::vector<float>& values, const LossTable& shape) {
  // A quantity that was not worked out has no values, although the counts in `shape` are not zero.
  // It comes back as a one-dimensional array of length 0.
  if (values.empty()) return py::array_t<float>(0);
  // No owner is given for the data, so pybind11 copies it and the array can outlive the budget it
  // came from.
  return py::array_t<float>({static_cast<py::ssize_t>(shape.time_count),
                             static_cast<py::ssize_t>(shape.location_count),
                             static_cast<py::ssize_t>(shape.confidence_count)},
                            values.data());
}

// A budget with the shape of the loss table it was worked out on.
struct PyBudgetResult {
  BudgetResult budget;
  LossTable shape;  // counts only
};

// A pattern as the text it can be made again from: an omnidirectional or sector
// pattern's description, a file pattern written in the file format (every number to the
// last bit), for pickling to other processes.
std::string remade_text(const antenna::Pattern& p) {
  // The name of these patterns is itself the text that Pattern::parse reads, so nothing more is
  // needed.
  if (p.kind() != antenna::Pattern::Kind::file) return p.name();
  const auto number = [](double v) {
    char text[32];
    // Seventeen significant digits are enough to give any finite double back exactly; 0.1 is
    // written as 0.10000000000000001. The longest such text, with sign and exponent, has 24
    // characters and fits the buffer.
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  std::string out = "NAME " + p.name() + "\n";
  for (const auto& [keyword, value] : p.keywords()) {
    // NAME and GAIN are written separately from the pattern's own values, so they are left out
    // here to avoid appearing twice.
    if (keyword != "NAME" && keyword != "GAIN") out += keyword + " " + value + "\n";
  }
  out += "GAIN " + number(p.gain_dbi()) + " dBi\n";
  // Each cut starts with its keyword and number of points, followed by one line per point with the
  // angle and the attenuation. The count comes from angle_deg, so attenuation_db must be as long.
  const auto cut = [&](const char* name, const antenna::Cut& c) {
    out += std::string(name) + " " + std::to_string(c.angle_deg.size()) + "\n";
    for (std::size_t k = 0; k < c.angle_deg.size(); ++k) {
      out += number(c.angle_deg[k]) + " " + number(c.attenuation_db[k]) + "\n";
    }
  };
  cut("HORIZONTAL", p.horizontal_cut());
  cut("VERTICAL", p.vertical_cut());
  return out;
}

}  // namespace

py::object budget_result_object(const LinkResult& result) {
  if (!result.budget) return py::none();
  // Only the three counts are copied. The losses stay behind, so the Python object does not carry
  // a second copy of the table.
  LossTable shape;
  shape.time_count = result.loss.time_count;
  shape.location_count = result.loss.location_count;
  shape.confidence_count = result.loss.confidence_count;
  // The budget is copied out of the result, so the object stays valid after the LinkResult is
  // gone.
  return py::cast(PyBudgetResult{*result.budget, shape});
}

// Returns null for None, which callers must tell apart from a budget.
const LinkBudget* budget_argument(py::handle value) {
  if (value.is_none()) return nullptr;
  if (!py::isinstance<LinkBudget>(value)) throw_type_error("budget", "a LinkBudget or None", value);
  // The pointer leads into the Python object itself, without a copy. The caller has to keep that
  // object alive for as long as the pointer is used, including while the interpreter lock is
  // released.
  return &value.cast<const LinkBudget&>();
}

// Registers Antenna, LinkBudget and BudgetResult with their helper functions. It has to run before
// budget_result_object is called with a budget, because py::cast fails on a class that is not
// registered yet.
void bind_budget(py::module_& m) {
  py::class_<antenna::Pattern>(m, "Antenna",
                               "An antenna pattern: 'omni', 'omni:gain_dbi=G', 'sector:gain_dbi=G,"
                               "h_beamwidth_deg=B,v_beamwidth_deg=V[,front_to_back_db=F,"
                               "side_lobe_level_db=S,electrical_tilt_deg=T]' or a pattern file's "
                               "path. A bad file raises Error naming the file and the line.")
      .def(py::init([](const std::string& description) {
             // The constructor takes only a text, and a failure is reported under this argument's
             // name, as pattern_of does for the antennas of a budget.
             try {
               return antenna::Pattern::parse(description);
             } catch (const antenna::PatternError& e) {
               pattern_failed("description", e);
             }
           }),
           py::arg("description") = "omni")
      .def_static("from_file_text",
                  [](const std::string& text, const std::string& source) {
                    // Parses the text without opening a file, which is also what unpickling relies
                    // on; `source` is only a label for messages.
                    try {
                      return antenna::Pattern::from_file_text(text, source);
                    } catch (const antenna::PatternError& e) {
                      pattern_failed("text", e);
                    }
                  },
                  py::arg("text"), py::arg("source") = "pattern",
                  "A pattern file's text (read elsewhere); `source` names it in errors.")
      .def_property_readonly("name", &antenna::Pattern::name)
      .def_property_readonly("gain_dbi", &antenna::Pattern::gain_dbi)
      .def_property_readonly("attenuation_cap_db", &antenna::Pattern::attenuation_cap_db)
      .def_property_readonly("kind", [](const antenna::Pattern& p) {
        switch (p.kind()) {
          case antenna::Pattern::Kind::omni: return "omni";
          case antenna::Pattern::Kind::sector: return "sector";
          case antenna::Pattern::Kind::file: return "file";
        }
        // Reached only by a value outside the three kinds; it gives the lambda a result on every
        // path.
        return "";
      })
      .def("horizontal_db",
           [](const antenna::Pattern& p, py::handle angle) {
             // vectorize applies the function to each element, so a single number or an array of
             // any shape works. The lambda holds p by reference, which is enough because the call
             // finishes before this function returns.
             return py::vectorize([&p](double a) { return p.horizontal_db(a); })(
                 DoubleArray::ensure(angle));
           },
           py::arg("angle_deg"), "Attenuation of the horizontal cut, clockwise from boresight.")
      .def("vertical_db",
           [](const antenna::Pattern& p, py::handle angle) {
             return py::vectorize([&p](double a) { return p.vertical_db(a); })(
                 DoubleArray::ensure(angle));
           },
           py::arg("angle_deg"), "Attenuation of the vertical cut, downward from the horizon.")
      .def("gain_toward",
           [](const antenna::Pattern& p, double azimuth, double elevation, double boresight,
              double tilt) { return p.gain_toward({azimuth, elevation}, {boresight, tilt}); },
           py::arg("azimuth_deg"), py::arg("elevation_deg"), py::kw_only(),
           py::arg("boresight_azimuth_deg") = 0.0, py::arg("mech_tilt_deg") = 0.0,
           "Gain, dBi, toward a direction of the antenna pointed and tilted (positive down).")
      .def(py::pickle(
          [](const antenna::Pattern& p) {
            // The flag records which reader the text needs. A file pattern carries its full
            // contents, so the process that unpickles it does not need the original file.
            return py::make_tuple(p.kind() == antenna::Pattern::Kind::file, remade_text(p));
          },
          [](const py::tuple& state) {
            const std::string text = state[1].cast<std::string>();
            // The two forms are not interchangeable: parse expects a description or a path, while
            // the rebuilt contents must go to from_file_text.
            return state[0].cast<bool>() ? antenna::Pattern::from_file_text(text, "pickled pattern")
                                         : antenna::Pattern::parse(text);
          }))
      .def("__repr__", [](const antenna::Pattern& p) {
        // Python's own repr quotes and escapes the name, so a quote or backslash in it stays
        // readable, and it prints the gain in its shortest exact form, such as 17.5.
        return "Antenna(" + py::repr(py::str(p.name())).cast<std::string>() + ", gain_dbi=" +
               py::repr(py::float_(p.gain_dbi())).cast<std::string>() + ")";
      });

  m.def("elevation_deg", &antenna::elevation_deg, py::arg("distance_m"),
        py::arg("height_difference_m"), py::arg("effective_earth_radius_m"),
        "The other end's elevation over the effective earth: atan(dh / d - d / (2 a_e)).");
  m.def("power_dbw", [](const std::string& text) { return power_dbw(text); }, py::arg("text"),
        "A power with its unit ('10 W', '1.5 kW', '40 dBW', '70 dBm') in dBW.");

  // pybind11 matches the py::arg entries to make_budget's parameters by position, so both lists
  // must keep the same order. A swap between two arguments of the same type would compile and
  // silently exchange their values.
  py::class_<LinkBudget>(m, "LinkBudget",
                         "The link budget of a prediction: each end's antenna and pointing (an "
                         "azimuth clockwise from north, or for a bare profile relative to the "
                         "other end; tilt positive down), the geodesic's azimuths (0 for a "
                         "bare profile), a power (a text with its unit, or dBW) and what it is, "
                         "line losses, a sensitivity, and whether to give the time "
                         "availability and the Fresnel clearance.")
      .def(py::init(&make_budget), py::kw_only(), py::arg("tx_antenna") = py::none(),
           py::arg("rx_antenna") = py::none(), py::arg("tx_azimuth_deg") = 0.0,
           py::arg("tx_mech_tilt_deg") = 0.0, py::arg("rx_azimuth_deg") = 0.0,
           py::arg("rx_mech_tilt_deg") = 0.0, py::arg("tx_azimuth_to_rx_deg") = 0.0,
           py::arg("rx_azimuth_to_tx_deg") = 0.0, py::arg("power") = py::none(),
           py::arg("power_reference") = "eirp", py::arg("tx_line_loss_db") = 0.0,
           py::arg("rx_line_loss_db") = 0.0, py::arg("rx_sensitivity_dbm") = py::none(),
           py::arg("availability") = true, py::arg("fresnel") = false)
      .def_property_readonly("power_dbw", [](const LinkBudget& b) -> py::object {
        // The test is whether a power is present, so 0 dBW comes back as 0.0 and not as None.
        return b.power_dbw ? py::cast(*b.power_dbw) : py::none();
      })
      .def_property_readonly("power_reference", [](const LinkBudget& b) {
        return std::string(power_reference_name(b.power_reference));
      })
      .def_property_readonly("tx_antenna", [](const LinkBudget& b) { return b.tx.pattern; })
      .def_property_readonly("rx_antenna", [](const LinkBudget& b) { return b.rx.pattern; })
      .def_property_readonly("rx_sensitivity_dbm", [](const LinkBudget& b) -> py::object {
        return b.rx_sensitivity_dbm ? py::cast(*b.rx_sensitivity_dbm) : py::none();
      });

  // The macro uses one name for both the Python property and the BudgetResult member, so renaming
  // a member there also renames what Python callers see. The tables go through table_of, which
  // needs the counts kept beside the budget.
  py::class_<PyBudgetResult>(m, "BudgetResult",
                             "The budget of a prediction: gains and directions toward the other "
                             "end; received power (dBm), field strength (dBuV/m) and margin (dB) "
                             "shaped as loss_db (empty without their inputs); availability_percent "
                             "and availability_limit ('', 'below' or 'above') by location and "
                             "confidence; the Fresnel clearance (NaN without).")
#define VTPROP_BUDGET_FIELD(name) \
  .def_property_readonly(#name, [](const PyBudgetResult& r) { return r.budget.name; })
      VTPROP_BUDGET_FIELD(tx_gain_toward_rx_dbi) VTPROP_BUDGET_FIELD(rx_gain_toward_tx_dbi)
      VTPROP_BUDGET_FIELD(tx_azimuth_to_rx_deg) VTPROP_BUDGET_FIELD(tx_elevation_to_rx_deg)
      VTPROP_BUDGET_FIELD(rx_azimuth_to_tx_deg) VTPROP_BUDGET_FIELD(rx_elevation_to_tx_deg)
      VTPROP_BUDGET_FIELD(eirp_toward_rx_dbw)
#undef VTPROP_BUDGET_FIELD
      .def_property_readonly("rx_power_dbm", [](const PyBudgetResult& r) { return table_of(r.budget.rx_power_dbm, r.shape); })
      .def_property_readonly("field_dbuv_m", [](const PyBudgetResult& r) { return table_of(r.budget.field_dbuv_m, r.shape); })
      .def_property_readonly("margin_db", [](const PyBudgetResult& r) { return table_of(r.budget.margin_db, r.shape); })
      .def_property_readonly("availability_percent", [](const PyBudgetResult& r) {
        // The availability is itself a share of time, so this table has no time axis: it has one
        // value for each location and confidence, with confidence running fastest. table_of cannot
        // be used because it would add the time axis.
        if (r.budget.availability_percent.empty()) return py::array_t<float>(0);
        return py::array_t<float>({static_cast<py::ssize_t>(r.shape.location_count),
                                   static_cast<py::ssize_t>(r.shape.confidence_count)},
                                  r.budget.availability_percent.data());
      })
      .def_property_readonly("availability_limit", [](const PyBudgetResult& r) {
        py::list names;
        for (const auto limit : r.budget.availability_limit) {
          names.append(std::string(availability_limit_name(limit)));
        }
        // NumPy is imported when the property is read, because the names are built as a Python
        // list and not from a C++ buffer.
        const py::object numpy = py::module_::import("numpy");
        // The type U5 holds up to five characters, just enough for 'below' and 'above'; a longer
        // name would be cut short. Naming it also keeps an empty list an array of texts, where
        // NumPy would otherwise choose floats.
        if (r.budget.availability_limit.empty()) return numpy.attr("array")(names, "U5");
        // The flat list follows the same order as availability_percent, so an element of one
        // describes the same element of the other. The reshape raises an error if the number of
        // names differs from the product of the two counts.
        return numpy.attr("array")(names, "U5").attr("reshape")(r.shape.location_count,
                                                                 r.shape.confidence_count);
      })
      .def_property_readonly("fresnel_clearance_ratio", [](const PyBudgetResult& r) {
        // The clearance is present only when it was worked out; NaN keeps the property a float in
        // both cases, so callers test it with isnan and not against None.
        return r.budget.fresnel ? r.budget.fresnel->ratio : std::numeric_limits<float>::quiet_NaN();
      })
      .def_property_readonly("fresnel_worst_km", [](const PyBudgetResult& r) {
        return r.budget.fresnel ? r.budget.fresnel->worst_km : std::numeric_limits<float>::quiet_NaN();
      });
}

}  // namespace vtprop::python
