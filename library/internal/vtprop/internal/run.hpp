// The prediction recipes on an engine instance the caller owns, without the argument
// checks of the public interface.
//
// The public objects (vtprop::Path, vtprop::AreaSweep) check their arguments and make a
// fresh engine instance for every prediction. The programs need more: they accept values
// the public checks refuse (a reliability of 150 still gives its report) and they carry
// engine state from one run to the next (the deck's climate and change level, the area
// program's instance across its tables). Both go through these functions, so the recipe
// (preparation, free-space loss, quantile loop, warning) exists once.
//
// Not installed: it exposes the engine, which stays internal.
#pragma once

#include <cstdint>
#include <span>

#include "vt/model.hpp"

namespace vtprop::internal {

class ProfileMemo;

// The free-space loss, dB, of the path the instance holds: 20 log10 of twice the path
// length in wave numbers (8.6858902 is 20 / ln 10).
float free_space_loss_db(const vt::Model& model);

// The effective earth radius as a multiple of the actual one (curvature 157e-9 per m).
float earth_radius_factor(const vt::Model& model);

// Mean elevation of the central part of a profile of `intervals` intervals (the path
// without a tenth of it at each end, rounded down), m; `elevation_m` holds intervals + 1
// elevations, at least two.
float mean_elevation(const float* elevation_m, std::int32_t intervals);

// A point-to-point run. The antenna heights, the climate and the change level are taken
// from the instance as the caller left them.
struct LinkRun {
  vt::TerrainProfile profile;     // engine layout: intervals, spacing in m, elevations
  float frequency_mhz;
  float elevation_m;              // system elevation for the refractivity; 0: used as given
  float refractivity_n_units;
  std::int32_t polarization;      // 0 horizontal, other vertical
  float permittivity;
  float conductivity_s_per_m;
  std::int32_t requested_climate;  // 0 keeps the instance's climate
  std::int32_t variability_code;   // statistics mode 0..3, +10 and +20 flags
  std::span<const float> time_deviates;
  std::span<const float> location_deviates;
  std::span<const float> confidence_deviates;
};

// Clears the warning, prepares ground, atmosphere and path, and fills `loss_db` with the
// basic transmission loss, dB, time-major, then location, then confidence (its size the
// product of the three list sizes). A loss that is not finite raises the instance's
// warning level to 4. Returns the free-space loss, dB. With a memo, the path geometry of
// an earlier run on the same profile, heights, curvature and variant is taken from it.
float run_link(vt::Model& model, const LinkRun& run, std::span<float> loss_db,
               ProfileMemo* memo = nullptr);

// The area set-up: the warning cleared, heights, terrain irregularity, ground and
// atmosphere (the refractivity used as given), then the area-mode geometry.
struct AreaSetUp {
  float frequency_mhz;
  float refractivity_n_units;
  std::int32_t polarization;
  float permittivity;
  float conductivity_s_per_m;
  float antenna_height_m[2];
  float terrain_irregularity_m;
  std::int32_t siting[2];          // 0 random, 1 careful, 2 very careful
  std::int32_t climate;            // becomes the instance's climate
  std::int32_t variability_code;
};
void set_up_area(vt::Model& model, const AreaSetUp& set_up);

// One distance of an area sweep: the reference attenuation at `distance_km`, then the
// loss, dB, for each confidence deviate into `loss_db`. A loss that is not finite raises
// the instance's warning level to 4; the level keeps the highest of the sweep. Returns
// the free-space loss, dB.
float area_point(vt::Model& model, float distance_km, float time_deviate,
                 float location_deviate, std::span<const float> confidence_deviates,
                 std::span<float> loss_db);

enum class Geometry : std::uint8_t { line_of_sight, single_horizon, double_horizon };

// From the horizon distances a point-to-point run leaves: within half a profile interval
// of the path distance is a single horizon. A NaN geometry counts as double-horizon.
Geometry path_geometry(const vt::Model& model, float interval_m);

// Troposcatter dominates beyond both the smooth-earth horizons and the scatter distance.
bool scatter_dominates(const vt::Model& model);

}  // namespace vtprop::internal
