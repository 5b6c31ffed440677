// Coverage maps around a transmitter over a terrain source, whole or one window (tile) of
// the grid at a time, as NumPy arrays with their georeferencing.
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>

#include "bindings.hpp"
#include "convert.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::python {
namespace {

namespace cv = vtprop::coverage;

// None stands for "not given" and becomes an empty optional; anything else must pass to_double's
// check for a real number.
std::optional<double> optional_double(py::handle value, const std::string& argument) {
  if (value.is_none()) return std::nullopt;
  return to_double(value, argument);
}

template <std::size_t N>
std::array<double, N> double_tuple(py::handle value, const std::string& argument) {
  // A string is a sequence too, so it is excluded by name. The length is asked for only after the
  // sequence test, because len() on another object would raise an error that does not name the
  // argument.
  if (!py::isinstance<py::sequence>(value) || PyUnicode_Check(value.ptr()) ||
      py::len(value) != N) {
    throw_type_error(argument, "a sequence of " + std::to_string(N) + " numbers", value);
  }
  std::array<double, N> out{};
  const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  // Each element is checked as a number of its own, and a bad one is reported under the whole
  // argument's name, without its position.
  for (std::size_t i = 0; i < N; ++i) out[i] = to_double(items[i], argument);
  return out;
}

// A flag another thread sets to stop a map being computed (Request::cancel).
struct CancelFlag {
  // Atomic because one thread sets it while another may be reading it through the pointer in
  // Request::cancel.
  std::atomic<bool> set{false};
};

}  // namespace

