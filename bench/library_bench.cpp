// The library against the bare engine: one point-to-point prediction on a 600-interval
// rough profile with 9 quantiles (3 reliabilities by 3 confidences), the mean elevation
// for the refractivity included in both.
//
//   library_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//
// compares the medians; the facade is meant to stay within 5 % of the engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "rough_profile.hpp"
#include "vt/model.hpp"
#include "vtprop/vtprop.hpp"

namespace {

using rough_profile::kIntervals;
constexpr float kSpacing = 100.0f;

// The benchmarks' rough 600-interval profile, its elevations alone.
std::vector<float> make_elevations() {
  const auto profile = rough_profile::make();
  return std::vector<float>(profile.begin() + 2, profile.end());
}

// Reliabilities and confidences 10, 50, 90 % as standard normal deviates.
const std::vector<float> kDeviates = {1.28155f, 0.0f, -1.28155f};

// The engine's routines by hand on one instance, as a program drives them.
void BM_EnginePointToPoint(benchmark::State& state) {
  const std::vector<float> z = make_elevations();
  std::vector<float> profile = {static_cast<float>(kIntervals), kSpacing};
  profile.insert(profile.end(), z.begin(), z.end());
  vt::Model model(vt::Variant::standard);
  float loss[9];
  for (auto _ : state) {
    model.path.error_code = 0;
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 20.0f;
    model.control.climate = 5;
    model.control.change_level = 5;
    const int m = static_cast<int>(0.1f * static_cast<float>(kIntervals) + 3.0f) - 3;
    float sum = 0.0f;
    for (int k = m; k <= kIntervals - m; ++k) sum += profile[static_cast<std::size_t>(2 + k)];
    const float elevation = sum / static_cast<float>(kIntervals - 2 * m + 1);
    vt::QVTPS(model, 100.0f, elevation, 301.0f, 1, 15.0f, 0.005f);
    vt::QVTPFL(model, profile.data(), 5, 11);
    const float free_space =
        8.6858902f * std::log(2.0f * model.path.wave_number * model.path.distance);
    int next = 0;
    for (const float t : kDeviates) {
      for (const float c : kDeviates) loss[next++] = vt::AVAR(model, t, 0.0f, c) + free_space;
    }
    benchmark::DoNotOptimize(loss);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EnginePointToPoint);

vtprop::SystemParameters system_parameters() {
  vtprop::SystemParameters system;
  system.frequency_mhz = 100.0f;
  system.climate = vtprop::Climate::continental_temperate;
  return system;
}

// The one-call form: the path (profile copy, mean elevation) is made on every call.
void BM_FacadePredictLink(benchmark::State& state) {
  const vtprop::Profile profile{make_elevations(), kSpacing};
  const vtprop::SystemParameters system = system_parameters();
  const vtprop::Levels levels = vtprop::Levels::deviates(kDeviates);
  const vtprop::Levels location = vtprop::Levels::deviates({0.0f});
  for (auto _ : state) {
    vtprop::LinkResult r = vtprop::predict_link(profile, {10.0f, 20.0f}, system,
                                                vtprop::kLinkpredVariability, levels, location,
                                                levels);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FacadePredictLink);

// A path made once and predicted on again and again: after the first prediction the
// profile analysis comes from the thread's memo.
void BM_FacadePathPredict(benchmark::State& state) {
  const vtprop::Path path({make_elevations(), kSpacing}, {10.0f, 20.0f});
  const vtprop::SystemParameters system = system_parameters();
  const vtprop::Levels levels = vtprop::Levels::deviates(kDeviates);
  const vtprop::Levels location = vtprop::Levels::deviates({0.0f});
  for (auto _ : state) {
    vtprop::LinkResult r =
        path.predict(system, vtprop::kLinkpredVariability, levels, location, levels);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FacadePathPredict);

}  // namespace

BENCHMARK_MAIN();
