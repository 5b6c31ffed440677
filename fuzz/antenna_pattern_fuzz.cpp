// Fuzz target: any bytes as an antenna pattern file either read into a pattern whose
// gain is finite toward every direction, or give one PatternError naming the file and a
// line; never anything else.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vtprop/antenna.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto pattern = vtprop::antenna::Pattern::from_file_text(text, "fuzz");
    for (double azimuth = -180.0; azimuth <= 360.0; azimuth += 37.5) {
      for (double elevation = -90.0; elevation <= 90.0; elevation += 22.5) {
        const double gain = pattern.gain_toward({azimuth, elevation}, {10.0, 3.0});
        if (!std::isfinite(gain)) std::abort();
      }
    }
  } catch (const vtprop::antenna::PatternError& e) {
    if (std::string_view(e.what()).rfind("fuzz: line ", 0) != 0) std::abort();
  }
  return 0;
}