// Builds the request for the map, grid, cell count and file writer entry points below, so all of
// them accept the same keywords. An option that is left out keeps the default of cv::Request.
// Keywords may come in any order, so whatever depends on two of them, such as power with its
// reference or its quantity, is settled after the loop.
cv::Request coverage_request(py::handle tx_lat, py::handle tx_lon, const py::kwargs& options) {
  cv::Request r;
  r.transmitter = {to_double(tx_lat, "tx_lat_deg"), to_double(tx_lon, "tx_lon_deg")};
  // Held as text until the loop ends, since parsing it needs the reference, which may come in a
  // later keyword.
  std::optional<std::string> power_text;
  cv::PowerReference reference = cv::PowerReference::erp;
  for (const auto& [key, value] : options) {
    const std::string name = py::str(key).cast<std::string>();
    if (name == "tx_height_agl_m") r.tx_height_agl_m = to_float(value, name);
    else if (name == "rx_height_agl_m") r.rx_height_agl_m = to_float(value, name);
    else if (name == "system") r.system = system_argument(value);
    else if (name == "variability") {
      // None leaves the default in place, as it does for several of the options below.
      if (!value.is_none()) r.variability = variability_argument(value);
    }
    else if (name == "time_percent") r.time_percent = to_float(value, name);
    else if (name == "location_percent") r.location_percent = to_float(value, name);
    else if (name == "confidence_percent") r.confidence_percent = to_float(value, name);
    else if (name == "quantity") {
      if (!py::isinstance<py::str>(value)) throw_type_error(name, "'loss', 'field', 'power' or 'margin'", value);
      // parse_quantity gives an empty optional for a name it does not know, which becomes a value
      // error, while an argument that is no string at all was a type error above.
      const auto q = cv::parse_quantity(value.cast<std::string>());
      if (!q) throw_value_error(name, "quantity must be 'loss', 'field', 'power' or 'margin', not '" +
                                          value.cast<std::string>() + "'");
      r.quantity = *q;
    } else if (name == "power") {
      if (!value.is_none()) {
        if (!py::isinstance<py::str>(value)) throw_type_error(name, "a power such as '1kW' or '60dBm'", value);
        power_text = value.cast<std::string>();
      }
    } else if (name == "power_reference") {
      // Any object is turned into text first, so None or a number ends in the value error below
      // rather than in a type error.
      const std::string text = py::str(value).cast<std::string>();
      if (text == "eirp") reference = cv::PowerReference::eirp;
      else if (text == "erp") reference = cv::PowerReference::erp;
      else if (text == "conducted") reference = cv::PowerReference::conducted;
      else throw_value_error(name, "power_reference must be 'eirp', 'erp' or 'conducted'");
    } else if (name == "tx_gain_dbi") r.tx_gain_dbi = to_double(value, name);
    else if (name == "rx_gain_dbi") r.rx_gain_dbi = to_double(value, name);
    else if (name == "tx_antenna") {
      // An Antenna, or its description or pattern file.
      if (py::isinstance<antenna::Pattern>(value)) {
        // Copies the pattern out of the Python object, so the request does not depend on that
        // object afterwards.
        r.tx_antenna = value.cast<antenna::Pattern>();
      } else if (py::isinstance<py::str>(value)) {
        // The parser's own exception carries no argument name, so it is rethrown as an Error
        // naming tx_antenna, with the parser's message kept.
        try {
          r.tx_antenna = antenna::Pattern::parse(value.cast<std::string>());
        } catch (const antenna::PatternError& e) {
          throw_value_error(name, name + ": " + e.what());
        }
      } else if (!value.is_none()) {
        // None passes this test and leaves the request's antenna as it was.
        throw_type_error(name, "an Antenna, a description or a pattern file's path", value);
      }
    } else if (name == "tx_azimuth_deg") r.tx_pointing.azimuth_deg = to_double(value, name);
    else if (name == "tx_mech_tilt_deg") r.tx_pointing.mech_tilt_deg = to_double(value, name);
    else if (name == "rx_sensitivity_dbm") r.rx_sensitivity_dbm = optional_double(value, name);
    else if (name == "threshold") r.threshold = optional_double(value, name);
    else if (name == "radius_m") r.extent.radius_m = optional_double(value, name);
    else if (name == "box") {
      if (!value.is_none()) r.extent.box = double_tuple<4>(value, name);
    } else if (name == "cell_size") r.extent.cell_size = optional_double(value, name);
    else if (name == "method") {
      const std::string text = py::str(value).cast<std::string>();
      if (text == "radial") r.method = cv::Method::radial;
      else if (text == "per_cell") r.method = cv::Method::per_cell;
      else throw_value_error(name, "method must be 'radial' or 'per_cell', not '" + text + "'");
    } else if (name == "threads") {
      if (!PyLong_Check(value.ptr())) throw_type_error(name, "a whole number", value);
      const long threads = value.cast<long>();
      // Negative counts have to stop here: the conversion to unsigned below would turn -1 into a
      // huge thread count.
      if (threads < 0) throw_value_error(name, "threads must be 0 (every core) or more");
      r.threads = unsigned(threads);
    } else if (name == "cancel") {
      if (!value.is_none()) {
        if (!py::isinstance<CancelFlag>(value)) throw_type_error(name, "a vtprop.CancelFlag", value);
        // The request keeps a bare pointer into the Python object, so the CancelFlag has to
        // outlive it. Within a call that holds, because the keyword dictionary keeps a reference
        // to the flag; a request stored for later would need its own.
        r.cancel = &value.cast<CancelFlag&>().set;
      }
    } else if (name == "max_memory_mb") {
      r.memory_limit_mb = to_double(value, name);
      // Written as a negated comparison so that NaN, which compares false with everything, is
      // refused along with zero and negative numbers. isfinite then rules out infinity.
      if (!(r.memory_limit_mb > 0) || !std::isfinite(r.memory_limit_mb))
        throw_value_error(name, "max_memory_mb must be a positive number of MB");
    } else if (name == "void_fill_m") {
      if (!value.is_none()) r.profile.void_fill_m = to_float(value, name);
    } else if (name == "window") {
      if (!value.is_none()) {
        // The four numbers arrive as doubles, so 256.0 is accepted as a whole cell while 256.5 is
        // refused. NaN is refused too, as it never equals its own floor.
        const auto w = double_tuple<4>(value, name);
        for (double v : w)
          if (v != std::floor(v)) throw_type_error(name, "(column, row, width, height) in whole cells", value);
        r.window = cv::Window{int(w[0]), int(w[1]), int(w[2]), int(w[3])};
      }
    } else {
      // Without this branch a misspelt option would be ignored and the map computed with a
      // default.
      throw py::type_error("coverage_map() got an unexpected keyword argument '" + name + "'");
    }
  }
  // Has to wait for the end of the loop, because quantity may come after power. It fires only if a
  // power was really given: power=None is allowed for a loss map.
  if (power_text && r.quantity == cv::Quantity::basic_loss)
    throw_value_error("power", "power applies to quantity 'field', 'power' or 'margin'; a loss map takes none");
  // With a power text, value and reference are parsed together. Without one, only the reference
  // changes and the default power stays.
  if (power_text) r.power = cv::parse_power(*power_text, reference);
  else r.power.reference = reference;
  return r;
}

