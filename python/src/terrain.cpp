// Terrain from elevation models: sources, profiles between and along positions, and
// predictions between positions, one or many (profiles extracted on every core, each
// thread with its own handle on the source).
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "batch.hpp"
#include "bindings.hpp"
#include "convert.hpp"
#include "vtprop/terrain.hpp"

namespace vtprop::python {
namespace {

// A source and what it was opened from. The library's handle serves one thread at a time;
// the lock lets several Python threads share one object.
struct PyTerrainSource {
  // Held as strings for the `paths` property and for pickling; a single path is kept as a list of
  // one.
  std::vector<std::string> paths;
  // Empty until open_source has opened the raster. The bindings dereference it without a check, so
  // a PyTerrainSource must not reach Python before it is set.
  std::unique_ptr<TerrainSource> source;
  // A mutex can be neither copied nor moved, which is why the struct is created in place and
  // handed round by shared_ptr.
  std::mutex lock;
};

// Serves both the constructor and unpickling. The Python values become strings while the GIL is
// held, and only then is the raster opened without it.
std::shared_ptr<PyTerrainSource> open_source(py::handle paths_value) {
  auto out = std::make_shared<PyTerrainSource>();
  const py::module_ os = py::module_::import("os");
  auto text = [&](py::handle value) {
    // os.fspath would also take bytes; this test refuses them, along with numbers and None, with
    // an error that names the argument.
    if (!py::isinstance<py::str>(value) && !py::hasattr(value, "__fspath__")) {
      throw_type_error("path", "a path (str or os.PathLike) or a list of paths", value);
    }
    return py::str(os.attr("fspath")(value)).cast<std::string>();
  };
  // Only a list or tuple counts as several paths. A str is iterable too, but must stay one path,
  // and other iterables such as a generator fall through to the type error in `text`.
  if (py::isinstance<py::list>(paths_value) || py::isinstance<py::tuple>(paths_value)) {
    for (py::handle item : paths_value) out->paths.push_back(text(item));
  } else {
    out->paths.push_back(text(paths_value));
  }
  // Opening can be slow, so other Python threads run meanwhile. Being declared last, `unlocked` is
  // destroyed first, so the GIL is held again before `os` drops its reference, also when the open
  // throws.
  py::gil_scoped_release unlocked;
  // A list of one behaves like a bare path, so it may name a directory or a VRT. An empty list
  // goes to the overload for several tiles, which throws open_failed.
  out->source = std::make_unique<TerrainSource>(
      out->paths.size() == 1 ? TerrainSource::open(out->paths[0]) : TerrainSource::open(out->paths));
  return out;
}

struct PyTerrainProfile {
  TerrainProfile value;
};

// Converts types only. A negative or non-finite spacing passes through here and is refused as
// invalid_spacing when the profile is sampled.
ProfileOptions profile_options(py::handle spacing_m, py::handle void_fill_m) {
  ProfileOptions options;
  options.spacing_m = to_double(spacing_m, "spacing_m");  // geometry: kept in double
  // None leaves the optional empty, which makes nodata on the path an error; a fill of 0 is a real
  // height and is used as one.
  if (!void_fill_m.is_none()) options.void_fill_m = to_float(void_fill_m, "void_fill_m");
  return options;
}

// The prefix completes the argument name used in conversion errors: "from_" gives "from_lat_deg".
// Ranges are checked later, by the terrain library.
GeoPoint to_point(py::handle lat, py::handle lon, const std::string& prefix) {
  return {to_double(lat, prefix + "lat_deg"), to_double(lon, prefix + "lon_deg")};
}

// Holds Python objects, so it may be created, copied and destroyed only with the GIL held.
struct PyCoordinateLink {
  py::object link;     // a LinkResult
  py::object profile;  // a TerrainProfile
};

// Profiles between many pairs of positions on `threads` threads, each with its own handle on
// the source; a pair that cannot be sampled is an item error.
struct ManyProfiles {
  // One entry for each pair, in input order. A pair that failed keeps a default profile with no
  // points, which is how predict_links_between recognises it.
  std::vector<TerrainProfile> profiles;
  std::vector<batch::ItemError> errors;
};

// Workers draw pair indices from a shared counter, so long and short paths balance out. A
// TerrainError is recorded against its pair and the work goes on; any other exception stops the
// run and is rethrown to the caller. `to` must be at least as long as `from`.
ManyProfiles profiles_between(TerrainSource& source, const std::vector<GeoPoint>& from,
                              const std::vector<GeoPoint>& to, const ProfileOptions& options,
                              unsigned threads) {
  const std::size_t n = from.size();
  ManyProfiles out;
  // Sized before any thread starts: each worker then writes only the elements whose index it drew,
  // so the vector never reallocates and needs no lock.
  out.profiles.resize(n);
  std::atomic<std::size_t> next{0};
  std::mutex errors_lock;
  std::exception_ptr fatal;
  auto work = [&](TerrainSource& handle) {
    try {
      // fetch_add gives each index to one worker. The counter runs past n, as every worker draws
      // one index too many before it stops.
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        try {
          out.profiles[i] = profile_between(handle, from[i], to[i], options);
        } catch (const TerrainError& error) {
          // The profiles have separate slots, but this vector is shared and grows, so appending
          // needs the lock.
          const std::lock_guard guard(errors_lock);
          out.errors.push_back({i, "terrain", error.what()});
        }
      }
    } catch (...) {
      // An exception that left a jthread's function would end the process, so the first one is
      // kept here for the calling thread to rethrow.
      const std::lock_guard guard(errors_lock);
      if (!fatal) fatal = std::current_exception();
      // Moves the counter to the end, so the other workers stop at their next draw; a profile
      // already being sampled is finished first.
      next = n;
    }
  };
  if (threads == 0) threads = batch::default_threads();
  // Asks for at least eight pairs per worker, since each extra one costs a reopened source. With
  // 16 threads, 20 pairs give min(16, 2) = 2 workers; 7 pairs give 0, raised to 1; 1000 pairs give
  // the full 16.
  const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(threads, n / 8));
  std::vector<TerrainSource> handles;
  // Starts at 1 because the calling thread works on `source` itself. All handles are made before
  // the first thread starts: a later push_back could move the ones already referenced, and
  // reopening would touch `source` while it is in use.
  for (std::size_t t = 1; t < workers; ++t) handles.push_back(source.reopen());
  {
    // The closing brace joins the threads, so `fatal` and `out.errors` can be read below without
    // the lock. The pool is declared after `handles` and is therefore gone before the handles its
    // threads refer to.
    std::vector<std::jthread> pool;
    for (TerrainSource& handle : handles) pool.emplace_back(work, std::ref(handle));
    work(source);
  }
  if (fatal) std::rethrow_exception(fatal);
  // Errors arrive in whatever order the threads meet them; sorting makes the result independent of
  // scheduling. An index occurs at most once, so there are no ties.
  std::sort(out.errors.begin(), out.errors.end(),
            [](const batch::ItemError& a, const batch::ItemError& b) { return a.index < b.index; });
  return out;
}

}  // namespace

