// The Voskar-Telin propagation model: its records, its kept state and its routines.
//
// All model state lives in one plain value type, `Model`. A program owns exactly one
// instance for its whole run and hands it to every routine by reference; two instances
// share nothing, so independent predictions may run on separate threads.
//
// Units inside the model: lengths in metres, angles in radians, attenuations in dB,
// the wave number in radians per metre (frequency in MHz / 47.7), curvature in 1/m.
// All arithmetic is single precision.
#pragma once

#include <cstdint>

namespace vt {

// The two builds of the library. `standard` is carried by areapred and linkpred32,
// `linkpred` by linkpred; they part only at a few exact threshold values, in the
// fitting rules of the line-of-sight curve and in the last bit of the one-third
// exponent.
enum class Variant : std::uint8_t { standard, linkpred };

// A complex value as two single-precision floats, real part first.
struct Complex {
  float re;
  float im;
};

// Path geometry, ground and atmosphere constants, the reference attenuation and its
// warning level, and the calling mode. Pair fields: element 0 is terminal 1.
struct PropagationPath {
  std::int32_t error_code;      // warning level 0..4; only the programs clear it
  float reference_attenuation;  // dB relative to free space at `distance`, >= 0
  std::int32_t mode;            // -1 point-to-point, 1 area set-up pending, 0 area set up
  float distance;               // m
  float antenna_height[2];      // structural heights, m
  float wave_number;            // rad/m
  float terrain_irregularity;   // delta h, m
  float surface_refractivity;   // N-units
  float effective_curvature;    // 1/m
  Complex ground_impedance;     // normalised surface transfer impedance
  float effective_height[2];    // m
  float horizon_distance[2];    // m
  float horizon_elevation[2];   // rad, positive upwards
};

// The range curves that VTPROP fits once per set-up and evaluates at any distance.
struct RegionCoefficients {
  float smooth_horizon_sum;          // m; the line-of-sight range ends here
  float scatter_distance;            // m; 10 000 000 when the scatter line is unused
  float los_intercept;               // dB
  float los_slope1;                  // dB/m
  float los_slope2;                  // dB per unit of ln(distance)
  float diffraction_intercept;       // dB
  float diffraction_slope;           // dB/m
  float scatter_intercept;           // dB
  float scatter_slope;               // dB/m
  float smooth_horizon_distance[2];  // m
  float total_horizon_distance;      // m
  float total_bending_angle;         // rad
};

// Inputs of AVAR, the level of its cached set-up to redo, and one of its outputs.
struct VariabilityControl {
  std::int32_t change_level;      // 5 climate .. 1 distance, 0 nothing changed
  float confidence_sigma;         // dB, from the last AVAR call
  std::int32_t variability_mode;  // statistics mode 0..3, +10 and +20 flags
  std::int32_t climate;           // radio climate 1..7
};

// Values VTPROP keeps between calls.
struct ReferenceState {
  bool los_ready;           // los_intercept, los_slope1, los_slope2 are valid
  bool scatter_ready;       // scatter_distance, scatter_intercept, scatter_slope valid
  float minimum_distance;   // m; below it the path is too short for the heights
  float diffraction_scale;  // m; (wave_number * curvature^2)^(-1/3)
};

// Values ADIFF's set-up call keeps for its evaluations.
struct DiffractionState {
  float inverse_impedance;  // 1 / |ground_impedance|
  float height_weight;      // height factor of the knife-edge / rounded-earth weight
  float weight_distance;    // m
  float roughness_term;     // dB, at most 15
  float height_gain_total;  // dB, 20 plus both terminals' height gains
  float horizon_x_total;    // both terminals' normalised horizon distances
};

// Value ALOS's set-up call keeps.
struct LineOfSightState {
  float two_ray_weight;  // 0..1, weight of the two-ray field against the diffraction line
};

// Values ASCAT keeps; the frequency gain of one evaluation may be reused by the next.
struct ScatterState {
  float horizon_difference;       // m, |horizon_distance[0] - horizon_distance[1]|
  float height_ratio;             // effective heights' ratio, oriented with the above
  float refractivity_factor;      // quadratic in surface_refractivity
  float previous_frequency_gain;  // dB, -15 after set-up
};

// One column of the climate table (23 parameters of a radio climate).
struct ClimateParameters {
  float median_c1, median_c2, median_x1, median_x2, median_x3;
  float neg_c1, neg_c2, neg_x1, neg_x2, neg_x3;
  float pos_c1, pos_c2, pos_x1, pos_x2, pos_x3;
  float tail_ratio, tail_deviate;
  float neg_f1, neg_f2, neg_f3;
  float pos_f1, pos_f2, pos_f3;
};

// Values AVAR keeps, by the set-up level that computes them.
struct VariabilityState {
  ClimateParameters climate;       // level 5
  std::int32_t statistics_mode;    // level 4: 0..3
  bool location_variability_off;   // level 4
  bool situation_base_off;         // level 4
  float frequency_factor_neg;      // level 3
  float frequency_factor_pos;      // level 3
  float distance_scale;            // level 2, m
  float effective_distance;        // level 1, m
  float median_adjustment;         // level 1, dB
  float sigma_time_neg;            // level 1, dB
  float sigma_time_pos;            // level 1, dB
  float sigma_time_tail;           // level 1, dB
  float tail_coefficient;          // level 1, dB
  float sigma_location;            // level 1, dB
  float situation_variance_base;   // level 1, dB^2
};

// The whole state of one model instance: the three records and every value a routine
// keeps between calls. Zero at start; the variant is fixed when the instance is made.
class Model {
 public:
  explicit Model(Variant variant) : variant_(variant) {}
  Variant variant() const { return variant_; }