namespace {

// The order of these six values is a contract with grid_from_values, which reads them back by
// position. Change both together, along with the Python code that unpacks the tuple.
py::tuple grid_tuple(const cv::Grid& g) {
  return py::make_tuple(g.origin_x, g.origin_y, g.cell_x, g.cell_y, g.width, g.height);
}

// The grid back from the six values grid_tuple gives.
cv::Grid grid_from_values(const std::array<double, 6>& values) {
  cv::Grid grid;
  grid.origin_x = values[0];
  grid.origin_y = values[1];
  grid.cell_x = values[2];
  grid.cell_y = values[3];
  // Width and height travel as doubles with the other four values and become integers again here.
  grid.width = int(values[4]);
  grid.height = int(values[5]);
  return grid;
}

// The map's values and warning levels as 2-D arrays (north row first): NaN and -1 where
// no prediction was made.
py::dict map_object(cv::Map&& map, const cv::Request& request) {
  // Builds the dictionary that Python receives for a computed map. The request is needed besides
  // the map because the window is reported from it.
  const auto h = static_cast<py::ssize_t>(map.grid.height);
  const auto w = static_cast<py::ssize_t>(map.grid.width);
  // Height comes first in the shape, so the flat index of the loop below runs along each row in
  // turn: with a width of 4, index 9 is row 2, column 1.
  py::array_t<float> values({h, w});
  py::array_t<std::int8_t> warning({h, w});
  float* v = values.mutable_data();
  std::int8_t* level = warning.mutable_data();
  for (std::size_t i = 0; i < map.value.size(); ++i) {
    // The value alone decides whether a cell is empty, and it does so for both arrays. The test
    // must come before the cast to int8, since the nodata marker is not a warning level.
    const bool none = map.value[i] == cv::kNodata;
    v[i] = none ? std::numeric_limits<float>::quiet_NaN() : map.value[i];
    level[i] = none ? std::int8_t{-1} : static_cast<std::int8_t>(map.warning[i]);
  }
  py::dict out;
  out["values"] = values;
  out["warning"] = warning;
  out["grid"] = grid_tuple(map.grid);
  // pybind11 casts a C++ array to a list, hence the extra step to a tuple.
  out["geotransform"] = py::tuple(py::cast(map.grid.geotransform()));
  out["crs_wkt"] = map.crs_wkt;
  out["geographic"] = map.geographic;
  out["quantity"] = std::string(cv::quantity_name(map.quantity));
  out["unit"] = std::string(cv::quantity_unit(map.quantity));
  out["title"] = map.title;
  out["threshold"] = map.threshold;
  out["transmitter"] = py::make_tuple(map.transmitter_xy[0], map.transmitter_xy[1]);
  // A negative column means the map has no cell for the transmitter, which Python sees as None.
  // Both branches are cast to py::object because the conditional operator needs one common type.
  out["transmitter_cell"] = map.transmitter_column < 0
                                ? py::object(py::none())
                                : py::object(py::make_tuple(map.transmitter_column, map.transmitter_row));
  // None tells Python that the whole grid was asked for, not a tile of it.
  out["window"] = request.window ? py::object(py::make_tuple(request.window->column, request.window->row,
                                                             request.window->width, request.window->height))
                                 : py::object(py::none());
  out["cell_width_m"] = map.cell_width_m;
  out["cell_height_m"] = map.cell_height_m;
  out["method"] = map.method == cv::Method::radial ? "radial" : "per_cell";
  out["plan"] = py::dict(py::arg("radial_count") = map.plan.radial_count,
                         py::arg("points_per_radial") = map.plan.points_per_radial,
                         py::arg("spacing_m") = map.plan.spacing_m);
  const cv::Summary& s = map.summary;
  py::dict causes;
  for (const auto& [code, count] : s.warning_causes) causes[py::str(code)] = count;
  out["summary"] = py::dict(py::arg("cells_in_extent") = s.cells_in_extent,
                            py::arg("cells_computed") = s.cells_computed,
                            py::arg("cells_nodata") = s.cells_nodata,
                            py::arg("predictions") = s.predictions,
                            py::arg("covered_cells") = s.covered_cells,
                            py::arg("covered_area_km2") = s.covered_area_km2,
                            py::arg("seconds") = s.seconds,
                            py::arg("cells_per_second") = s.cells_per_second,
                            py::arg("threads") = s.threads,
                            py::arg("warning_causes") = causes);
  return out;
}

// A map back from the fields of a Python coverage map (see vtprop/coverage.py; its values
// and warning levels flattened, row after row), for the colour scale and the files the
// command-line tool writes.
cv::Map map_from_fields(const py::dict& fields) {
  // Largely the reverse of map_object, but not its exact mirror: it also needs transmitter_deg and
  // bounds_deg, which map_object does not supply, so the Python side has to add them. A missing
  // key raises KeyError.
  cv::Map map;
  map.grid = grid_from_values(double_tuple<6>(fields["grid"], "grid"));
  map.crs_wkt = fields["crs_wkt"].cast<std::string>();
  map.geographic = fields["geographic"].cast<bool>();
  const std::string quantity = fields["quantity"].cast<std::string>();
  const auto parsed = cv::parse_quantity(quantity);
  if (!parsed) throw_value_error("quantity", "quantity must be 'loss', 'field' or 'power', not '" + quantity + "'");
  map.quantity = *parsed;
  map.threshold = optional_double(fields["threshold"], "threshold");
  map.title = fields["title"].cast<std::string>();
  const auto tx_deg = double_tuple<2>(fields["transmitter_deg"], "transmitter_deg");
  map.transmitter = {tx_deg[0], tx_deg[1]};
  map.transmitter_xy = double_tuple<2>(fields["transmitter"], "transmitter");
  // With None the column and row keep the defaults of cv::Map.
  if (!fields["transmitter_cell"].is_none()) {
    const auto cell = double_tuple<2>(fields["transmitter_cell"], "transmitter_cell");
    map.transmitter_column = int(cell[0]);
    map.transmitter_row = int(cell[1]);
  }
  map.cell_width_m = to_double(fields["cell_width_m"], "cell_width_m");
  map.cell_height_m = to_double(fields["cell_height_m"], "cell_height_m");
  map.bounds_deg = double_tuple<4>(fields["bounds_deg"], "bounds_deg");
  // Only a one-dimensional array is accepted here, so the caller has to flatten the 2-D values
  // first.
  const FloatArray values = to_float_array(fields["values"], "values", false);
  const DoubleArray warning = to_double_array(fields["warning"], "warning");
  // The loop below indexes raw data pointers, so both sizes must be proved first. A grid of 3 rows
  // by 4 columns needs 12 entries in each array.
  if (std::size_t(values.size()) != map.grid.cell_count() ||
      std::size_t(warning.size()) != map.grid.cell_count()) {
    throw_value_error("values", "values and warning must have one entry per cell of the grid");
  }
  map.value.resize(map.grid.cell_count());
  map.warning.resize(map.grid.cell_count());
  for (std::size_t i = 0; i < map.value.size(); ++i) {
    // NaN is Python's mark for an empty cell and goes back to the library's nodata value.
    // Comparing with NaN by == would never match, hence isnan.
    const bool none = std::isnan(values.data()[i]);
    map.value[i] = none ? cv::kNodata : values.data()[i];
    // The condition groups as (none || level < 0), so a cell gets the nodata warning either
    // because it has no value or because its level is -1.
    map.warning[i] = none || warning.data()[i] < 0 ? cv::kNodata : float(warning.data()[i]);
  }
  return map;
}

// A map's files written part by part from Python (vtprop.distributed.write_map): the
// header from the request, whole rows of the map as CoverageMap windows in any order.
class PyMapWriter {
 public:
  // The calls run in order: the constructor fixes the grid and opens the writer, write_rows is
  // called for each part, and finish closes the set and returns the totals. Options are the same
  // keywords that coverage_request takes.
  PyMapWriter(py::object terrain, py::handle tx_lat, py::handle tx_lon, const std::string& base,
              const py::kwargs& options) {
    cv::Request request = coverage_request(tx_lat, tx_lon, options);
    // Drops any window in the options, so that the header describes the whole map rather than the
    // tile one worker was asked for.
    request.window.reset();
    header_ = with_terrain(terrain, [&](TerrainSource& source) { return cv::map_header(source, request); });
    // Needs header_ filled in, which is why the writer is held by pointer and made here rather
    // than in an initialiser list.
    writer_ = std::make_unique<cv::MapWriter>(header_, cv::OutputPaths::from_base(base));
  }
  py::tuple grid() const { return grid_tuple(header_.grid); }

