// vtprop: predictions of basic transmission loss over irregular terrain and of its
// variability with time, location and situation.
//
// Every quantity carries its unit in its name. A prediction returns one value with
// everything a report prints. Misuse of the interface (a NaN argument, too short a
// profile, a percentage outside 0..100) throws `vtprop::Error` naming the argument;
// a prediction outside the model's comfortable range is not an error but a `Warning`
// carried in the result.
//
// Threads: every object owns its own model state; nothing is shared or global. Any
// number of threads may predict at once, each with its own objects. One object must
// not be used by two threads at the same time.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vtprop/export.h"
#include "vtprop/version.h"

namespace vtprop {

// The toolkit's version, "MAJOR.MINOR.PATCH" (the same as VTPROP_VERSION_STRING).
VTPROP_API std::string_view version();

// ---------------------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------------------

// Why a call could not predict. The numeric values are those of the C API's
// `vtprop_status`.
enum class Status : int {
  ok = 0,
  invalid_argument = 1,  // a value no prediction can use: NaN, out of its domain, unknown code
  too_few_points = 2,    // a profile needs at least two elevations
  out_of_memory = 3,
  internal_error = 4,
};

// A fixed English text for a status ("invalid argument", ...).
VTPROP_API std::string_view status_text(Status status);

// Thrown by the public entry points on misuse. `argument()` names the offending argument
// as spelled in this header ("frequency_mhz", "time_percent[2]"); `what()` is a full
// sentence naming it and the value.
class VTPROP_API Error : public std::invalid_argument {
 public:
  Error(Status status, std::string argument, const std::string& message);
  Status status() const noexcept { return status_; }
  const std::string& argument() const noexcept { return argument_; }