  PropagationPath path{};
  RegionCoefficients region{};
  VariabilityControl control{};

  ReferenceState reference{};
  DiffractionState diffraction{};
  LineOfSightState line_of_sight{};
  ScatterState scatter{};
  VariabilityState variability{};

 private:
  Variant variant_;
};

// What QVTPFL_GEOMETRY leaves in the path record.
struct ProfileGeometry {
  float distance;
  float effective_height[2];
  float horizon_distance[2];
  float horizon_elevation[2];
  float terrain_irregularity;

  static ProfileGeometry of(const PropagationPath& path) {
    return {path.distance,
            {path.effective_height[0], path.effective_height[1]},
            {path.horizon_distance[0], path.horizon_distance[1]},
            {path.horizon_elevation[0], path.horizon_elevation[1]},
            path.terrain_irregularity};
  }
  void put(PropagationPath& path) const {
    path.distance = distance;
    path.terrain_irregularity = terrain_irregularity;
    for (int j = 0; j < 2; ++j) {
      path.effective_height[j] = effective_height[j];
      path.horizon_distance[j] = horizon_distance[j];
      path.horizon_elevation[j] = horizon_elevation[j];
    }
  }
};

// A terrain profile: element 0 the number of intervals np (as a float), element 1 the
// interval length in metres, elements 2 .. np + 2 the elevations z(0) .. z(np) in metres.
using TerrainProfile = const float*;

// --- Ground and atmosphere (ground.cpp) ----------------------------------------------
// Fills wave_number, surface_refractivity, effective_curvature and ground_impedance.
// polarization: 0 horizontal, any other value vertical.
void QVTPS(Model& model, float frequency, float system_elevation,
           float sea_level_refractivity, std::int32_t polarization, float permittivity,
           float conductivity);

// --- Terrain profile analysis (terrain_profile.cpp) ----------------------------------
// Horizon distance and elevation angle of each terminal along the profile.
void HZNS(Model& model, TerrainProfile profile);
// Least-squares line over the stretch x1..x2 (in units of element 1); its heights at the
// first point (z0) and the last point (zn) of the whole array.
void ZLSQ1(const float* z, float x1, float x2, float& z0, float& zn);
// ZLSQ1 over x1..x2 (giving z0_first, zn_first) and over x3..x4 (z0_second, zn_second)
// of the same array, the same four heights to the bit as two calls; the two fits run
// side by side.
void ZLSQ1_PAIR(const float* z, float x1, float x2, float x3, float x4, float& z0_first,
                float& zn_first, float& z0_second, float& zn_second);
// Terrain irregularity (interdecile range of the detrended heights) of x1..x2, metres.
float DLTHX(TerrainProfile profile, float x1, float x2);
// The ir-th largest of the n values of a (1-based ranks), reordering a in place.
float QTILE(std::int32_t n, float* a, std::int32_t ir);
// QTILE(n, a, ka), then QTILE(n, a, kb), with the same two results to the bit; when
// ka < kb the second one selects only among the values the first left behind rank ka.
// The order a is left in may differ from the two calls'.
void QTILE_PAIR(std::int32_t n, float* a, std::int32_t ka, std::int32_t kb, float& upper,
                float& lower);

// --- Diffraction (diffraction.cpp) ---------------------------------------------------
// Distance 0 is the set-up call (returns 0); any other distance is an evaluation, dB.
float ADIFF(Model& model, float distance);
// Knife-edge attenuation, dB, of v (the square of the diffraction parameter).
float AKNFE(Variant variant, float v);
// Height-gain function, dB, of normalised distance x and admittance parameter k.
float FHT(Variant variant, float x, float k);

// --- Line of sight (line_of_sight.cpp) -----------------------------------------------
// Distance 0 is the set-up call (returns 0); any other distance is an evaluation, dB.
float ALOS(Model& model, float distance);

// --- Troposcatter (troposcatter.cpp) -------------------------------------------------
// Distance 0 is the set-up call (returns 0); 1001 when the geometry allows no scatter.
float ASCAT(Model& model, float distance);
// Frequency-gain contribution, dB, of normalised height r and scatter-volume parameter e.
float H0F(float r, float e);
// Distance function, dB, of the angular distance td.
float AHD(float td);

// --- Reference attenuation (reference.cpp) -------------------------------------------
// Median attenuation relative to free space, left in path.reference_attenuation.
// Point-to-point mode ignores the argument; area mode takes it as the distance, m.
void VTPROP(Model& model, float distance);

// --- Point-to-point preparation (point_to_point.cpp) ---------------------------------
// Path geometry from a measured profile, then one VTPROP call for the whole path:
// QVTPFL_GEOMETRY, then QVTPFL_REFERENCE.
void QVTPFL(Model& model, TerrainProfile profile, std::int32_t requested_climate,
            std::int32_t requested_variability_mode);
// The path geometry alone: distance, horizon distances and elevations, terrain
// irregularity and effective heights (the fields of ProfileGeometry). It reads
// only the profile, the antenna heights, the effective curvature and the variant, so the
// same four give the same geometry to the bit.
void QVTPFL_GEOMETRY(Model& model, TerrainProfile profile);
// The rest of QVTPFL on the geometry in place: point-to-point mode, the climate and
// statistics mode passed on to AVAR, and the reference attenuation.
void QVTPFL_REFERENCE(Model& model, std::int32_t requested_climate,
                      std::int32_t requested_variability_mode);

// --- Area-mode preparation (area.cpp) ------------------------------------------------
// Path geometry from siting criteria (0 random, 1 careful, 2 very careful) and delta h.
void QVTA(Model& model, const std::int32_t siting[2], std::int32_t requested_climate,
          std::int32_t requested_variability_mode);

// --- Variability (variability.cpp) ---------------------------------------------------
// Attenuation quantile, dB relative to free space, for time, location and confidence
// standard normal deviates; redoes as much of its set-up as control.change_level says.
float AVAR(Model& model, float time_deviate, float location_deviate,
           float confidence_deviate);

// --- Normal distribution (normal.cpp) ------------------------------------------------
// Upper-tail probability of the standard normal deviate z.
float QERF(float z);
// The standard normal deviate whose upper-tail probability is q; |result| <= about 4.75.
float QERFI(float q);

}  // namespace vt
