// Point-to-point predictions: one profile (predict_link, Path) or many at once
// (predict_links, on every core with the interpreter lock released).
#include <pybind11/stl.h>

#include <sstream>

#include "batch.hpp"
#include "bindings.hpp"
#include "convert.hpp"

namespace vtprop::python {
namespace {

// A prediction with the levels it was asked for.
struct PyLinkResult {
  // The library's answer, held by value; the LinkResult getters read it on access, so nothing is
  // converted until Python asks for it.
  LinkResult result;
  // Percentages as the caller gave them, one vector per axis of the loss table. They are copied
  // in, so the object does not depend on the LevelArguments it was built from.
  std::vector<float> time_percent, location_percent, confidence_percent;
};

// The reference to an array of exactly two floats makes the compiler refuse any other length. The
// values are copied into a new NumPy array, in the order (transmitter, receiver).
py::array_t<float> pair_array(const float (&pair)[2]) {
  py::array_t<float> array(2);
  array.mutable_at(0) = pair[0];
  array.mutable_at(1) = pair[1];
  return array;
}

// No owner is passed to array_t, so pybind11 copies the values: the array stays valid after the
// vector is gone, and writing to it from Python does not change the C++ side. An empty vector
// gives an array of length 0.
py::array_t<float> vector_array(const std::vector<float>& values) {
  return py::array_t<float>(static_cast<py::ssize_t>(values.size()), values.data());
}

// Shared by Path.predict and predict_link. It works in two phases: first every Python argument is
// turned into a C++ value, which may raise, then the prediction runs without the interpreter lock
// on those values alone.
PyLinkResult predict_on(const Path& path, py::handle system_value, py::handle variability_value,
                        py::handle time, py::handle location, py::handle confidence,
                        py::handle budget_value) {
  const SystemParameters system = system_argument(system_value);
  const Variability variability = variability_argument(variability_value);
  const LevelArguments levels = level_arguments(time, location, confidence);
  // A null pointer means that no budget was asked for. Nothing here frees the pointer; it is
  // borrowed for the length of the call.
  const LinkBudget* budget = budget_argument(budget_value);
  // The result starts empty and is filled below. The three level vectors follow in field order;
  // they have the same type, so a swap would compile and mislabel the axes.
  PyLinkResult out{{}, levels.time.percent_values, levels.location.percent_values,
                   levels.confidence.percent_values};
  {
    // From here to the closing brace no Python object may be touched, which is why the conversions
    // stand above. The destructor takes the lock back, also when predict throws, so the exception
    // can be translated to a Python one.
    py::gil_scoped_release unlocked;
    // The overload without a budget is a separate call, not a call with an empty budget; the
    // budget property of its result reads as None.
    out.result = budget == nullptr
                     ? path.predict(system, variability, levels.time, levels.location, levels.confidence)
                     : path.predict(system, variability, levels.time, levels.location,
                                    levels.confidence, *budget);
  }
  return out;
}

// Constructor of the Python class Path, also used by predict_link. Each conversion gets the name
// of its Python argument, so that an error can say which one was wrong.
Path make_path(py::handle elevation_m, py::handle spacing_m, py::handle tx_height_agl_m,
               py::handle rx_height_agl_m) {
  // This local array owns the converted numbers, or shares the caller's, and has to outlive the
  // construction of the Path below.
  const FloatArray elevation = to_float_array(elevation_m, "elevation_m", false);
  const float spacing = to_float(spacing_m, "spacing_m");
  const Terminals terminals{to_float(tx_height_agl_m, "tx_height_agl_m"),
                            to_float(rx_height_agl_m, "rx_height_agl_m")};
  // The span points into `elevation`, which ends with this function, so it is good only during the
  // constructor call; the Path returned must not depend on it.
  return Path(std::span<const float>(elevation.data(), static_cast<std::size_t>(elevation.size())),
              spacing, terminals);
}

// The results of a batch, one row per item, and the items that failed.
struct LinkBatch {
  // The declaration order matters: predict_batch fills this struct by position, and neighbouring
  // fields share a type. Arrays of pairs have shape (n, 2), loss_db has shape (n, time, location,
  // confidence), and the others of this group have one value per item.
  py::array_t<float> loss_db, free_space_loss_db, reference_attenuation_db, distance_km,
      antenna_height_m, effective_height_m, horizon_distance_km, horizon_elevation_mrad,
      terrain_irregularity_m, surface_refractivity_n_units, earth_radius_factor;
  py::array_t<std::uint8_t> path_type, dominant_mode, warning;
  // Thirty-two bits per item, so WARNING_CAUSE_CODES can name at most 32 causes for this type to
  // hold them.
  py::array_t<std::uint32_t> warning_causes;
  py::array_t<bool> ok;
  // Unlike the fields above, these have one entry per level, not per item: they label the last
  // three axes of loss_db.
  py::array_t<float> time_percent, location_percent, confidence_percent;
  // Ordered by item index; predict_batch relies on that order when it merges in the profiles that
  // could not be read.
  std::vector<batch::ItemError> errors;
};

// A flat view of the whole array whatever its shape, valid while the array lives. For 10 items
// with 3 time, 1 location and 2 confidence levels, loss_db becomes a span of 60 floats, and
// Python's loss_db[i] is the 6 floats from i * 6.
template <class T>
std::span<T> span_of(py::array_t<T>& array) {
  return {array.mutable_data(), static_cast<std::size_t>(array.size())};
}

// The profiles of a batch: a list of one-dimensional arrays, or a two-dimensional array
// whose row i holds lengths[i] points (all of them without lengths). A profile that cannot
// be read is an item error, not an exception.
struct BatchProfiles {
  // Spans into the arrays of `keep`, with one entry per item even when the item failed, so
  // positions here match the caller's indices.
  BatchItems items;
  std::vector<FloatArray> keep;  // owners of the converted data
};

BatchProfiles batch_profiles(py::handle profiles, py::handle lengths) {
  BatchProfiles out;
  // A list or tuple is read as a sequence of profiles whatever it contains, so a nested list of
  // numbers takes this branch as well and its rows may differ in length.
  if (py::isinstance<py::list>(profiles) || py::isinstance<py::tuple>(profiles)) {
    // Each array of a list already has its own length, so a second source of lengths is refused
    // instead of being ignored.
    if (!lengths.is_none()) {
      throw py::type_error("lengths goes with a two-dimensional profiles array, not a list");
    }
    const py::sequence given = py::reinterpret_borrow<py::sequence>(profiles);
    // Sized up front so that a failed item keeps its place as an empty span and later items do not
    // shift.
    out.items.elevation_m.resize(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
      // Names the item in messages the way a Python user would index it, for example profiles[3].
      const std::string name = "profiles[" + std::to_string(i) + "]";
      try {
        out.keep.push_back(to_float_array(given[i], name, false));
        // Growing `keep` moves the array handles, not the NumPy buffers they refer to, so spans
        // taken earlier stay valid through later push_back calls.
        out.items.elevation_m[i] = {out.keep.back().data(),
                                    static_cast<std::size_t>(out.keep.back().size())};
      } catch (const Error& error) {
        // Only the library's Error and a type error are recorded against the item, and the loop
        // goes on. Other exceptions leave the function and end the whole batch.
        out.items.errors.push_back({i, error.argument(), error.what()});
      } catch (const py::type_error& error) {
        out.items.errors.push_back({i, name, error.what()});
      }
    }
    return out;
  }
  // Text and None are turned away by name before the numeric conversion, so the message can say
  // which two forms are accepted.
  if (PyUnicode_Check(profiles.ptr()) || profiles.is_none()) {
    throw_type_error("profiles", "a list of arrays or a two-dimensional array", profiles);
  }
  auto table = FloatArray::ensure(to_numeric_array(profiles, "profiles", false));
  // A single one-dimensional profile ends here too; to predict one profile as a batch it has to be
  // wrapped in a list.
  if (table.ndim() != 2) {
    throw_value_error("profiles", "profiles must be a two-dimensional array (one row per item) or "
                                  "a list of arrays; it has shape " +
                                      py::str(table.attr("shape")).cast<std::string>());
  }
  const auto count = static_cast<std::size_t>(table.shape(0));
  const auto width = static_cast<std::size_t>(table.shape(1));
  // Full rows are the default, so the loop below needs no separate case for missing lengths. The
  // type is signed so that a negative length from the caller can be recognised and reported as
  // given.
  std::vector<long long> length(count, static_cast<long long>(width));
  if (!lengths.is_none()) {
    using IndexArray = py::array_t<long long, py::array::c_style | py::array::forcecast>;
    const auto given = IndexArray::ensure(to_numeric_array(lengths, "lengths", true));
    // This check must come before the copy below, which reads exactly `count` values from the
    // array.
    if (given.ndim() != 1 || static_cast<std::size_t>(given.size()) != count) {
      throw_value_error("lengths", "lengths must hold one length per row of profiles (" +
                                       std::to_string(count) + ")");
    }
    std::copy(given.data(), given.data() + count, length.begin());
  }
  out.items.elevation_m.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // With rows of 100 points, lengths 0 to 100 are accepted; 101 or -1 becomes an error of that
    // item alone.
    if (length[i] < 0 || static_cast<std::size_t>(length[i]) > width) {
      const std::string name = "lengths[" + std::to_string(i) + "]";
      out.items.errors.push_back({i, name, name + " is " + std::to_string(length[i]) +
                                               "; a row of profiles holds 0 to " +
                                               std::to_string(width) + " points"});
      // The item keeps the empty span from resize, so the library still meets an item at this
      // index.
      continue;
    }
    // Rows are taken to lie one after another: with a width of 100, row 3 starts at element 300.
    // Points of the row beyond its length are not part of the span.
    out.items.elevation_m[i] = {table.data() + i * width, static_cast<std::size_t>(length[i])};
  }
  // Done last, since the loop reads through `table`. The move hands over the reference to the same
  // buffer, so the spans remain valid while `keep` exists.
  out.keep.push_back(std::move(table));
  return out;
}

// The Python function predict_links: it reads the profiles, then leaves all the rest to
// predict_batch.
py::object predict_many(py::handle profiles, py::handle spacing_m, py::handle tx_height_agl_m,
                        py::handle rx_height_agl_m, py::handle lengths, py::handle system,
                        py::handle variability, py::handle time, py::handle location,
                        py::handle confidence, unsigned threads) {
  // This local owns the profile data and must live until predict_batch returns. It is not const
  // because predict_batch moves the early errors out of it.
  BatchProfiles given = batch_profiles(profiles, lengths);
  return predict_batch(given.items, spacing_m, tx_height_agl_m, rx_height_agl_m, system,
                       variability, time, location, confidence, threads);
}

}  // namespace

