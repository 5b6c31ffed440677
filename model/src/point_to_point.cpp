// Point-to-point preparation: the path geometry of a measured terrain profile, then the
// reference attenuation of the whole path.
#include <cmath>
#include <cstdint>

#include "path_geometry.hpp"
#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {

using path_geometry::horizon_elevation;
using path_geometry::smooth_horizon;
using path_geometry::terrain_horizon;

void QVTPFL_GEOMETRY(Model& model, TerrainProfile profile) {
  PropagationPath& path = model.path;
  const std::int32_t np = static_cast<std::int32_t>(profile[0]);
  const float* z = profile + 2;
  float* he = path.effective_height;
  float* dl = path.horizon_distance;
  float* the = path.horizon_elevation;
  const float* hg = path.antenna_height;
  const float gme = path.effective_curvature;

  path.distance = profile[0] * profile[1];

  HZNS(model, profile);

  // The stretch the terrain is judged on leaves out each terminal's foreground: 15
  // antenna heights, at most a tenth of the horizon distance.
  float fit_limit[2];
  for (int j = 0; j < 2; ++j) {
    fit_limit[j] = arith::min(15.0f * hg[j], 0.1f * dl[j]);
  }
  fit_limit[1] = path.distance - fit_limit[1];

  path.terrain_irregularity = DLTHX(profile, fit_limit[0], fit_limit[1]);
  const float dh = path.terrain_irregularity;

  // Horizons far out mark a line-of-sight path or nearly so. The linkpred build also
  // counts a sum of exactly 1.5 distances as line of sight.
  const float horizon_sum = dl[0] + dl[1];
  const float far_limit = 1.5f * path.distance;
  const bool line_of_sight = model.variant() == Variant::linkpred ? horizon_sum >= far_limit
                                                                  : horizon_sum > far_limit;

  if (line_of_sight) {
    // One straight line through the whole stretch; a terminal standing above it gains
    // the difference, one below it keeps its structural height.
    float za = 0.0f;
    float zb = 0.0f;
    ZLSQ1(profile, fit_limit[0], fit_limit[1], za, zb);
    he[0] = hg[0] + arith::max(z[0] - za, 0.0f);
    he[1] = hg[1] + arith::max(z[np] - zb, 0.0f);

    // The horizons of the area-mode model replace the profile's own.
    float smooth[2];
    for (int j = 0; j < 2; ++j) {
      smooth[j] = smooth_horizon(he[j], gme);
      dl[j] = terrain_horizon(smooth[j], he[j], dh);
    }

    // The horizons of a line-of-sight path must reach across it: lift both effective
    // heights by the same factor until their horizon distances add up to the distance.
    float q = dl[0] + dl[1];
    if (!(q > path.distance)) {
      q = arith::square(path.distance / q);
      for (int j = 0; j < 2; ++j) {
        he[j] = he[j] * q;
        smooth[j] = smooth_horizon(he[j], gme);
        dl[j] = terrain_horizon(smooth[j], he[j], dh);
      }
    }

    for (int j = 0; j < 2; ++j) {
      the[j] = horizon_elevation(smooth[j], dl[j], he[j], dh);
    }
  } else {
    // Trans-horizon: a line through each terminal's foreground up to nine tenths of its
    // horizon distance; the horizons found in the profile stay. The two lines are
    // fitted side by side.
    float za = 0.0f;
    float zb = 0.0f;
    float scratch = 0.0f;
    ZLSQ1_PAIR(profile, fit_limit[0], 0.9f * dl[0], path.distance - 0.9f * dl[1],
               fit_limit[1], za, scratch, scratch, zb);
    he[0] = hg[0] + arith::max(z[0] - za, 0.0f);
    he[1] = hg[1] + arith::max(z[np] - zb, 0.0f);
  }
}

void QVTPFL_REFERENCE(Model& model, std::int32_t requested_climate,
                      std::int32_t requested_variability_mode) {
  PropagationPath& path = model.path;
  // Point-to-point mode: VTPROP sets up again on every call.
  path.mode = -1;
  path_geometry::pass_on_to_variability(model, requested_climate, requested_variability_mode);

  VTPROP(model, 0.0f);
}

void QVTPFL(Model& model, TerrainProfile profile, std::int32_t requested_climate,
            std::int32_t requested_variability_mode) {
  QVTPFL_GEOMETRY(model, profile);
  QVTPFL_REFERENCE(model, requested_climate, requested_variability_mode);
}

}  // namespace vt
