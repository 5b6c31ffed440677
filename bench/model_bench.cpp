// Model benchmarks: one complete point-to-point prediction on a 600-interval rough
// profile (with the profile's mean elevation kept, and computed afresh), the two
// foreground lines of its trans-horizon geometry fitted one after the other and side by
// side, and one step of an area sweep after its set-up, through the library's unchecked
// recipes on one engine instance the benchmark keeps.
//
// Both report heap allocations per iteration (the global operator new is counted here;
// the standard operator delete frees what it returns); the model is meant to allocate
// nothing on either path.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "rough_profile.hpp"
#include "vt/model.hpp"
#include "vtprop/internal/run.hpp"

namespace {

std::atomic<std::int64_t> allocations{0};

}  // namespace

// Kept out of line so that the compiler does not pair its malloc with operator delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

namespace {

// Reliabilities 10, 50, 90 % and confidences 10, 50, 90 % as standard normal deviates.
constexpr float kDeviates[3] = {1.28155f, 0.0f, -1.28155f};

// One prediction with nothing of the profile's analysis reused. The profile's mean
// elevation (the system elevation) is a property of the profile, kept with it by the
// library's path and by linkpred's memo; with `fresh_profile` it is computed again on
// every iteration, as for a profile seen for the first time.
void point_to_point(benchmark::State& state, bool fresh_profile) {
  const auto profile = rough_profile::make();
  vt::Model model(vt::Variant::standard);
  model.control.climate = 5;
  std::array<float, 9> loss{};
  const float no_location[1] = {0.0f};
  const auto mean = [&profile] {
    return vtprop::internal::mean_elevation(profile.data() + 2, rough_profile::kIntervals);
  };
  const float kept_mean = mean();
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 20.0f;
    model.control.change_level = 5;
    const vtprop::internal::LinkRun run{profile.data(), 100.0f, fresh_profile ? mean() : kept_mean,
                                        301.0f, 1, 15.0f, 0.005f, 0, 11, kDeviates,
                                        no_location, kDeviates};
    benchmark::DoNotOptimize(vtprop::internal::run_link(model, run, loss));
    benchmark::DoNotOptimize(loss.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_PointToPointPrediction(benchmark::State& state) { point_to_point(state, false); }
BENCHMARK(BM_PointToPointPrediction);

void BM_PointToPointPredictionFreshProfile(benchmark::State& state) {
  point_to_point(state, true);
}
BENCHMARK(BM_PointToPointPredictionFreshProfile);

// The two foreground lines of a trans-horizon path on the rough profile, 0.3 to 9 km
// and 51 to 59.85 km: fitted one after the other by two ZLSQ1 calls, and side by side by
// ZLSQ1_PAIR, which gives the same heights to the bit.
constexpr float kForeground[4] = {300.0f, 9000.0f, 51000.0f, 59850.0f};

void BM_ForegroundLinesOneAfterTheOther(benchmark::State& state) {
  const auto profile = rough_profile::make();
  float z[4] = {};
  for (auto _ : state) {
    vt::ZLSQ1(profile.data(), kForeground[0], kForeground[1], z[0], z[1]);
    vt::ZLSQ1(profile.data(), kForeground[2], kForeground[3], z[2], z[3]);
    benchmark::DoNotOptimize(z);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ForegroundLinesOneAfterTheOther);

void BM_ForegroundLinesSideBySide(benchmark::State& state) {
  const auto profile = rough_profile::make();
  float z[4] = {};
  for (auto _ : state) {
    vt::ZLSQ1_PAIR(profile.data(), kForeground[0], kForeground[1], kForeground[2],
                   kForeground[3], z[0], z[1], z[2], z[3]);
    benchmark::DoNotOptimize(z);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ForegroundLinesSideBySide);

void BM_AreaSweepStep(benchmark::State& state) {
  vt::Model model(vt::Variant::standard);
  model.control.change_level = 5;
  vtprop::internal::set_up_area(model, {100.0f, 301.0f, 1, 15.0f, 0.005f, {10.0f, 20.0f}, 90.0f,
                                        {0, 1}, 5, 1});
  std::array<float, 3> warm_up{};
  // The set-up and both range fits happen on the first distances of the table.
  vtprop::internal::area_point(model, 10.0f, 0.0f, 0.0f, kDeviates, warm_up);
  vtprop::internal::area_point(model, 100.0f, 0.0f, 0.0f, kDeviates, warm_up);

  // Distances of 1 km to 1000 km, visited in turn so that every range is met.
  std::array<float, 256> distances{};
  for (std::size_t i = 0; i < distances.size(); ++i) {
    distances[i] = 1.0f + 3.9f * static_cast<float>(i);
  }
  std::size_t next = 0;
  std::array<float, 3> loss{};
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        vtprop::internal::area_point(model, distances[next], 0.0f, 0.0f, kDeviates, loss));
    next = (next + 1) & (distances.size() - 1);
    benchmark::DoNotOptimize(loss.data());
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AreaSweepStep);

}  // namespace

BENCHMARK_MAIN();
