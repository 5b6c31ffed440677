// One batch of point-to-point predictions on every core, without the interpreter: the C++
// side of the Python batch benchmark (python_batch_bench.py runs both on the same inputs).
//
//   batch_bench PROFILES_FILE COUNT POINTS REPEATS
//
// PROFILES_FILE holds COUNT * POINTS float32 elevations (native byte order), spacing 100 m,
// antennas 10 m and 2 m, 300 MHz, median levels. Prints the best wall time of REPEATS runs,
// the threads used and the CPU time over the wall time of that run (how many cores worked).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "batch.hpp"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: batch_bench PROFILES_FILE COUNT POINTS REPEATS\n");
    return 2;
  }
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  const std::size_t points = std::strtoull(argv[3], nullptr, 10);
  const int repeats = std::atoi(argv[4]);
  std::vector<float> elevation(count * points);
  std::ifstream file(argv[1], std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(elevation.data()),
                 static_cast<std::streamsize>(elevation.size() * sizeof(float)))) {
    std::fprintf(stderr, "batch_bench: cannot read %zu elevations from %s\n", elevation.size(),
                 argv[1]);
    return 1;
  }

  std::vector<std::span<const float>> profiles(count);
  for (std::size_t i = 0; i < count; ++i) profiles[i] = {elevation.data() + i * points, points};
  const float spacing_m = 100.0f, tx_m = 10.0f, rx_m = 2.0f;
  vtprop::SystemParameters system;
  system.frequency_mhz = 300.0f;
  const vtprop::Levels median = vtprop::Levels::percent({50.0f});
  const vtprop::batch::LinkInputs inputs{profiles, {&spacing_m, 1}, {&tx_m, 1}, {&rx_m, 1},
                                         system, vtprop::Variability{}, median, median, median};

  double best = 1e300, best_cpu = 0;
  std::size_t failed = 0;
  for (int r = 0; r < repeats; ++r) {
    // Outputs allocated inside the timed region and left uninitialised, as the Python call
    // allocates its arrays.
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    const auto reals = std::make_unique_for_overwrite<float[]>(15 * count);
    const auto codes = std::make_unique_for_overwrite<std::uint8_t[]>(4 * count);
    const auto causes = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    auto real = [&](std::size_t first, std::size_t n) {
      return std::span<float>(reals.get() + first * count, n * count);
    };
    auto code = [&](std::size_t first) { return std::span<std::uint8_t>(codes.get() + first * count, count); };
    const vtprop::batch::LinkOutputs outputs{
        real(0, 1), real(1, 1), real(2, 1), real(3, 1), real(4, 2), real(6, 2), real(8, 2),
        real(10, 2), real(12, 1), real(13, 1), real(14, 1), code(0), code(1), code(2),
        std::span<std::uint32_t>(causes.get(), count), code(3)};
    failed = vtprop::batch::predict_links(inputs, outputs).size();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wall < best) {
      best = wall;
      best_cpu = cpu_seconds() - cpu_start;
    }
  }
  std::printf("wall_s %.6f\nthreads %u\ncores_busy %.2f\nfailed %zu\n", best,
              vtprop::batch::default_threads(), best_cpu / best, failed);
  return failed == 0 ? 0 : 1;
}
