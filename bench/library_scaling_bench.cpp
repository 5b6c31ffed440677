// Many point-to-point predictions through the library on 1 thread and on N threads
// (N = min(8, cores) unless given as the first argument), each thread with its own
// paths: prints the core count, both throughputs and their ratio. Each measurement is
// the best of five rounds, each long enough (tens of milliseconds a thread) that starting
// the threads does not count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vtprop/vtprop.hpp"

namespace {

constexpr int kPredictionsPerThread = 20000;

std::vector<float> make_elevations(int intervals, std::uint32_t seed) {
  std::vector<float> z;
  for (int k = 0; k <= intervals; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    const float x = static_cast<float>(k) / static_cast<float>(intervals);
    z.push_back(120.0f + 40.0f * std::sin(17.0f * x) + 20.0f * noise);
  }
  return z;
}

// One thread's share: predictions on its own path at many frequencies.
float work(unsigned thread) {
  const vtprop::Path path({make_elevations(600, 1000u + thread), 100.0f}, {10.0f, 20.0f});
  const vtprop::Levels levels = vtprop::Levels::percent({10.0f, 50.0f, 90.0f});
  const vtprop::Levels location = vtprop::Levels::percent({50.0f});
  vtprop::SystemParameters system;
  float sum = 0.0f;
  for (int i = 0; i < kPredictionsPerThread; ++i) {
    system.frequency_mhz = 50.0f + static_cast<float>(i % 200) * 10.0f;
    sum += path.predict(system, vtprop::kLinkpredVariability, levels, location, levels)
               .loss.at(1, 0, 1);
  }
  return sum;
}

// Predictions per second with `threads` threads, each doing the same share.
double throughput(unsigned threads) {
  double best = 0.0;
  for (int round = 0; round < 5; ++round) {
    std::vector<float> sums(threads);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back([&, t] { sums[t] = work(t); });
    for (auto& th : pool) th.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!std::isfinite(sums[0])) std::puts("not finite");
    best = std::max(best, threads * kPredictionsPerThread / elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::min(8u, cores);
  const double one = throughput(1);
  const double many = throughput(threads);
  std::printf("cores %u\n1 thread: %.0f predictions/s\n%u threads: %.0f predictions/s\n"
              "scaling %.2f (ideal %u, goal %.1f)\n",
              cores, one, threads, many, many / one, threads, 0.8 * threads);
  return 0;
}