  // Copies one part out of Python into a plain cv::Map and passes it to the writer. first_row
  // places the part in the whole map, which is what lets parts come in any order.
  void write_rows(int first_row, py::handle part) {
    // ravel flattens a 2-D window row after row, since to_float_array takes only one dimension.
    const py::object ravel = py::module_::import("numpy").attr("ravel");
    const FloatArray values = to_float_array(ravel(part.attr("values")), "values", false);
    const DoubleArray warning = to_double_array(ravel(part.attr("warning")), "warning");
    cv::Map rows;
    rows.grid = header_.grid;
    // The part has the map's full width, so its height follows from the number of values. The
    // lower bound of 1 avoids a division by zero for a grid of no width.
    rows.grid.height = int(values.size() / std::max<py::ssize_t>(1, header_.grid.width));
    // The division above rounds down, and this check catches the remainder: 250 values at a width
    // of 100 give 2 rows, or 200 cells, which differs from 250 and raises.
    if (std::size_t(values.size()) != rows.grid.cell_count() || warning.size() != values.size())
      throw_value_error("part", "a part must hold whole rows of the map's " + std::to_string(header_.grid.width) +
                                    " cells");
    rows.value.resize(rows.grid.cell_count());
    rows.warning.resize(rows.grid.cell_count());
    for (std::size_t i = 0; i < rows.value.size(); ++i) {
      // Same translation as in map_from_fields: NaN, or a negative warning level, becomes nodata.
      const bool none = std::isnan(values.data()[i]);
      rows.value[i] = none ? cv::kNodata : values.data()[i];
      rows.warning[i] = none || warning.data()[i] < 0 ? cv::kNodata : float(warning.data()[i]);
    }
    // The part's own counts go along with its rows, so that the writer can report totals for the
    // whole map at the end.
    const py::dict summary = part.attr("summary");
    const auto count = [&](const char* key) { return summary[key].cast<std::size_t>(); };
    rows.summary.cells_in_extent = count("cells_in_extent");
    rows.summary.cells_computed = count("cells_computed");
    rows.summary.cells_nodata = count("cells_nodata");
    rows.summary.predictions = count("predictions");
    rows.summary.seconds = summary["seconds"].cast<double>();
    rows.summary.threads = summary["threads"].cast<unsigned>();
    for (const auto& [code, cells] : py::dict(summary["warning_causes"]))
      rows.summary.warning_causes.emplace_back(py::str(code).cast<std::string>(), cells.cast<std::size_t>());
    // None means the part has no covered count, and the field keeps its default instead of failing
    // in the cast.
    if (!summary["covered_cells"].is_none()) rows.summary.covered_cells = count("covered_cells");
    if (!summary["covered_area_km2"].is_none())
      rows.summary.covered_area_km2 = summary["covered_area_km2"].cast<double>();
    // Other Python threads can run while the rows are written. From here on only C++ data may be
    // touched, which is why everything was copied into rows first. Being declared last, this
    // object is destroyed first, so the lock is held again before the Python objects above release
    // their references.
    py::gil_scoped_release unlocked;
    writer_->write_rows(first_row, rows);
  }

