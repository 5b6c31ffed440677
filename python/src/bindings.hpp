// The parts of the _vtprop module, each registered by its own function.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>

#include "batch.hpp"
#include "vtprop/vtprop.hpp"

namespace vtprop {
class TerrainSource;
namespace coverage {
struct Request;
}
}

namespace vtprop::python {

namespace py = pybind11;

void bind_parameters(py::module_& module);
void bind_link(py::module_& module);
void bind_budget(py::module_& module);  // before bind_link: its results name these types
void bind_area(py::module_& module);
void bind_resample(py::module_& module);
void bind_terrain(py::module_& module);
void bind_coverage(py::module_& module);
void bind_network(py::module_& module);

// A coverage request from the keyword arguments of coverage_map (see vtprop/coverage.py).
coverage::Request coverage_request(py::handle tx_lat, py::handle tx_lon, const py::kwargs& options);

// A TerrainSource object's handle and the lock that gives one thread at a time the use of
// it. TypeError naming `terrain` for anything else.
struct TerrainAccess {
  TerrainSource* source;
  std::mutex* lock;
};
TerrainAccess terrain_access(py::handle terrain);

// `use(source)` on a TerrainSource object's handle, with the interpreter lock released and
// the object's own lock held. What `use` returns must not be a Python object.
template <class Use>
auto with_terrain(py::handle terrain, Use use) {
  const TerrainAccess access = terrain_access(terrain);
  py::gil_scoped_release unlocked;
  const std::lock_guard guard(*access.lock);
  return use(*access.source);
}

// The levels of a prediction call, from its time_percent, location_percent and
// confidence_percent arguments.
struct LevelArguments {
  Levels time, location, confidence;
};
LevelArguments level_arguments(py::handle time, py::handle location, py::handle confidence);

// A LinkResult object for Python: the result with the levels it was asked for.
py::object link_result_object(LinkResult result, const LevelArguments& levels);

// The profiles of a batch and the items that could not even be given one (by index; their
// profile is empty).
struct BatchItems {
  std::vector<std::span<const float>> elevation_m;
  std::vector<batch::ItemError> errors;
};

// A LinkBatch object: every item predicted on `threads` threads (0: all) with the
// interpreter lock released. The per-item arguments are one number or one per item.
py::object predict_batch(BatchItems& items, py::handle spacing_m, py::handle tx_height_agl_m,
                         py::handle rx_height_agl_m, py::handle system, py::handle variability,
                         py::handle time, py::handle location, py::handle confidence,
                         unsigned threads);

// The `budget` argument of a prediction: None, or a LinkBudget object (owned by it).
const LinkBudget* budget_argument(py::handle value);
// A BudgetResult object for a result with a budget; None without.
py::object budget_result_object(const LinkResult& result);

// Keyword arguments shared by the prediction calls: None gives the library's defaults.
SystemParameters system_argument(py::handle value);
Variability variability_argument(py::handle value);

}  // namespace vtprop::python
