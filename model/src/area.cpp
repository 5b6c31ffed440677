// Area-mode preparation: the path geometry from the antenna heights, the terrain
// irregularity and how carefully each antenna site was chosen.
#include <cmath>
#include <cstdint>

#include "path_geometry.hpp"
#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

void QVTA(Model& model, const std::int32_t siting[2], std::int32_t requested_climate,
          std::int32_t requested_variability_mode) {
  PropagationPath& path = model.path;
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

    // Smooth-earth horizon, shortened by the terrain irregularity, and its ray.
    const float smooth = path_geometry::smooth_horizon(he, path.effective_curvature);
    path.horizon_distance[j] = path_geometry::terrain_horizon(smooth, he, dh);
    path.horizon_elevation[j] =
        path_geometry::horizon_elevation(smooth, path.horizon_distance[j], he, dh);
  }

  // Area mode with its set-up pending.
  path.mode = 1;
  path_geometry::pass_on_to_variability(model, requested_climate, requested_variability_mode);
}

}  // namespace vt