  // To be called after the last part. The terrain is passed in again because the writer object
  // keeps no reference to the one its constructor used.
  py::dict finish(py::object terrain) {
    with_terrain(terrain, [&](TerrainSource& source) {
      writer_->finish(&source);
      // with_terrain hands back what the callback returns; this value is a filler and is dropped.
      return 0;
    });
    // The totals have to be stored in the header before summary_text is called below, because it
    // reads them from header_.
    header_.summary = writer_->summary();
    const cv::Summary& s = header_.summary;
    py::dict causes;
    for (const auto& [code, count] : s.warning_causes) causes[py::str(code)] = count;
    return py::dict(py::arg("cells_in_extent") = s.cells_in_extent, py::arg("cells_computed") = s.cells_computed,
                    py::arg("cells_nodata") = s.cells_nodata, py::arg("predictions") = s.predictions,
                    py::arg("covered_cells") = s.covered_cells, py::arg("covered_area_km2") = s.covered_area_km2,
                    py::arg("seconds") = s.seconds, py::arg("warning_causes") = causes,
                    py::arg("summary_text") = cv::summary_text(header_));
  }

 private:
  // Describes the whole map. Its grid gives write_rows the row width, and its summary stays
  // unfilled until finish.
  cv::Map header_;
  std::unique_ptr<cv::MapWriter> writer_;
};

}  // namespace