// Hands out plain pointers into the Python object: they are valid only while that object lives,
// and the lock is given to the caller, not taken here.
TerrainAccess terrain_access(py::handle terrain) {
  if (!py::isinstance<PyTerrainSource>(terrain)) throw_type_error("terrain", "a TerrainSource", terrain);
  PyTerrainSource& s = terrain.cast<PyTerrainSource&>();
  return {s.source.get(), &s.lock};
}

void bind_terrain(py::module_& m) {
  py::enum_<TerrainError::Kind>(m, "TerrainErrorKind")
      .value("open_failed", TerrainError::Kind::open_failed)
      .value("no_elevation_band", TerrainError::Kind::no_elevation_band)
      .value("outside_raster", TerrainError::Kind::outside_raster)
      .value("nodata", TerrainError::Kind::nodata)
      .value("invalid_coordinates", TerrainError::Kind::invalid_coordinates)
      .value("invalid_spacing", TerrainError::Kind::invalid_spacing)
      .value("path_too_short", TerrainError::Kind::path_too_short);
  // Runs when an error is turned into a Python exception, and casting `kind` then relies on the
  // enum registered just above.
  const auto attributes = [](const TerrainError& error) { return py::dict(py::arg("kind") = error.kind()); };
  // Only the lambda's type is passed, so it has to stay free of captures: a lambda with captures
  // cannot be made from its type alone.
  register_value_error<TerrainError, decltype(attributes)>(
      m, "TerrainError",
      "Terrain that cannot be read or a path that cannot be sampled; `kind` says which "
      "(a TerrainErrorKind), the message names the source and the position.");

  py::class_<PyTerrainSource, std::shared_ptr<PyTerrainSource>>(
      m, "TerrainSource",
      "An elevation model: a raster file GDAL reads, a VRT, a directory of SRTM .hgt tiles, "
      "or a list of tiles. Positions are WGS 84 degrees. Pickled by its paths, so another "
      "process (a Dask worker) opens the same files itself.")
      .def(py::init(&open_source), py::arg("path"))
      .def_readonly("paths", &PyTerrainSource::paths)
      .def("elevation_m",
           [](PyTerrainSource& s, py::handle lat, py::handle lon) -> py::object {
             const DoubleArray lat_deg = to_double_array(lat, "lat_deg");
             const DoubleArray lon_deg = to_double_array(lon, "lon_deg");
             // The two inputs broadcast as in numpy: latitudes of shape (3, 1) and longitudes of
             // shape (4,) give shape (3, 4) and twelve lookups. Two plain numbers give the empty
             // shape, which still holds one value.
             const py::object shapes = py::module_::import("numpy").attr("broadcast_shapes")(
                 lat_deg.attr("shape"), lon_deg.attr("shape"));
             const auto wide = py::module_::import("numpy").attr("broadcast_arrays")(lat_deg, lon_deg);
             // The loop below reads by flat index and so needs contiguous data, whereas a
             // broadcast view repeats values through zero strides.
             const DoubleArray la = DoubleArray::ensure(wide[py::int_(0)]);
             const DoubleArray lo = DoubleArray::ensure(wide[py::int_(1)]);
             DoubleArray out(py::reinterpret_borrow<py::tuple>(shapes).cast<std::vector<py::ssize_t>>());
             double* values = out.mutable_data();
             {
               // The GIL is released before the lock is awaited, and the lock is let go before the
               // GIL is taken back. Waiting for the lock with the GIL held could deadlock against
               // a thread that holds the lock and wants the GIL.
               py::gil_scoped_release unlocked;
               const std::lock_guard guard(s.lock);
               for (py::ssize_t i = 0; i < out.size(); ++i) {
                 // A position off the raster or on nodata gives NaN for that element alone, but a
                 // latitude or longitude out of range throws and ends the whole call.
                 const auto e = s.source->elevation_m({la.data()[i], lo.data()[i]});
                 values[i] = e ? *e : std::numeric_limits<double>::quiet_NaN();
               }
             }
             // Two plain numbers come back as a Python float instead of a zero-dimensional array.
             if (out.ndim() == 0) return py::float_(values[0]);
             return out;
           },
           py::arg("lat_deg"), py::arg("lon_deg"),
           "Bilinear elevation (m) at positions (numbers or arrays); NaN where there is none.")
      .def_property_readonly("default_spacing_m", [](PyTerrainSource& s) { return s.source->default_spacing_m(); })
      .def_property_readonly("crs_wkt", [](PyTerrainSource& s) { return s.source->crs_wkt(); })
      .def_property_readonly("geotransform", [](PyTerrainSource& s) { return s.source->geotransform(); })
      .def_property_readonly("width", [](PyTerrainSource& s) { return s.source->width(); })
      .def_property_readonly("height", [](PyTerrainSource& s) { return s.source->height(); })
      .def_property_readonly("nodata", [](PyTerrainSource& s) { return s.source->nodata(); })
      .def("to_geographic", [](PyTerrainSource& s, double x, double y) {
        const GeoPoint p = s.source->to_geographic(x, y);
        return py::make_tuple(p.lat_deg, p.lon_deg);
      }, py::arg("x"), py::arg("y"), "(lat_deg, lon_deg) of a point in the raster's coordinates.")
      .def("from_geographic", [](PyTerrainSource& s, double lat_deg, double lon_deg) {
        return s.source->from_geographic({lat_deg, lon_deg});
      }, py::arg("lat_deg"), py::arg("lon_deg"), "(x, y) in the raster's coordinates.")
      .def(py::pickle([](const PyTerrainSource& s) { return py::make_tuple(s.paths); },
                      [](const py::tuple& state) { return open_source(state[0]); }))
      .def("__repr__", [](PyTerrainSource& s) {
        return "TerrainSource(" + s.source->description() + ")";
      });

  py::class_<PyTerrainProfile>(m, "TerrainProfile",
                               "Evenly spaced elevations along a geodesic, with their positions.")
      .def_property_readonly("elevation_m", [](const PyTerrainProfile& p) {
        const auto& e = p.value.profile.elevation_m;
        // With no base object given, pybind11 copies the data, so the array outlives the profile
        // and writing to it does not change the profile. Each read of the property makes a new
        // copy.
        return py::array_t<float>(static_cast<py::ssize_t>(e.size()), e.data());
      })
      .def_property_readonly("spacing_m", [](const PyTerrainProfile& p) { return p.value.profile.spacing_m; })
      .def_property_readonly("length_m", [](const PyTerrainProfile& p) { return p.value.length_m; })
      .def_property_readonly("lat_deg", [](const PyTerrainProfile& p) {
        // The points are stored as latitude and longitude pairs, so one coordinate has to be
        // gathered into an array of its own.
        py::array_t<double> out(static_cast<py::ssize_t>(p.value.points.size()));
        for (std::size_t i = 0; i < p.value.points.size(); ++i) out.mutable_at(i) = p.value.points[i].lat_deg;
        return out;
      })
      .def_property_readonly("lon_deg", [](const PyTerrainProfile& p) {
        py::array_t<double> out(static_cast<py::ssize_t>(p.value.points.size()));
        for (std::size_t i = 0; i < p.value.points.size(); ++i) out.mutable_at(i) = p.value.points[i].lon_deg;
        return out;
      })
      .def("__len__", [](const PyTerrainProfile& p) { return p.value.points.size(); })
      .def("__repr__", [](const PyTerrainProfile& p) {
        return "TerrainProfile(" + std::to_string(p.value.points.size()) + " points, spacing_m=" +
               std::to_string(p.value.profile.spacing_m) + ")";
      });

  m.def("profile_between",
        [](py::handle terrain, py::handle from_lat, py::handle from_lon, py::handle to_lat,
           py::handle to_lon, py::handle spacing_m, py::handle void_fill_m) {
          // Arguments are converted before the terrain is touched, so the callback below works on
          // C++ values alone.
          const GeoPoint from = to_point(from_lat, from_lon, "from_");
          const GeoPoint to = to_point(to_lat, to_lon, "to_");
          const ProfileOptions options = profile_options(spacing_m, void_fill_m);
          return with_terrain(terrain, [&](TerrainSource& source) {
            return PyTerrainProfile{profile_between(source, from, to, options)};
          });
        },
        py::arg("terrain"), py::arg("from_lat_deg"), py::arg("from_lon_deg"),
        py::arg("to_lat_deg"), py::arg("to_lon_deg"), py::kw_only(), py::arg("spacing_m") = 0.0,
        py::arg("void_fill_m") = py::none(),
        "The profile along the WGS 84 geodesic between two positions (spacing 0: the "
        "model's pixel size).");
  m.def("profile_along",
        [](py::handle terrain, py::handle from_lat, py::handle from_lon, py::handle azimuth,
           py::handle length, py::handle spacing_m, py::handle void_fill_m) {
          const GeoPoint from = to_point(from_lat, from_lon, "from_");
          const double azimuth_deg = to_double(azimuth, "azimuth_deg");
          // A length under 1 m or not finite converts here and is refused as path_too_short by the
          // sampling.
          const double length_m = to_double(length, "length_m");
          const ProfileOptions options = profile_options(spacing_m, void_fill_m);
          return with_terrain(terrain, [&](TerrainSource& source) {
            return PyTerrainProfile{profile_along(source, from, azimuth_deg, length_m, options)};
          });
        },
        py::arg("terrain"), py::arg("from_lat_deg"), py::arg("from_lon_deg"),
        py::arg("azimuth_deg"), py::arg("length_m"), py::kw_only(), py::arg("spacing_m") = 0.0,
        py::arg("void_fill_m") = py::none(),
        "The profile along the geodesic leaving a position at an azimuth (degrees clockwise "
        "from north) for a length in metres.");

  m.def("predict_links_between",
        [](py::handle terrain, py::handle tx_lat, py::handle tx_lon, py::handle rx_lat,
           py::handle rx_lon, py::handle tx_height, py::handle rx_height, py::handle system,
           py::handle variability, py::handle time, py::handle location, py::handle confidence,
           py::handle spacing_m, py::handle void_fill_m, unsigned threads) {
          const py::module_ np = py::module_::import("numpy");
          // Lets one transmitter given as numbers pair with an array of receivers: 1000 receiver
          // positions make 1000 pairs with the same start.
          const py::tuple arrays = np.attr("broadcast_arrays")(
              to_double_array(tx_lat, "tx_lat_deg"), to_double_array(tx_lon, "tx_lon_deg"),
              to_double_array(rx_lat, "rx_lat_deg"), to_double_array(rx_lon, "rx_lon_deg"));
          std::vector<DoubleArray> coordinates;
          // Flattens in row order, which fixes the item numbers: with inputs of shape (2, 3),
          // element (1, 0) is item 3.
          for (py::handle a : arrays) coordinates.push_back(DoubleArray::ensure(np.attr("ravel")(a)));
          const std::size_t n = static_cast<std::size_t>(coordinates[0].size());
          std::vector<GeoPoint> tx(n), rx(n);
          for (std::size_t i = 0; i < n; ++i) {
            // Copied into plain C++ vectors so that the worker threads read no numpy arrays.
            tx[i] = {coordinates[0].data()[i], coordinates[1].data()[i]};
            rx[i] = {coordinates[2].data()[i], coordinates[3].data()[i]};
          }
          const ProfileOptions options = profile_options(spacing_m, void_fill_m);
          ManyProfiles many = with_terrain(terrain, [&](TerrainSource& source) {
            return profiles_between(source, tx, rx, options, threads);
          });
          // The errors are moved out, but the profiles stay in `many`: the spans set below point
          // into them, so `many` must live until predict_batch returns.
          BatchItems items{std::vector<std::span<const float>>(n), std::move(many.errors)};
          py::array_t<float> spacing(static_cast<py::ssize_t>(n));
          for (std::size_t i = 0; i < n; ++i) {
            items.elevation_m[i] = many.profiles[i].profile.elevation_m;
            // A failed pair has an empty elevation span and no spacing of its own; 1 keeps its
            // entry a positive number, and its item error is already recorded.
            spacing.mutable_at(i) = many.profiles[i].points.empty() ? 1.0f
                                                                    : many.profiles[i].profile.spacing_m;
          }
          // `threads` still has the caller's value here, 0 included, because profiles_between
          // replaces only its own copy.
          return predict_batch(items, spacing, tx_height, rx_height, system, variability, time,
                               location, confidence, threads);
        },
        py::arg("terrain"), py::arg("tx_lat_deg"), py::arg("tx_lon_deg"), py::arg("rx_lat_deg"),
        py::arg("rx_lon_deg"), py::arg("tx_height_agl_m") = 3.0f,
        py::arg("rx_height_agl_m") = 3.0f, py::kw_only(), py::arg("system") = py::none(),
        py::arg("variability") = py::none(), py::arg("time_percent") = 50.0f,
        py::arg("location_percent") = 50.0f, py::arg("confidence_percent") = 50.0f,
        py::arg("spacing_m") = 0.0, py::arg("void_fill_m") = py::none(), py::arg("threads") = 0u,
        "Many predictions between positions (arrays broadcast against each other), the "
        "profiles extracted and predicted on every core: a LinkBatch. A pair that cannot be "
        "sampled is an item error (argument 'terrain') and the others are returned.");

  py::class_<PyCoordinateLink>(m, "CoordinateLinkResult",
                               "A prediction between two positions and the profile it used.")
      .def_readonly("link", &PyCoordinateLink::link)
      .def_readonly("profile", &PyCoordinateLink::profile);

  m.def("predict_link_between",
        [](py::handle terrain, py::handle tx_lat, py::handle tx_lon, py::handle rx_lat,
           py::handle rx_lon, py::handle tx_height, py::handle rx_height, py::handle system_value,
           py::handle variability_value, py::handle time, py::handle location,
           py::handle confidence, py::handle spacing_m, py::handle void_fill_m,
           py::handle budget_value) {
          const GeoPoint tx = to_point(tx_lat, tx_lon, "tx_");
          const GeoPoint rx = to_point(rx_lat, rx_lon, "rx_");
          const float tx_height_agl_m = to_float(tx_height, "tx_height_agl_m");
          const float rx_height_agl_m = to_float(rx_height, "rx_height_agl_m");
          const SystemParameters system = system_argument(system_value);
          const Variability variability = variability_argument(variability_value);
          // Kept whole because it is used twice: for the prediction, and again when the Python
          // result is built.
          const LevelArguments levels = level_arguments(time, location, confidence);
          const ProfileOptions options = profile_options(spacing_m, void_fill_m);
          const LinkBudget* budget = budget_argument(budget_value);
          CoordinateLinkResult result = with_terrain(terrain, [&](TerrainSource& source) {
            // With a budget, each antenna is read toward the geodesic's azimuth at its end.
            if (budget != nullptr) {
              // The budget is passed by value, so the azimuths written into it during the
              // prediction leave the caller's LinkBudget unchanged.
              return predict_link(source, tx, tx_height_agl_m, rx, rx_height_agl_m, system,
                                  variability, levels.time, levels.location, levels.confidence,
                                  options, *budget);
            }
            return predict_link(source, tx, tx_height_agl_m, rx, rx_height_agl_m, system,
                                variability, levels.time, levels.location, levels.confidence,
                                options);
          });
          // The link and the profile are moved out separately, so a long profile is not copied on
          // its way into its Python object.
          return PyCoordinateLink{link_result_object(std::move(result.link), levels),
                                  py::cast(PyTerrainProfile{std::move(result.profile)})};
        },
        py::arg("terrain"), py::arg("tx_lat_deg"), py::arg("tx_lon_deg"), py::arg("rx_lat_deg"),
        py::arg("rx_lon_deg"), py::arg("tx_height_agl_m") = 3.0f,
        py::arg("rx_height_agl_m") = 3.0f, py::kw_only(), py::arg("system") = py::none(),
        py::arg("variability") = py::none(), py::arg("time_percent") = 50.0f,
        py::arg("location_percent") = 50.0f, py::arg("confidence_percent") = 50.0f,
        py::arg("spacing_m") = 0.0, py::arg("void_fill_m") = py::none(),
        py::arg("budget") = py::none(),
        "A point-to-point prediction between two positions on a terrain source: the "
        "profile between them (profile_between) predicted as predict_link predicts it; a "
        "LinkBudget's antennas are read toward the geodesic's azimuths.");
}

}  // namespace vtprop::python