 private:
  Status status_;
  std::string argument_;
};

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------

// The two builds of the model. `standard` is the default (the one the area program and
// linkpred32 carry); `linkpred` is the point-to-point program's, which differs at a few
// exact threshold values and in the last bit of a one-third power.
enum class Variant : std::uint8_t { standard = 0, linkpred = 1 };

enum class Polarization : std::uint8_t { horizontal = 0, vertical = 1 };

// Radio climates, numbered as the model numbers them.
enum class Climate : std::uint8_t {
  equatorial = 1,
  continental_subtropical = 2,
  maritime_subtropical = 3,
  desert = 4,
  continental_temperate = 5,
  maritime_temperate_over_land = 6,
  maritime_temperate_over_sea = 7,
};
VTPROP_API std::string_view climate_name(Climate climate);  // "continental temperate", ...

// How time, location and situation variability are combined into one quantile.
enum class StatisticsMode : std::uint8_t {
  single_message = 0,  // time and location deviates replaced by the confidence deviate
  accidental = 1,      // location deviate replaced by the confidence deviate
  mobile = 2,          // time and location deviates kept together
  broadcast = 3,       // time, location and confidence deviates all kept apart
};
VTPROP_API std::string_view statistics_mode_name(StatisticsMode mode);  // "single-message", ...

struct Variability {
  StatisticsMode mode = StatisticsMode::accidental;
  bool location_variability_off = false;  // the model's "+10" flag
  bool situation_variance_off = false;    // the model's "+20" flag: no basic situation variance
};

// The point-to-point program's mode: accidental service without location variability.
inline constexpr Variability kLinkpredVariability{StatisticsMode::accidental, true, false};

// Frequency, ground and atmosphere: what does not depend on the path.
struct SystemParameters {
  float frequency_mhz = 100.0f;              // 20 to 20 000 for results without warning
  Polarization polarization = Polarization::vertical;
  float relative_permittivity = 15.0f;       // of the ground, > 0
  float conductivity_s_per_m = 0.005f;       // of the ground, >= 0
  // Surface refractivity: given at sea level (reduced with the path's mean elevation)
  // unless `refractivity_at_surface` is set, in which case it is used as it stands.
  float refractivity_n_units = 301.0f;       // 250 to 400 for results without warning
  bool refractivity_at_surface = false;
  Climate climate = Climate::continental_temperate;
  Variant variant = Variant::standard;
};

// A list of quantile levels: percentages strictly between 0 and 100, converted to
// standard normal deviates exactly as QERFI(p / 100) in single precision, or deviates
// given as such (any finite value).
//
// The factories never throw: a list is checked where it is used, so the error names the
// list and the entry ("time_percent[2]", "confidence_deviate[0]"). An empty list, a
// percentage that is not strictly between 0 and 100 or a deviate that is not finite is
// refused there with Status::invalid_argument.
struct Levels {
  VTPROP_API static Levels percent(std::vector<float> values_percent);
  VTPROP_API static Levels deviates(std::vector<float> standard_normal_deviates);
  std::vector<float> percent_values;  // as given; for deviates, 100 * QERF(z)
  std::vector<float> deviate_values;  // what the model is given
  bool given_as_percent = false;      // percent_values are the caller's, deviate_values derived
};

// ---------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------

enum class WarningLevel : std::uint8_t {
  none = 0,
  nearly_out_of_range = 1,        // some parameters are nearly out of range: use with caution
  defaults_substituted = 2,       // default parameters have been substituted for impossible ones
  combination_out_of_range = 3,   // a combination of parameters is out of range: probably invalid
  out_of_range = 4,               // some parameters are out of range, or a loss is not finite
};

struct Warning {
  WarningLevel level = WarningLevel::none;
  friend bool operator==(const Warning&, const Warning&) = default;
  // One line of plain text, e.g. "some parameters are nearly out of range; results
  // should be used with caution"; empty for `none`.
  VTPROP_API std::string_view text() const;
};

enum class PathType : std::uint8_t { line_of_sight, single_horizon, double_horizon };
VTPROP_API std::string_view path_type_name(PathType type);  // "line of sight", ...

enum class DominantMode : std::uint8_t { line_of_sight, diffraction, troposcatter };
VTPROP_API std::string_view dominant_mode_name(DominantMode mode);

// A table of basic transmission loss by time (rows), location and confidence levels;
// `at(t, l, c)` with indices into the levels the prediction was given.
struct LossTable {
  std::size_t time_count = 0, location_count = 0, confidence_count = 0;
  std::vector<float> loss_db;  // time-major, then location, then confidence
  float at(std::size_t t, std::size_t l, std::size_t c) const {
    return loss_db[(t * location_count + l) * confidence_count + c];
  }
};

// Everything a point-to-point report prints. Pair fields: element 0 is the transmitter
// (the profile's first point).
struct LinkResult {
  LossTable loss;                         // basic transmission loss, dB
  float free_space_loss_db = 0.0f;               // at the path distance
  float reference_attenuation_db = 0.0f;         // median attenuation relative to free space
  float distance_km = 0.0f;
  float antenna_height_m[2] = {};              // structural, above ground
  float effective_height_m[2] = {};
  float horizon_distance_km[2] = {};
  float horizon_elevation_mrad[2] = {};        // positive upwards
  float terrain_irregularity_m = 0.0f;           // delta h
  float surface_refractivity_n_units = 0.0f;     // Ns in effect
  float earth_radius_factor = 0.0f;              // K: effective earth radius over the actual one
  Climate climate = Climate::continental_temperate;
  PathType path_type = PathType::line_of_sight;
  DominantMode dominant_mode = DominantMode::line_of_sight;
  Warning warning;
};

// ---------------------------------------------------------------------------------------
// Point to point
// ---------------------------------------------------------------------------------------

// A terrain profile: evenly spaced ground elevations from the transmitter to the receiver.
struct Profile {
  std::vector<float> elevation_m;  // at least 2 points (1 interval), all finite
  float spacing_m = 0.0f;          // > 0
};

struct Terminals {
  float tx_height_agl_m = 3.0f;  // antenna heights above ground, 0.5 to 3000 without warning
  float rx_height_agl_m = 3.0f;
};

// A path: a profile and its terminals. It owns the profile analysis (horizons, terrain
// irregularity, effective heights, the mean elevation for the surface refractivity), so
// several predictions on one path, at other frequencies or levels, reuse it.
class VTPROP_API Path {
 public:
  // Throws Error for fewer than two points (too_few_points), a spacing that is not a
  // positive finite number, a non-finite elevation or a height that is negative or not
  // finite (invalid_argument).
  Path(Profile profile, Terminals terminals);
  Path(std::span<const float> elevation_m, float spacing_m, Terminals terminals);
  ~Path();
  Path(Path&&) noexcept;
  Path& operator=(Path&&) noexcept;
  Path(const Path&);
  Path& operator=(const Path&);