void bind_coverage(py::module_& m) {
  // Captures nothing for the same reason as in register_error: only its type is used. The empty
  // dictionary means that a CoverageError carries just its message.
  const auto no_attributes = [](const cv::CoverageError&) { return py::dict(); };
  register_value_error<cv::CoverageError, decltype(no_attributes)>(
      m, "CoverageError", "A coverage request that cannot be met, in one sentence.");

  // coverage_request relies on this binding, because py::isinstance is false for a C++ type that
  // has not been bound.
  py::class_<CancelFlag>(m, "CancelFlag",
                         "A flag that stops a coverage map being computed (its cancel option) "
                         "when set, from any thread: the map then raises CoverageError.")
      .def(py::init<>())
      .def("set", [](CancelFlag& flag) { flag.set = true; }, "Stops the map.")
      .def("is_set", [](const CancelFlag& flag) { return flag.set.load(); });

  // The terrain source's class is bound by bind_terrain; it is reached through Python.
  m.def("_coverage_map",
        [](py::object terrain, py::handle tx_lat, py::handle tx_lon, const py::kwargs& options) {
          // The request is built before the terrain is reached, so a bad option fails first. It is
          // kept in a variable because both the computation and map_object need it.
          const cv::Request request = coverage_request(tx_lat, tx_lon, options);
          return map_object(with_terrain(terrain, [&](TerrainSource& source) {
                              return cv::compute(source, request);
                            }),
                            request);
        },
        py::arg("terrain"), py::arg("tx_lat_deg"), py::arg("tx_lon_deg"));
  m.def("_coverage_grid",
        [](py::object terrain, py::handle tx_lat, py::handle tx_lon, const py::kwargs& options) {
          // Takes the same options as _coverage_map but returns only the six grid values, in
          // grid_tuple's order.
          const cv::Request request = coverage_request(tx_lat, tx_lon, options);
          return grid_tuple(with_terrain(terrain, [&](TerrainSource& source) {
            return cv::make_grid(source, request);
          }));
        },
        py::arg("terrain"), py::arg("tx_lat_deg"), py::arg("tx_lon_deg"));
  m.def("_coverage_quantity",
        [](const std::string& name) {
          const auto quantity = cv::parse_quantity(name);
          if (!quantity) throw_value_error("quantity", "quantity must be 'loss', 'field' or 'power', not '" + name + "'");
          // Every quantity except basic loss is reported as stronger when larger, so this holds
          // for a margin too.
          return py::dict(py::arg("name") = std::string(cv::quantity_name(*quantity)),
                          py::arg("title") = std::string(cv::quantity_title(*quantity)),
                          py::arg("unit") = std::string(cv::quantity_unit(*quantity)),
                          py::arg("larger_is_stronger") = *quantity != cv::Quantity::basic_loss);
        },
        py::arg("quantity"),
        "A map quantity's name, title and unit as the tool writes them, and whether a larger "
        "value is a stronger signal (field, power) or a weaker one (loss).");
  m.def("_coverage_cells",
        [](py::object terrain, py::handle tx_lat, py::handle tx_lon, const py::kwargs& options) {
          // Goes through the same option checks as a map, so options that would be refused there
          // are refused here with the same error.
          const cv::Request request = coverage_request(tx_lat, tx_lon, options);
          const cv::CellCounts counts = with_terrain(terrain, [&](TerrainSource& source) {
            return cv::count_cells(source, request);
          });
          return py::dict(py::arg("in_grid") = counts.in_grid, py::arg("in_extent") = counts.in_extent,
                          py::arg("on_model") = counts.on_model);
        },
        py::arg("terrain"), py::arg("tx_lat_deg"), py::arg("tx_lon_deg"));
  m.def("_coverage_colour_scale",
        [](const py::dict& fields) {
          // map_from_fields reads its full set of fields, so a dictionary with just the values and
          // the threshold is not enough, even for a colour scale.
          const cv::ColourScale scale = cv::make_colour_scale(map_from_fields(fields));
          py::list colours;
          for (const cv::Rgba& c : scale.colours) colours.append(py::make_tuple(c.r, c.g, c.b, c.a));
          return py::dict(py::arg("bounds") = scale.bounds, py::arg("colours") = colours,
                          py::arg("unit") = scale.unit, py::arg("title") = scale.title);
        },
        py::arg("fields"));
  m.def("_coverage_write",
        [](const py::dict& fields, const std::string& geotiff, const std::string& png,
           const std::string& legend_png, const std::string& kml) {
          // Reads everything needed from the dictionary while the interpreter lock is still held.
          const cv::Map map = map_from_fields(fields);
          cv::OutputPaths paths;
          paths.geotiff = geotiff;
          paths.png = png;
          paths.legend_png = legend_png;
          paths.kml = kml;
          // Writing files needs no Python object, so the lock is released for the rest of the
          // call. Anything added below this line must stay clear of Python.
          py::gil_scoped_release unlocked;
          cv::write_outputs(map, nullptr, paths);
        },
        py::arg("fields"), py::arg("geotiff"), py::arg("png"), py::arg("legend_png"),
        py::arg("kml"));
  // The Python face of PyMapWriter. Options after the base path arrive as keywords and go to
  // coverage_request unchanged.
  py::class_<PyMapWriter>(m, "_MapWriter")
      .def(py::init<py::object, py::handle, py::handle, const std::string&, const py::kwargs&>(),
           py::arg("terrain"), py::arg("tx_lat_deg"), py::arg("tx_lon_deg"), py::arg("base"))
      .def_property_readonly("grid", &PyMapWriter::grid)
      .def("write_rows", &PyMapWriter::write_rows, py::arg("first_row"), py::arg("part"))
      .def("finish", &PyMapWriter::finish, py::arg("terrain"));
  m.def("_coverage_relief",
        [](py::object terrain, const std::array<double, 6>& grid_values) {
          // The argument type makes pybind11 insist on exactly six numbers, in the order
          // grid_tuple gives them.
          const cv::Grid grid = grid_from_values(grid_values);
          const std::vector<float> elevation = with_terrain(terrain, [&](TerrainSource& source) {
            return cv::sample_elevations(source, grid);
          });
          // With no owner object given, the array copies the data, which it must, as the vector is
          // gone once the function returns. The shape is height by width, so the samples are taken
          // to be in row order.
          return py::array_t<float>({py::ssize_t(grid.height), py::ssize_t(grid.width)}, elevation.data());
        },
        py::arg("terrain"), py::arg("grid"));
}

}  // namespace vtprop::python