// Predicts items whose profiles are already in memory, and stands outside the unnamed namespace so
// that other bindings can use it. The caller keeps the data behind the spans alive during the
// call, and should treat items.errors as used up afterwards. Argument errors raise; item errors
// end up in the returned LinkBatch.
py::object predict_batch(BatchItems& items, py::handle spacing_m, py::handle tx_height_agl_m,
                         py::handle rx_height_agl_m, py::handle system_value,
                         py::handle variability_value, py::handle time, py::handle location,
                         py::handle confidence, unsigned threads) {
  // Failed items count as well, so every output array has a row for each item the caller passed.
  const std::size_t n = items.elevation_m.size();
  // These three arrays are named locals because the inputs below hold only spans over them; a
  // temporary would be gone before the prediction runs.
  const FloatArray spacing = to_item_values(spacing_m, "spacing_m", n);
  const FloatArray tx = to_item_values(tx_height_agl_m, "tx_height_agl_m", n);
  const FloatArray rx = to_item_values(rx_height_agl_m, "rx_height_agl_m", n);
  const LevelArguments levels = level_arguments(time, location, confidence);
  // Filled by position. Conversions of the system and the variability happen inside this
  // initialiser, still under the interpreter lock.
  const batch::LinkInputs inputs{
      items.elevation_m,
      {spacing.data(), static_cast<std::size_t>(spacing.size())},
      {tx.data(), static_cast<std::size_t>(tx.size())},
      {rx.data(), static_cast<std::size_t>(rx.size())},
      system_argument(system_value),
      variability_argument(variability_value),
      levels.time, levels.location, levels.confidence};
  // A system or a variability the library rejects would fail every item alike: that is the
  // caller's argument error, raised before anything is predicted.
  {
    // A minimal profile of two points at height 0, one metre apart, whose result is discarded.
    // Because it does not depend on n, an unusable system raises even for an empty batch.
    const float flat[2] = {0.0f, 0.0f};
    Path(std::span<const float>(flat), 1.0f, Terminals{})
        .predict(inputs.system, inputs.variability, inputs.time, inputs.location, inputs.confidence);
  }

  // NumPy shapes are signed, hence the casts. The level counts come from the deviates; the
  // percentages that label the same axes are stored beside them below.
  const auto rows = static_cast<py::ssize_t>(n);
  const auto t = static_cast<py::ssize_t>(levels.time.deviate_values.size());
  const auto l = static_cast<py::ssize_t>(levels.location.deviate_values.size());
  const auto c = static_cast<py::ssize_t>(levels.confidence.deviate_values.size());
  // The initialisers must follow the field order of LinkBatch. NumPy memory made this way is not
  // set to zero: the values are meaningful only once predict_links has written them.
  LinkBatch out{
      py::array_t<float>({rows, t, l, c}), py::array_t<float>(rows), py::array_t<float>(rows),
      py::array_t<float>(rows), py::array_t<float>({rows, py::ssize_t{2}}),
      py::array_t<float>({rows, py::ssize_t{2}}), py::array_t<float>({rows, py::ssize_t{2}}),
      py::array_t<float>({rows, py::ssize_t{2}}), py::array_t<float>(rows),
      py::array_t<float>(rows), py::array_t<float>(rows), py::array_t<std::uint8_t>(rows),
      py::array_t<std::uint8_t>(rows), py::array_t<std::uint8_t>(rows),
      py::array_t<std::uint32_t>(rows), py::array_t<bool>(rows),
      vector_array(levels.time.percent_values), vector_array(levels.location.percent_values),
      vector_array(levels.confidence.percent_values), {}};
  // Spans straight into the NumPy buffers, so the results need no copy. They are taken while the
  // lock is still held, and `out` must not be replaced or resized until the prediction has ended.
  // The ok flags are written as bytes, one per item.
  const batch::LinkOutputs outputs{
      span_of(out.loss_db), span_of(out.free_space_loss_db), span_of(out.reference_attenuation_db),
      span_of(out.distance_km), span_of(out.antenna_height_m), span_of(out.effective_height_m),
      span_of(out.horizon_distance_km), span_of(out.horizon_elevation_mrad),
      span_of(out.terrain_irregularity_m), span_of(out.surface_refractivity_n_units),
      span_of(out.earth_radius_factor), span_of(out.path_type), span_of(out.dominant_mode),
      span_of(out.warning), span_of(out.warning_causes),
      {reinterpret_cast<std::uint8_t*>(out.ok.mutable_data()), n}};
  {
    // The library now sees only spans and C++ values. Holding the lock here would block every
    // other Python thread for the length of the batch.
    py::gil_scoped_release unlocked;
    out.errors = batch::predict_links(inputs, outputs, threads);
  }
  // An item whose profile could not even be read failed in the library as an empty
  // profile; its own reason is the one to report.
  for (auto& early : items.errors) {
    // A binary search, which needs errors in ascending order of index. With errors at 2, 5 and 9,
    // an early error at 5 finds that entry, and one at 4 finds the place in front of 5.
    const auto found = std::lower_bound(
        out.errors.begin(), out.errors.end(), early.index,
        [](const batch::ItemError& e, std::size_t index) { return e.index < index; });
    // The search returns the first entry not below the index, which may be the end or a later
    // item; only an equal index means that the entry is to be replaced. Inserting at the same
    // place otherwise keeps the order for the next search.
    if (found != out.errors.end() && found->index == early.index) {
      *found = std::move(early);
    } else {
      out.errors.insert(found, std::move(early));
    }
  }
  // Moves the batch into a Python object; the arrays are handed over by reference, not copied.
  // This needs the LinkBatch class that bind_link registers.
  return py::cast(std::move(out));
}

