// Model benchmarks: one complete point-to-point prediction on a 600-interval rough
// profile, and one step of an area sweep after its set-up.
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

#include "vt/model.hpp"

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

constexpr int kIntervals = 600;

// 60 km in 100 m steps: rolling hills with short-wave roughness and a ridge two thirds
// along the path, so that the horizons, the irregularity fit and the trans-horizon
// branch all do their full work.
std::array<float, kIntervals + 3> make_profile() {
  std::array<float, kIntervals + 3> profile{};
  profile[0] = static_cast<float>(kIntervals);
  profile[1] = 100.0f;
  std::uint32_t seed = 12345u;
  for (int k = 0; k <= kIntervals; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    const float x = static_cast<float>(k) / kIntervals;
    const float ridge = 180.0f * std::exp(-((x - 0.66f) / 0.05f) * ((x - 0.66f) / 0.05f));
    profile[static_cast<std::size_t>(k) + 2] =
        120.0f + 40.0f * std::sin(17.0f * x) + 15.0f * std::sin(61.0f * x) + 20.0f * noise +
        ridge;
  }
  return profile;
}

// Reliabilities 10, 50, 90 % and confidences 10, 50, 90 % as standard normal deviates.
constexpr float kDeviates[3] = {1.28155f, 0.0f, -1.28155f};

void BM_PointToPointPrediction(benchmark::State& state) {
  const auto profile = make_profile();
  vt::Model model(vt::Variant::standard);
  model.control.climate = 5;
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    model.path.error_code = 0;
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 20.0f;
    model.control.change_level = 5;
    vt::QVTPS(model, 100.0f, 0.0f, 301.0f, 1, 15.0f, 0.005f);
    vt::QVTPFL(model, profile.data(), 0, 11);
    float sum = 0.0f;
    for (float reliability : kDeviates) {
      for (float confidence : kDeviates) {
        sum += vt::AVAR(model, reliability, 0.0f, confidence);
      }
    }
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PointToPointPrediction);

void BM_AreaSweepStep(benchmark::State& state) {
  vt::Model model(vt::Variant::standard);
  model.path.antenna_height[0] = 10.0f;
  model.path.antenna_height[1] = 20.0f;
  model.path.terrain_irregularity = 90.0f;
  model.control.climate = 5;
  model.control.change_level = 5;
  vt::QVTPS(model, 100.0f, 0.0f, 301.0f, 1, 15.0f, 0.005f);
  const std::int32_t siting[2] = {0, 1};
  vt::QVTA(model, siting, 5, 1);
  // The set-up and both range fits happen on the first distances of the table.
  vt::VTPROP(model, 10000.0f);
  vt::VTPROP(model, 100000.0f);
  vt::AVAR(model, 0.0f, 0.0f, 0.0f);

  // Distances of 1 km to 1000 km, visited in turn so that every range is met.
  std::array<float, 256> distances{};
  for (std::size_t i = 0; i < distances.size(); ++i) {
    distances[i] = 1000.0f + 3900.0f * static_cast<float>(i);
  }
  std::size_t next = 0;
  const std::int64_t before = allocations.load();
  for (auto _ : state) {
    if (model.control.change_level < 1) model.control.change_level = 1;
    vt::VTPROP(model, distances[next]);
    next = (next + 1) & (distances.size() - 1);
    float sum = 0.0f;
    for (float confidence : kDeviates) sum += vt::AVAR(model, 0.0f, 0.0f, confidence);
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_iter"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AreaSweepStep);

}  // namespace

BENCHMARK_MAIN();