  const Profile& profile() const;
  const Terminals& terminals() const;
  float distance_km() const;
  // Mean elevation of the central path (a tenth of the intervals left out at each end,
  // rounded down), m: the elevation a sea-level refractivity is reduced to.
  float mean_elevation_m() const;

  // The loss at every combination of the levels. Throws Error for non-finite or
  // non-positive frequency, permittivity or refractivity, a negative conductivity,
  // an unknown enumerator, or an empty level list.
  LinkResult predict(const SystemParameters& system, Variability variability,
                     const Levels& time, const Levels& location,
                     const Levels& confidence) const;

  struct Impl;

 private:
  Impl* impl_;
};

// One call for a single prediction on a path.
VTPROP_API LinkResult predict_link(const Profile& profile, const Terminals& terminals,
                        const SystemParameters& system, Variability variability,
                        const Levels& time, const Levels& location, const Levels& confidence);

// ---------------------------------------------------------------------------------------
// Area mode
// ---------------------------------------------------------------------------------------

// How carefully an antenna site was chosen (terrain judged statistically).
enum class Siting : std::uint8_t { random = 0, careful = 1, very_careful = 2 };

struct AreaParameters {
  SystemParameters system;                  // refractivity given at the surface is used as is
  float tx_height_agl_m = 3.0f;
  float rx_height_agl_m = 3.0f;
  Siting tx_siting = Siting::random;
  Siting rx_siting = Siting::random;
  float terrain_irregularity_m = 90.0f;     // delta h, >= 0
  Variability variability{StatisticsMode::broadcast, false, false};
};

// The result at one distance: loss by confidence for the sweep's time and location.
struct AreaPoint {
  float distance_km;
  float free_space_loss_db;
  float reference_attenuation_db;
  std::vector<float> loss_db;  // by confidence level
  Warning warning;             // the highest level raised up to and including this distance
};

// An area prediction set up once and evaluated at many distances, in the order given.
class VTPROP_API AreaSweep {
 public:
  // Throws Error as Path::predict does, and for a negative or non-finite delta h.
  AreaSweep(const AreaParameters& parameters, float time_percent, float location_percent,
            const Levels& confidence);
  AreaSweep(const AreaParameters& parameters, const Levels& time, const Levels& location,
            const Levels& confidence);  // exactly one time and one location level
  ~AreaSweep();
  AreaSweep(AreaSweep&&) noexcept;
  AreaSweep& operator=(AreaSweep&&) noexcept;

  // Geometry of the set-up.
  float effective_height_m(int terminal) const;
  float surface_refractivity_n_units() const;
  float earth_radius_factor() const;
  std::size_t confidence_count() const;

  AreaPoint at(float distance_km);
  // Fills loss_db (distance-major, confidence_count() values a distance) and
  // free_space_loss_db (one a distance); returns the sweep's highest warning.
  // Throws Error when a distance is not finite or not positive, or a span is too short.
  Warning evaluate(std::span<const float> distance_km, std::span<float> free_space_loss_db,
                   std::span<float> loss_db);

  // The highest warning of every evaluation so far (what the area program prints).
  Warning highest_warning() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace vtprop
