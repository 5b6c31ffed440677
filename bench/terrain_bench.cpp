// Terrain benchmark: one 600-point profile along a geodesic across the bundled Zion
// elevation model (3 arc-second SRTM), with the block cache warm: geodesic positions,
// then one bilinear elevation at each.
#include <benchmark/benchmark.h>

#include "vtprop/terrain.hpp"

namespace {

void BM_ZionProfile600(benchmark::State& state) {
  vtprop::TerrainSource source = vtprop::TerrainSource::open(VTPROP_ZION_DEM);
  // Corner to corner across the model: about 51.7 km, so 599 intervals of about 86 m.
  const vtprop::GeoPoint from{37.14, -113.23};
  const vtprop::GeoPoint to{37.50, -112.86};
  vtprop::ProfileOptions options;
  options.spacing_m = vtprop::profile_between(source, from, to).length_m / 599.0;
  for (auto _ : state) {
    vtprop::TerrainProfile profile = vtprop::profile_between(source, from, to, options);
    benchmark::DoNotOptimize(profile.profile.elevation_m.data());
  }
  state.counters["points"] = static_cast<double>(
      vtprop::profile_between(source, from, to, options).points.size());
}
BENCHMARK(BM_ZionProfile600)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
