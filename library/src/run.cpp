/*
 * Calls the engine's routines in the order their results depend on each other and adds the
 * free-space loss to each value AVAR gives. A link run goes through ground and atmosphere, profile
 * geometry and reference attenuation before any loss is evaluated. An area sweep is set up once
 * and then asked for one distance at a time. Everything passed between the steps lives in the
 * caller's instance.
 */
#include "vtprop/internal/run.hpp"

#include <algorithm>
#include <cmath>

#include "vt/arith.hpp"
#include "vtprop/internal/profile_memo.hpp"

namespace vtprop::internal {

namespace {

// A loss that is not finite is never printed or returned without the highest warning.
void warn_unless_finite(vt::Model& model, std::span<const float> loss_db) {
  for (const float loss : loss_db) {
    if (!std::isfinite(loss)) {
      model.path.error_code = 4;
      return;
    }
  }
}

}  // namespace

float free_space_loss_db(const vt::Model& model) {
  // Doubling the distance adds about 6.02 dB. A distance of 0 gives minus infinity, which then
  // shows up as a loss that is not finite.
  return 8.6858902f * std::log(2.0f * model.path.wave_number * model.path.distance);
}

float earth_radius_factor(const vt::Model& model) {
  // A curvature of 1.18e-7 per m gives about 1.33.
  return 1.57e-7f / model.path.effective_curvature;
}

float mean_elevation(const float* elevation_m, std::int32_t np) {
  // A tenth of the intervals at each end is left out, rounded down.
  const std::int32_t m = static_cast<std::int32_t>(0.1f * static_cast<float>(np) + 3.0f) - 3;
  // For 25 intervals m is 2: elevations 2 to 23 are summed and divided by 25 - 4 + 1 = 22. Below
  // 10 intervals nothing is left out.
  float sum = 0.0f;
  for (std::int32_t k = m; k <= np - m; ++k) sum += elevation_m[k];
  return sum / static_cast<float>(np - 2 * m + 1);
}

float run_link(vt::Model& model, const LinkRun& run, std::span<float> loss_db,
               ProfileMemo* memo) {
  model.path.error_code = 0;
  vt::QVTPS(model, run.frequency_mhz, run.elevation_m, run.refractivity_n_units,
            run.polarization, run.permittivity, run.conductivity_s_per_m);
  // The memo's key includes the effective curvature held by the instance, so the look-up follows
  // the preparation of the atmosphere.
  if (memo != nullptr) {
    memo->put_geometry(model, run.profile);
  } else {
    vt::QVTPFL_GEOMETRY(model, run.profile);
  }
  vt::QVTPFL_REFERENCE(model, run.requested_climate, run.variability_code);

  const float free_space = free_space_loss_db(model);
  std::size_t next = 0;
  for (const float time : run.time_deviates) {
    for (const float location : run.location_deviates) {
      for (const float confidence : run.confidence_deviates) {
        // With lists of 2, 3 and 4 deviates, the last of each lands at (1 * 3 + 2) * 4 + 3 = 23.
        // The span must have room for all 24.
        loss_db[next++] = vt::AVAR(model, time, location, confidence) + free_space;
      }
    }
  }
  warn_unless_finite(model, loss_db.first(next));
  return free_space;
}

void set_up_area(vt::Model& model, const AreaSetUp& s) {
  model.control.climate = s.climate;
  model.path.error_code = 0;
  model.path.antenna_height[0] = s.antenna_height_m[0];
  model.path.antenna_height[1] = s.antenna_height_m[1];
  model.path.terrain_irregularity = s.terrain_irregularity_m;
  vt::QVTPS(model, s.frequency_mhz, 0.0f, s.refractivity_n_units, s.polarization,
            s.permittivity, s.conductivity_s_per_m);
  vt::QVTA(model, s.siting, model.control.climate, s.variability_code);
}

float area_point(vt::Model& model, float distance_km, float time_deviate,
                 float location_deviate, std::span<const float> confidence_deviates,
                 std::span<float> loss_db) {
  // A new distance redoes at least the distance-dependent part of the variability.
  model.control.change_level = std::max(model.control.change_level, 1);
  vt::VTPROP(model, distance_km * 1000.0f);
  // Read after VTPROP, because the loss is taken from the distance held by the instance.
  const float free_space = free_space_loss_db(model);
  for (std::size_t i = 0; i < confidence_deviates.size(); ++i) {
    loss_db[i] = vt::AVAR(model, time_deviate, location_deviate, confidence_deviates[i]) +
                 free_space;
  }
  warn_unless_finite(model, loss_db.first(confidence_deviates.size()));
  return free_space;
}

Geometry path_geometry(const vt::Model& model, float interval_m) {
  const float d = model.path.distance - model.region.total_horizon_distance;
  const float h = interval_m / 2.0f;
  // Differences within half an interval become exactly 0, larger ones keep their sign. With a 100
  // m interval, 20 gives 0, 80 gives 30 and -80 gives -30.
  const float x = vt::arith::max(d - h, 0.0f) - vt::arith::max(-d - h, 0.0f);
  if (x < 0.0f) return Geometry::line_of_sight;
  if (x == 0.0f) return Geometry::single_horizon;
  return Geometry::double_horizon;
}

bool scatter_dominates(const vt::Model& model) {
  return model.path.distance > model.region.smooth_horizon_sum &&
         model.path.distance > model.region.scatter_distance;
}

}  // namespace vtprop::internal
