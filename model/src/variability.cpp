// Variability: turns the median reference attenuation into a quantile for chosen time,
// location and situation deviates, by radio climate and statistics mode.
#include <cmath>
#include <cstdint>

#include "vt/arith.hpp"
#include "vt/model.hpp"

namespace vt {
namespace {

// The climate table: one row per parameter, one column per radio climate 1 to 7.
// Rows median_*: the median adjustment; neg_* and pos_*: the time sigma below and above
// the median; tail_*: the far-tail rule; neg_f*, pos_f*: the frequency factors.
struct ClimateTable {
  float median_c1[7], median_c2[7], median_x1[7], median_x2[7], median_x3[7];
  float neg_c1[7], neg_c2[7], neg_x1[7], neg_x2[7], neg_x3[7];
  float pos_c1[7], pos_c2[7], pos_x1[7], pos_x2[7], pos_x3[7];
  float tail_ratio[7], tail_deviate[7];
  float neg_f1[7], neg_f2[7], neg_f3[7];
  float pos_f1[7], pos_f2[7], pos_f3[7];
};

// clang-format off
constexpr ClimateTable climate_table = {
    //                climate 1   climate 2   climate 3   climate 4   climate 5   climate 6   climate 7
    .median_c1    = {     -9.67f,     -0.62f,      1.26f,     -9.21f,     -0.62f,     -0.39f,      3.15f},
    .median_c2    = {      12.7f,      9.19f,      15.5f,      9.05f,      9.19f,      2.86f,     857.9f},
    .median_x1    = {  144900.0f,  228900.0f,  262600.0f,   84100.0f,  228900.0f,  141700.0f, 2222000.0f},
    .median_x2    = {  190300.0f,  205200.0f,  185200.0f,  101100.0f,  205200.0f,  315900.0f,  164800.0f},
    .median_x3    = {  133800.0f,  143600.0f,   99800.0f,   98600.0f,  143600.0f,  167400.0f,  116300.0f},
    .neg_c1       = {      2.13f,      2.66f,      6.11f,      1.98f,      2.68f,      6.86f,      8.51f},
    .neg_c2       = {     159.5f,      7.67f,      6.65f,     13.11f,      7.16f,     10.38f,     169.8f},
    .neg_x1       = {  762200.0f,  100400.0f,  138200.0f,  139100.0f,   93700.0f,  187800.0f,  609800.0f},
    .neg_x2       = {  123600.0f,  172500.0f,  242200.0f,  132700.0f,  186800.0f,  169600.0f,  119900.0f},
    .neg_x3       = {   94500.0f,  136400.0f,  178600.0f,  193500.0f,  133500.0f,  108900.0f,  106600.0f},
    .pos_c1       = {      2.11f,      6.87f,     10.08f,      3.68f,      4.75f,      8.58f,      8.43f},
    .pos_c2       = {     102.3f,     15.53f,       9.6f,     159.3f,      8.12f,     13.97f,      8.19f},
    .pos_x1       = {  636900.0f,  138700.0f,  165300.0f,  464400.0f,   93200.0f,  216000.0f,  136200.0f},
    .pos_x2       = {  134800.0f,  143700.0f,  225700.0f,   93100.0f,  135900.0f,  152000.0f,  188500.0f},
    .pos_x3       = {   95600.0f,   98600.0f,  129700.0f,   94200.0f,  113400.0f,  122700.0f,  122900.0f},
    .tail_ratio   = {     1.224f,     0.801f,      1.38f,       1.0f,     1.224f,     1.518f,     1.518f},
    .tail_deviate = {     1.282f,     2.161f,     1.282f,      20.0f,     1.282f,     1.282f,     1.282f},
    .neg_f1       = {       1.0f,       1.0f,       1.0f,       1.0f,      0.92f,       1.0f,       1.0f},
    .neg_f2       = {       0.0f,       0.0f,       0.0f,       0.0f,      0.25f,       0.0f,       0.0f},
    .neg_f3       = {       0.0f,       0.0f,       0.0f,       0.0f,      1.77f,       0.0f,       0.0f},
    .pos_f1       = {       1.0f,      0.93f,       1.0f,      0.93f,      0.93f,       1.0f,       1.0f},
    .pos_f2       = {       0.0f,      0.31f,       0.0f,      0.19f,      0.31f,       0.0f,       0.0f},
    .pos_f3       = {       0.0f,       2.0f,       0.0f,      1.79f,       2.0f,       0.0f,       0.0f},
};
// clang-format on

ClimateParameters climate_column(std::int32_t climate) {
  const int c = climate - 1;
  const ClimateTable& t = climate_table;
  ClimateParameters p;
  p.median_c1 = t.median_c1[c];
  p.median_c2 = t.median_c2[c];
  p.median_x1 = t.median_x1[c];
  p.median_x2 = t.median_x2[c];
  p.median_x3 = t.median_x3[c];
  p.neg_c1 = t.neg_c1[c];
  p.neg_c2 = t.neg_c2[c];
  p.neg_x1 = t.neg_x1[c];
  p.neg_x2 = t.neg_x2[c];
  p.neg_x3 = t.neg_x3[c];
  p.pos_c1 = t.pos_c1[c];
  p.pos_c2 = t.pos_c2[c];
  p.pos_x1 = t.pos_x1[c];
  p.pos_x2 = t.pos_x2[c];
  p.pos_x3 = t.pos_x3[c];
  p.tail_ratio = t.tail_ratio[c];
  p.tail_deviate = t.tail_deviate[c];
  p.neg_f1 = t.neg_f1[c];
  p.neg_f2 = t.neg_f2[c];
  p.neg_f3 = t.neg_f3[c];
  p.pos_f1 = t.pos_f1[c];
  p.pos_f2 = t.pos_f2[c];
  p.pos_f3 = t.pos_f3[c];
  return p;
}

// The warning level only rises within a prediction.
void raise_warning(PropagationPath& path, std::int32_t level) {
  path.error_code = path.error_code < level ? level : path.error_code;
}

// The climate's curve of effective distance: a bell around x2 of width x3 on top of c1,
// switched in as the distance grows past x1.
float climate_curve(float c1, float c2, float x1, float x2, float x3, float distance) {
  const float rise = arith::square(distance / x1);
  return (c1 + c2 / (1.0f + arith::square((distance - x2) / x3))) * rise / (1.0f + rise);
}

}  // namespace

float AVAR(Model& model, float time_deviate, float location_deviate,
           float confidence_deviate) {
  PropagationPath& path = model.path;
  VariabilityControl& control = model.control;
  VariabilityState& kept = model.variability;
  const ClimateParameters& cp = kept.climate;

  // Redo the set-up from the level that changed downwards.
  if (control.change_level > 0) {
    const std::int32_t level = control.change_level >= 5 ? 5 : control.change_level;
    switch (level) {
      case 5:
        if (control.climate <= 0 || control.climate > 7) {
          control.climate = 5;
          raise_warning(path, 2);
        }
        kept.climate = climate_column(control.climate);
        [[fallthrough]];
      case 4: {
        std::int32_t m = control.variability_mode;
        kept.situation_base_off = m >= 20;
        if (kept.situation_base_off) m = m - 20;
        kept.location_variability_off = m >= 10;
        if (kept.location_variability_off) m = m - 10;
        if (m < 0 || m > 3) {
          m = 0;  // single-message; the flags stay as decoded
          raise_warning(path, 2);
        }
        kept.statistics_mode = m;
      }
        [[fallthrough]];
      case 3: {
        const float q = std::log(0.133f * path.wave_number);
        kept.frequency_factor_neg = cp.neg_f1 + cp.neg_f2 / (arith::square(cp.neg_f3 * q) + 1.0f);
        kept.frequency_factor_pos = cp.pos_f1 + cp.pos_f2 / (arith::square(cp.pos_f3 * q) + 1.0f);
      }
        [[fallthrough]];
      case 2:
        // Sum of the smooth-earth horizon distances over a 9000 km effective earth and
        // the distance scale of the frequency.
        kept.distance_scale =
            std::sqrt(18e6f * path.effective_height[0]) +
            std::sqrt(18e6f * path.effective_height[1]) +
            std::pow(575.7e12f / path.wave_number, arith::one_third(model.variant()));
        [[fallthrough]];
      default: {
        // Effective distance: short paths are stretched to 130 km at the scale distance,
        // longer ones continue from there at one to one.
        if (path.distance < kept.distance_scale) {
          kept.effective_distance = 130000.0f * path.distance / kept.distance_scale;
        } else {
          kept.effective_distance = 130000.0f + path.distance - kept.distance_scale;
        }
        const float de = kept.effective_distance;
        kept.median_adjustment =
            climate_curve(cp.median_c1, cp.median_c2, cp.median_x1, cp.median_x2, cp.median_x3, de);
        kept.sigma_time_neg =
            climate_curve(cp.neg_c1, cp.neg_c2, cp.neg_x1, cp.neg_x2, cp.neg_x3, de) *
            kept.frequency_factor_neg;
        kept.sigma_time_pos =
            climate_curve(cp.pos_c1, cp.pos_c2, cp.pos_x1, cp.pos_x2, cp.pos_x3, de) *
            kept.frequency_factor_pos;
        kept.sigma_time_tail = kept.sigma_time_pos * cp.tail_ratio;
        kept.tail_coefficient = (kept.sigma_time_pos - kept.sigma_time_tail) * cp.tail_deviate;
        if (kept.location_variability_off) {
          kept.sigma_location = 0.0f;
        } else {
          // Terrain irregularity over the path, in wavelengths.
          const float q = (1.0f - 0.8f * std::exp(-path.distance / 50000.0f)) *
                          path.terrain_irregularity * path.wave_number;
          kept.sigma_location = 10.0f * q / (q + 13.0f);
        }
        if (kept.situation_base_off) {
          kept.situation_variance_base = 0.0f;
        } else {
          kept.situation_variance_base =
              arith::square(5.0f + 3.0f * std::exp(-de / 100000.0f));
        }
        control.change_level = 0;
      }
    }
  }

  float zt = time_deviate;
  float zl = location_deviate;
  const float zc = confidence_deviate;
  switch (kept.statistics_mode) {
    case 0:  // single-message: one deviate for all three
      zt = zc;
      zl = zc;
      break;
    case 1:  // accidental
      zl = zc;
      break;
    case 2:  // mobile: time and location vary together
      zl = zt;
      break;
    default:  // broadcast
      break;
  }
  // Beyond 3.1 standard deviations (0.1 % of the time or of the situations) the
  // statistics are not backed by measurement.
  if (std::fabs(zt) > 3.1f || std::fabs(zl) > 3.1f || std::fabs(zc) > 3.1f)
    raise_warning(path, 1);

  float st;
  if (zt < 0.0f) {
    st = kept.sigma_time_neg;
  } else if (zt <= cp.tail_deviate) {
    st = kept.sigma_time_pos;
  } else {
    // Far tail: from sigma_time_pos at tail_deviate towards sigma_time_tail.
    st = kept.sigma_time_tail + kept.tail_coefficient / zt;
  }
  const float sl = kept.sigma_location;
  const float zc2 = arith::square(zc);
  const float v = kept.situation_variance_base + arith::square(st * zt) / (7.8f + zc2) +
                  arith::square(sl * zl) / (24.0f + zc2);

  float y;
  switch (kept.statistics_mode) {
    case 0:
      y = 0.0f;
      control.confidence_sigma = std::sqrt(arith::square(st) + arith::square(sl) + v);
      break;
    case 1:
      y = st * zt;
      control.confidence_sigma = std::sqrt(arith::square(sl) + v);
      break;
    case 2:
      y = std::sqrt(arith::square(st) + arith::square(sl)) * zt;
      control.confidence_sigma = std::sqrt(v);
      break;
    default:
      y = st * zt + sl * zl;
      control.confidence_sigma = std::sqrt(v);
      break;
  }

  float a = path.reference_attenuation - kept.median_adjustment - y -
            control.confidence_sigma * zc;
  // A gain over free space is compressed, to about a tenth of itself when large.
  if (a < 0.0f) a = a * (29.0f - a) / (29.0f - 10.0f * a);
  return a;
}

}  // namespace vt
