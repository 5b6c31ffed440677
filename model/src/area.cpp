// Area-mode preparation: the path geometry from the antenna heights, the terrain
// irregularity and how carefully each antenna site was chosen.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

void QVTA(Model& model, const std::int32_t siting[2], std::int32_t requested_climate,
          std::int32_t requested_variability_mode) {
  PropagationPath& path = model.path;
  VariabilityControl& control = model.control;
  const float dh = path.terrain_irregularity;

  for (int j = 0; j < 2; ++j) {
    const float h = path.antenna_height[j];

    if (siting[j] <= 0) {
      // Random siting: the antenna gains nothing from its site.
      path.effective_height[j] = h;
    } else {
      // A careful site gains up to 5 m (very careful 10 m) above the structural height;
      // the gain fades the more, the lower the mast stands against the terrain
      // irregularity, and its site factor is tapered to nothing for masts under 5 m.
      float q = siting[j] == 1 ? 4.0f : 9.0f;
      if (h < 5.0f) q = q * std::sin(0.3141593f * h);
      path.effective_height[j] =
          h + (1.0f + q) * std::exp(-arith::min(20.0f, 2.0f * h / arith::max(0.001f, dh)));
    }
    const float he = path.effective_height[j];

    // Smooth-earth horizon, shortened by the terrain irregularity.
    const float smooth_horizon = std::sqrt(2.0f * he / path.effective_curvature);
    path.horizon_distance[j] =
        smooth_horizon * std::exp(-0.07f * std::sqrt(dh / arith::max(he, 5.0f)));

    // The horizon ray: below the horizontal by the earth's bulge, raised by the terrain
    // that hides the smooth-earth horizon.
    path.horizon_elevation[j] =
        (0.65f * dh * (smooth_horizon / path.horizon_distance[j] - 1.0f) - 2.0f * he) /
        smooth_horizon;
  }

  // Area mode with its set-up pending; the variability set-up is redone from the
  // geometry down, from the statistics mode down when one is given, and entirely for a
  // new climate.
  path.mode = 1;
  control.change_level = std::max(control.change_level, 3);
  if (requested_variability_mode >= 0) {
    control.variability_mode = requested_variability_mode;
    control.change_level = std::max(control.change_level, 4);
  }
  if (requested_climate > 0) {
    control.climate = requested_climate;
    control.change_level = 5;
  }
}

}  // namespace vt