// The names are those of the Python arguments, so an error about a level points to the right one.
// Conversion runs in this order, so with several bad levels the first is reported.
LevelArguments level_arguments(py::handle time, py::handle location, py::handle confidence) {
  return {to_levels(time, "time_percent"), to_levels(location, "location_percent"),
          to_levels(confidence, "confidence_percent")};
}

// Lets other bindings return the same Python class as predict_link. The result is moved in and the
// percentages are copied, so `levels` may end after the call.
py::object link_result_object(LinkResult result, const LevelArguments& levels) {
  return py::cast(PyLinkResult{std::move(result), levels.time.percent_values,
                               levels.location.percent_values, levels.confidence.percent_values});
}

void bind_link(py::module_& m) {
  // The codes a warning cause may have, in the order of a LinkBatch's warning_causes bits.
  py::tuple codes(warning_cause_codes().size());
  // Position k must stay equal to bit k: a warning_causes value of 5 has bits 0 and 2 set and so
  // means codes[0] and codes[2].
  for (std::size_t k = 0; k < warning_cause_codes().size(); ++k) codes[k] = py::str(std::string(warning_cause_codes()[k]));
  m.attr("WARNING_CAUSE_CODES") = codes;

  py::class_<PyLinkResult>(m, "LinkResult",
                           "One point-to-point prediction: the loss at every combination of "
                           "the levels and everything a link report prints. Pairs are "
                           "(transmitter, receiver).")
      .def_property_readonly("loss_db", [](const PyLinkResult& r) {
        // The flat table is read with time as the slowest axis and confidence as the fastest. For
        // counts (3, 2, 1), element [2, 1, 0] is flat entry (2 * 2 + 1) * 1 + 0 = 5. Each access
        // copies into a new array.
        const auto& table = r.result.loss;
        return py::array_t<float>({static_cast<py::ssize_t>(table.time_count),
                                   static_cast<py::ssize_t>(table.location_count),
                                   static_cast<py::ssize_t>(table.confidence_count)},
                                  table.loss_db.data());
      }, "Basic transmission loss, shape (time, location, confidence), float32.")
      .def_property_readonly("time_percent", [](const PyLinkResult& r) { return vector_array(r.time_percent); })
      .def_property_readonly("location_percent", [](const PyLinkResult& r) { return vector_array(r.location_percent); })
      .def_property_readonly("confidence_percent", [](const PyLinkResult& r) { return vector_array(r.confidence_percent); })
      .def_property_readonly("free_space_loss_db", [](const PyLinkResult& r) { return r.result.free_space_loss_db; })
      .def_property_readonly("reference_attenuation_db", [](const PyLinkResult& r) { return r.result.reference_attenuation_db; })
      .def_property_readonly("distance_km", [](const PyLinkResult& r) { return r.result.distance_km; })
      .def_property_readonly("antenna_height_m", [](const PyLinkResult& r) { return pair_array(r.result.antenna_height_m); })
      .def_property_readonly("effective_height_m", [](const PyLinkResult& r) { return pair_array(r.result.effective_height_m); })
      .def_property_readonly("horizon_distance_km", [](const PyLinkResult& r) { return pair_array(r.result.horizon_distance_km); })
      .def_property_readonly("horizon_elevation_mrad", [](const PyLinkResult& r) { return pair_array(r.result.horizon_elevation_mrad); })
      .def_property_readonly("terrain_irregularity_m", [](const PyLinkResult& r) { return r.result.terrain_irregularity_m; })
      .def_property_readonly("surface_refractivity_n_units", [](const PyLinkResult& r) { return r.result.surface_refractivity_n_units; })
      .def_property_readonly("earth_radius_factor", [](const PyLinkResult& r) { return r.result.earth_radius_factor; })
      .def_property_readonly("climate", [](const PyLinkResult& r) { return r.result.climate; })
      .def_property_readonly("path_type", [](const PyLinkResult& r) { return r.result.path_type; })
      .def_property_readonly("dominant_mode", [](const PyLinkResult& r) { return r.result.dominant_mode; })
      .def_property_readonly("warning", [](const PyLinkResult& r) { return r.result.warning.level; })
      .def_property_readonly("warning_text", [](const PyLinkResult& r) { return std::string(r.result.warning.text()); })
      .def_property_readonly("effective_earth_radius_km", [](const PyLinkResult& r) { return r.result.effective_earth_radius_km; })
      .def_property_readonly("budget", [](const PyLinkResult& r) { return budget_result_object(r.result); },
                             "The BudgetResult of a prediction given a budget; None without.")
      .def_property_readonly(
          "warning_causes",
          [](const PyLinkResult& r) {
            // Built anew on each access, so changing the list or its dicts leaves the result as it
            // was.
            py::list causes;
            for (const WarningCause& cause : r.result.warning_causes) {
              py::dict entry;
              entry["code"] = cause.code;
              entry["text"] = cause.text();
              entry["level"] = cause.level;
              causes.append(entry);
            }
            return causes;
          },
          "Each check that raised the warning, in the model's order: dicts of code (stable, "
          "e.g. 'rx_horizon_elevation'), text (the value and the limit) and level "
          "(WarningLevel); the highest level is `warning`. Empty without warning.")
      .def("__repr__", [](const PyLinkResult& r) {
        // Prints the shape of the loss table, not its values, which could be many. The level goes
        // through its Python object to get the text that str() gives there.
        std::ostringstream text;
        text << "LinkResult(distance_km=" << r.result.distance_km << ", loss_db shape ("
             << r.result.loss.time_count << ", " << r.result.loss.location_count << ", "
             << r.result.loss.confidence_count << "), path_type="
             << path_type_name(r.result.path_type) << ", warning="
             << py::str(py::cast(r.result.warning.level)).cast<std::string>() << ")";
        return text.str();
      });

  // Keeping a Path saves repeating the analysis when only the system, the levels or the budget
  // change; predict takes these by keyword only.
  py::class_<Path>(m, "Path",
                   "A profile and its terminals, analysed once (horizons, terrain irregularity, "
                   "effective heights) and predicted on many times.")
      .def(py::init(&make_path), py::arg("elevation_m"), py::arg("spacing_m"),
           py::arg("tx_height_agl_m") = 3.0f, py::arg("rx_height_agl_m") = 3.0f)
      .def_property_readonly("elevation_m", [](const Path& p) { return vector_array(p.profile().elevation_m); })
      .def_property_readonly("spacing_m", [](const Path& p) { return p.profile().spacing_m; })
      .def_property_readonly("tx_height_agl_m", [](const Path& p) { return p.terminals().tx_height_agl_m; })
      .def_property_readonly("rx_height_agl_m", [](const Path& p) { return p.terminals().rx_height_agl_m; })
      .def_property_readonly("distance_km", &Path::distance_km)
      .def("predict", &predict_on, py::kw_only(), py::arg("system") = py::none(),
           py::arg("variability") = py::none(), py::arg("time_percent") = 50.0f,
           py::arg("location_percent") = 50.0f, py::arg("confidence_percent") = 50.0f,
           py::arg("budget") = py::none(),
           "The loss at every combination of the levels (percentages), with the LinkBudget's "
           "result when one is given.");

  m.def("predict_link",
        [](py::handle elevation_m, py::handle spacing_m, py::handle tx, py::handle rx,
           py::handle system, py::handle variability, py::handle time, py::handle location,
           py::handle confidence, py::handle budget) {
          // The temporary Path lives until predict_on has returned, and is then dropped; its
          // analysis is not kept for a later call.
          return predict_on(make_path(elevation_m, spacing_m, tx, rx), system, variability, time,
                            location, confidence, budget);
        },
        py::arg("elevation_m"), py::arg("spacing_m"), py::arg("tx_height_agl_m") = 3.0f,
        py::arg("rx_height_agl_m") = 3.0f, py::kw_only(), py::arg("system") = py::none(),
        py::arg("variability") = py::none(), py::arg("time_percent") = 50.0f,
        py::arg("location_percent") = 50.0f, py::arg("confidence_percent") = 50.0f,
        py::arg("budget") = py::none(),
        "One point-to-point prediction on evenly spaced elevations (transmitter first).");

  // The index counts from 0 in the caller's list or rows, so it can be used directly on the inputs
  // and on the arrays of the LinkBatch.
  py::class_<batch::ItemError>(m, "ItemError", "A batch item that could not be predicted.")
      .def_readonly("index", &batch::ItemError::index)
      .def_readonly("argument", &batch::ItemError::argument)
      .def_readonly("message", &batch::ItemError::message)
      .def("__repr__", [](const batch::ItemError& e) {
        // The message goes through Python's repr, which quotes it and escapes quotes and line
        // breaks, so the text stays on one line.
        return "ItemError(index=" + std::to_string(e.index) + ", argument='" + e.argument +
               "', message=" + py::repr(py::str(e.message)).cast<std::string>() + ")";
      });

  // The macro uses one word as both the Python and the C++ name, so renaming a field renames the
  // Python attribute. Array fields hand out the stored array itself, while errors is converted to
  // a new list at each access.
  py::class_<LinkBatch>(m, "LinkBatch",
                        "Point-to-point results, one row per item; pair fields have shape "
                        "(n, 2). A failed item has ok False, NaN in its real fields and an "
                        "entry in errors. path_type, dominant_mode and warning hold the "
                        "values of PathType, DominantMode and WarningLevel; warning_causes "
                        "the causes' codes as bits, bit k for WARNING_CAUSE_CODES[k].")
#define VTPROP_FIELD(name) .def_readonly(#name, &LinkBatch::name)
      VTPROP_FIELD(loss_db) VTPROP_FIELD(free_space_loss_db) VTPROP_FIELD(reference_attenuation_db)
      VTPROP_FIELD(distance_km) VTPROP_FIELD(antenna_height_m) VTPROP_FIELD(effective_height_m)
      VTPROP_FIELD(horizon_distance_km) VTPROP_FIELD(horizon_elevation_mrad)
      VTPROP_FIELD(terrain_irregularity_m) VTPROP_FIELD(surface_refractivity_n_units)
      VTPROP_FIELD(earth_radius_factor) VTPROP_FIELD(path_type) VTPROP_FIELD(dominant_mode)
      VTPROP_FIELD(warning) VTPROP_FIELD(warning_causes) VTPROP_FIELD(ok) VTPROP_FIELD(time_percent)
      VTPROP_FIELD(location_percent) VTPROP_FIELD(confidence_percent) VTPROP_FIELD(errors)
#undef VTPROP_FIELD
      .def("__len__", [](const LinkBatch& b) { return b.ok.size(); })
      .def("__repr__", [](const LinkBatch& b) {
        return "LinkBatch(" + std::to_string(b.ok.size()) + " items, " +
               std::to_string(b.errors.size()) + " failed)";
      });

  m.def("predict_links", &predict_many, py::arg("profiles"), py::arg("spacing_m"),
        py::arg("tx_height_agl_m") = 3.0f, py::arg("rx_height_agl_m") = 3.0f, py::kw_only(),
        py::arg("lengths") = py::none(), py::arg("system") = py::none(),
        py::arg("variability") = py::none(), py::arg("time_percent") = 50.0f,
        py::arg("location_percent") = 50.0f, py::arg("confidence_percent") = 50.0f,
        py::arg("threads") = 0u,
        "Many point-to-point predictions on every core. profiles: a list of one-dimensional "
        "arrays or a two-dimensional array with one row per item (lengths[i] points of row i; "
        "all when lengths is None). spacing_m and the heights: one number or one per item.");
  m.def("default_threads", &batch::default_threads,
        "The number of threads a batch uses by default: every hardware thread.");
}

}  // namespace vtprop::python
