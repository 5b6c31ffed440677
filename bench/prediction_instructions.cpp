// Runs a fixed number of point-to-point predictions of the benchmarks' rough 600-interval
// profile (ground, path analysis, nine quantiles), nothing else: run it under an
// instruction counter such as `valgrind --tool=callgrind` and divide by the count.
//
//   prediction_instructions [COUNT]   (default 1000)
#include <cstdio>
#include <cstdlib>

#include "rough_profile.hpp"
#include "vt/model.hpp"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  const auto profile = rough_profile::make();
  constexpr float kDeviates[3] = {1.28155f, 0.0f, -1.28155f};
  vt::Model model(vt::Variant::standard);
  model.control.climate = 5;
  float sum = 0.0f;
  for (long i = 0; i < count; ++i) {
    model.path.error_code = 0;
    model.path.antenna_height[0] = 10.0f;
    model.path.antenna_height[1] = 20.0f;
    model.control.change_level = 5;
    vt::QVTPS(model, 100.0f, 0.0f, 301.0f, 1, 15.0f, 0.005f);
    vt::QVTPFL(model, profile.data(), 0, 11);
    for (float reliability : kDeviates) {
      for (float confidence : kDeviates) sum += vt::AVAR(model, reliability, 0.0f, confidence);
    }
  }
  std::printf("%ld predictions, checksum %.9g\n", count, static_cast<double>(sum));
  return 0;
}
