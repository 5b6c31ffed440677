// vtprop: predictions of basic transmission loss over irregular terrain and of its
// variability with time, location and situation.
//
// Every quantity carries its unit in its name. A prediction returns one value with
// everything a report prints. Misuse of the interface (a NaN argument, too short a
// profile, a percentage outside 0..100) throws `vtprop::Error` naming the argument;
// a prediction outside the model's comfortable range is not an error but a `Warning`
// carried in the result.
//
// Warnings a prediction can carry (the highest one raised):
//   nearly_out_of_range       frequency outside about 40 MHz to 10 GHz; an antenna
//                             below 1 m or above 1000 m; a distance beyond 1000 km;
//                             a time, location or confidence deviate beyond 3.1 (levels
//                             under 0.1 % or over 99.9 %)
//   combination_out_of_range  horizons the smooth-earth geometry cannot account for (a
//                             horizon over 3 or under 0.1 times its smooth-earth
//                             distance, a horizon ray steeper than 0.2 rad); a path
//                             distance shorter than 5 times the difference of the
//                             effective heights
//   out_of_range              frequency under 20 MHz or over 20 GHz; a ground that is
//                             not a lossy dielectric; a surface refractivity outside 250
//                             to 400 N-units or an effective earth curvature outside 75e-9
//                             to 250e-9 per m; an antenna below 0.5 m or above 3000 m; a
//                             distance under 1 km or over 2000 km; any loss in the
//                             result that is not finite (NaN or infinite)
// `defaults_substituted` is never raised through this interface: the codes it stands for
// (an unknown climate or statistics mode) are refused as errors instead.
//
// Units and conventions: lengths of the path in km, heights and elevations in m,
// frequency in MHz, losses in dB, angles in mrad, refractivity in N-units. Single
// precision throughout; the arithmetic is compiled inside the library, so a consumer's
// floating-point options (fast-math included) never change a result.
//
// Threads: every object owns its own model state; nothing is shared or global. Any
// number of threads may predict at once, each with its own objects. A Path is immutable
// and may be shared; an AreaSweep or a LinkPredictor must not be used by two threads at the
// same time.
#pragma once

#include <array>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vtprop/antenna.hpp"
#include "vtprop/export.h"
#include "vtprop/version.h"

namespace vtprop {

// The toolkit's version, "MAJOR.MINOR.PATCH": that of the library as built, the same as
// VTPROP_VERSION_STRING of its own headers.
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

// A fixed English text for a status ("invalid argument", "too few profile points", ...);
// "unknown status" for a value outside the enumeration.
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

// Radio climates, numbered as the model numbers them; 1 to 7 are the only valid values.
enum class Climate : std::uint8_t {
  equatorial = 1,
  continental_subtropical = 2,
  maritime_subtropical = 3,
  desert = 4,
  continental_temperate = 5,
  maritime_temperate_over_land = 6,
  maritime_temperate_over_sea = 7,
};
// "continental temperate", ...; "unknown climate" for a value outside 1 to 7.
VTPROP_API std::string_view climate_name(Climate climate);

// How time, location and situation variability are combined into one quantile.
enum class StatisticsMode : std::uint8_t {
  single_message = 0,  // time and location deviates replaced by the confidence deviate
  accidental = 1,      // location deviate replaced by the confidence deviate
  mobile = 2,          // time and location deviates kept together
  broadcast = 3,       // time, location and confidence deviates all kept apart
};
VTPROP_API std::string_view statistics_mode_name(StatisticsMode mode);  // "single-message", ...

// The variability mode: how the quantile is formed, and two parts of the variability
// that may be left out.
struct Variability {
  StatisticsMode mode = StatisticsMode::accidental;
  bool location_variability_off = false;  // no location variability (a measured profile)
  bool situation_variance_off = false;    // no basic situation variance
};

// The point-to-point program's mode: accidental service without location variability.
inline constexpr Variability kLinkpredVariability{StatisticsMode::accidental, true, false};

// Frequency, ground and atmosphere: what does not depend on the path. Every float must
// be finite; the errors below name the field.
struct SystemParameters {
  // MHz, > 0. Nearly out of range outside about 40 to 10 000, out of range outside 20 to
  // 20 000.
  float frequency_mhz = 100.0f;
  Polarization polarization = Polarization::vertical;
  // Of the ground, > 0 (typical: 4 poor ground, 15 average, 25 good, 81 water).
  float relative_permittivity = 15.0f;
  // Of the ground, S/m, >= 0 (typical: 0.001 poor ground, 0.005 average, 5 sea water).
  float conductivity_s_per_m = 0.005f;
  // Surface refractivity, N-units, > 0: given at sea level and reduced to the path's mean
  // elevation (exp(-elevation / 9460 m)) unless `refractivity_at_surface` is set, in which
  // case it is used as it stands. Out of range when the value in effect is outside 250 to
  // 400. A mean elevation of exactly 0 m also uses it as it stands.
  float refractivity_n_units = 301.0f;
  bool refractivity_at_surface = false;
  Climate climate = Climate::continental_temperate;
  Variant variant = Variant::standard;
};

// The point-to-point program's default lists of time and of confidence levels: 50, 90
// and 10 %, which it gives the model as these stored deviates. The model's own inverse
// normal of 90 and 10 % differs from them in the fifth decimal, enough to move a printed
// loss by one unit now and then: a prediction that is to agree with the program's default
// lists takes these (Levels::linkpred_defaults).
inline constexpr std::array<float, 3> kLinkpredDefaultPercent{50.0f, 90.0f, 10.0f};
inline constexpr std::array<float, 3> kLinkpredDefaultDeviates{0.0f, -1.28155f, 1.28155f};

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
  // The point-to-point program's default list of time or of confidence levels: the
  // deviates kLinkpredDefaultDeviates, named by the percentages kLinkpredDefaultPercent.
  VTPROP_API static Levels linkpred_defaults();
  std::vector<float> percent_values;  // as given; for deviates, 100 * QERF(z)
  std::vector<float> deviate_values;  // what the model is given
  bool given_as_percent = false;      // percent_values are the caller's, deviate_values derived
};

// ---------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------

// How far a result can be trusted; the levels are ordered and a result carries the
// highest one raised (see the list at the top of this header).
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
  // should be used with caution"; empty for `none`. The text lives as long as the
  // program.
  VTPROP_API std::string_view text() const;
};

// Why a point-to-point prediction raised its warning: one check of the model that failed,
// with the level it raises, a stable code and a text giving the value and the limit, e.g.
// combination_out_of_range, "rx_horizon_elevation" and "receiver horizon elevation 257.8
// mrad, above 200 mrad". The codes:
//   frequency                        nearly_out_of_range or out_of_range
//   tx_antenna_height, rx_antenna_height   nearly_out_of_range or out_of_range
//   time_level, location_level, confidence_level   a deviate in effect beyond 3.1
//   distance                         nearly_out_of_range (over 1000 km) or out_of_range
//   tx_horizon_distance, rx_horizon_distance   combination_out_of_range
//   tx_horizon_elevation, rx_horizon_elevation combination_out_of_range
//   distance_for_heights             combination_out_of_range
//   ground, earth_curvature, surface_refractivity, loss_not_finite   out_of_range
// A result's highest cause level is its warning level.
struct WarningCause {
  WarningLevel level = WarningLevel::none;
  std::string_view code;  // lives as long as the program
  // The values the text gives (the value checked, then its limit or the other values the
  // check took), in the text's order.
  std::array<float, 3> values{};
  // The text, made when asked for: a prediction keeps only the values.
  VTPROP_API std::string text() const;
  friend bool operator==(const WarningCause&, const WarningCause&) = default;
};

// The causes as one line: "CODE: TEXT" each, joined by "; "; empty for none.
VTPROP_API std::string warning_causes_text(std::span<const WarningCause> causes);

// Every code a cause may have, in the order of the list above (at most 32).
VTPROP_API std::span<const std::string_view> warning_cause_codes();
// The causes' codes as bits, bit k for warning_cause_codes()[k]: for counting and for
// arrays of many results.
VTPROP_API std::uint32_t warning_cause_bits(std::span<const WarningCause> causes);

// From the horizons of a point-to-point path: line of sight when the horizon distances
// add up to more than the path; a single horizon when they meet within half a profile
// interval; double horizon otherwise (also when the geometry is not finite).
enum class PathType : std::uint8_t { line_of_sight, single_horizon, double_horizon };
VTPROP_API std::string_view path_type_name(PathType type);  // "line of sight", ...

// The propagation mode of a trans-horizon path: troposcatter beyond both the sum of the
// smooth-earth horizon distances and the distance where scatter takes over, else
// diffraction; line_of_sight for a line-of-sight path.
enum class DominantMode : std::uint8_t { line_of_sight, diffraction, troposcatter };
VTPROP_API std::string_view dominant_mode_name(DominantMode mode);

// A table of basic transmission loss by time (rows), location and confidence levels;
// `at(t, l, c)` with indices into the levels the prediction was given (not checked:
// each index must be below its count).
struct LossTable {
  std::size_t time_count = 0, location_count = 0, confidence_count = 0;
  std::vector<float> loss_db;  // time-major, then location, then confidence
  float at(std::size_t t, std::size_t l, std::size_t c) const {
    return loss_db[(t * location_count + l) * confidence_count + c];
  }
};

// ---------------------------------------------------------------------------------------
// The link budget
// ---------------------------------------------------------------------------------------
//
// With antennas, a power and a receiver, a point-to-point prediction also answers "does
// the link close, and how often?":
//   EIRP (main beam)  = power for `eirp`; power + 2.15 dB for `erp`; for `tx`, the
//                       transmitter's output: power - tx line loss + the antenna's gain.
//                       An EIRP or ERP has the transmitter's line loss inside it.
//   toward the receiver, EIRP - A_tx, A_tx the transmitting pattern's attenuation there;
//   received power    = EIRP - A_tx - Lb + rx gain toward the transmitter - rx line loss;
//   field strength    = (EIRP - A_tx) in dBW - Lb + 20 log10 f(MHz) + 107.2, dBuV/m;
//   margin            = received power - sensitivity.
// Directions: the azimuth at each end is the geodesic's toward the other end (given by the
// caller), the elevation atan(dh / d - d / (2 a_e)) with d the prediction's path length,
// dh the other antenna's height above sea level minus this one's and a_e the prediction's
// effective earth radius (see vtprop/antenna.hpp for the pattern's own angles).
// Availability covers the model's time variability only (no rain, no multipath).

// What a given power is: radiated relative to an isotropic antenna, relative to a
// half-wave dipole (EIRP - 2.15 dB), or the transmitter's output into its line.
enum class PowerReference : std::uint8_t { eirp = 0, erp = 1, tx = 2 };
VTPROP_API std::string_view power_reference_name(PowerReference reference);  // "eirp", ...
// "eirp", "erp" or "tx" (any case); nullopt for anything else.
VTPROP_API std::optional<PowerReference> parse_power_reference(std::string_view text);

// A power with its unit, "10 W", "1.5kW", "40 dBW", "70 dBm" (unit in any case, blanks
// around it allowed), in dBW. Throws Error (invalid_argument, argument "power") for
// another unit, a text that is not a number, a power in W or kW of 0 or less.
VTPROP_API double power_dbw(std::string_view text);

// One end of the link: its antenna and how it is pointed.
struct AntennaEnd {
  antenna::Pattern pattern;    // omnidirectional, 0 dBi, unless given
  antenna::Pointing pointing;  // boresight azimuth (clockwise from true north) and tilt
  // The geodesic's forward azimuth at this end toward the other, degrees clockwise from
  // true north. For a profile without coordinates leave it 0: the pointing's azimuth is
  // then relative to the direction of the other end (0 points at it).
  double azimuth_to_other_deg = 0.0;
};

struct LinkBudget {
  AntennaEnd tx, rx;
  std::optional<double> power_dbw;  // finite; with `power_reference`
  PowerReference power_reference = PowerReference::eirp;
  float tx_line_loss_db = 0.0f;     // finite; counts only for a `tx` power
  float rx_line_loss_db = 0.0f;     // finite
  std::optional<float> rx_sensitivity_dbm;  // finite; needs a power
  // With a sensitivity: also the time availability (refused in single-message mode,
  // where time has no effect).
  bool availability = true;
  bool fresnel = false;             // the first Fresnel zone's clearance
};

// The EIRP in the main beam, dBW, of a budget with a power (Error naming "power" without).
VTPROP_API double main_beam_eirp_dbw(const LinkBudget& budget);

// Where the margin is zero falls outside 0.01 to 99.99 % of the time.
enum class AvailabilityLimit : std::uint8_t { within = 0, below = 1, above = 2 };
VTPROP_API std::string_view availability_limit_name(AvailabilityLimit limit);  // "", "below", "above"

// The first Fresnel zone against the terrain: at each interior profile point x (m from
// the transmitter) the clearance c = h_tx + (h_rx - h_tx) x / d - z(x) - x (d - x) / (2 a_e)
// (heights above sea level; negative when the direct ray is blocked) over the zone's
// radius sqrt(lambda x (d - x) / d), lambda = 299.792458 / f(MHz) m. The smallest ratio
// and where it is (the point nearest the transmitter among equal ones); NaN for a
// profile without interior points.
// (fresnel_clearance below computes it for a profile.)
struct FresnelClearance {
  float ratio = 0.0f;
  float worst_km = 0.0f;
};

struct BudgetResult {
  // The pattern read toward the other end, and that direction.
  float tx_gain_toward_rx_dbi = 0.0f, rx_gain_toward_tx_dbi = 0.0f;
  float tx_azimuth_to_rx_deg = 0.0f, tx_elevation_to_rx_deg = 0.0f;
  float rx_azimuth_to_tx_deg = 0.0f, rx_elevation_to_tx_deg = 0.0f;
  // With a power: the EIRP toward the receiver (dBW) and, laid out as the loss table,
  // received power (dBm) and field strength at the receiver (dBuV/m); empty without.
  float eirp_toward_rx_dbw = 0.0f;
  std::vector<float> rx_power_dbm;
  std::vector<float> field_dbuv_m;
  // With a sensitivity: the margin (dB, as the loss table) and, location-major then
  // confidence, the percentage of time the margin is at least zero, to 0.01 dB of the
  // budget (NaN where the limit is not `within`, or the losses are not finite).
  std::vector<float> margin_db;
  std::vector<float> availability_percent;
  std::vector<AvailabilityLimit> availability_limit;
  std::optional<FresnelClearance> fresnel;
};

// Everything a point-to-point report prints. Pair fields: element 0 is the transmitter
// (the profile's first point).
struct LinkResult {
  LossTable loss;                        // basic transmission loss, dB
  float free_space_loss_db = 0.0f;       // dB, at the path distance
  float reference_attenuation_db = 0.0f; // dB, median attenuation relative to free space
  float distance_km = 0.0f;              // intervals times spacing
  float antenna_height_m[2] = {};        // structural, above ground, as given
  float effective_height_m[2] = {};      // m, above the terrain's fitted line
  float horizon_distance_km[2] = {};     // from each terminal
  float horizon_elevation_mrad[2] = {};  // horizon ray elevation, positive upwards
  float terrain_irregularity_m = 0.0f;   // delta h: interdecile range of the terrain, m
  float surface_refractivity_n_units = 0.0f;  // Ns in effect
  float earth_radius_factor = 0.0f;      // K: effective earth radius over the actual one
  Climate climate = Climate::continental_temperate;  // the climate in effect
  PathType path_type = PathType::line_of_sight;
  DominantMode dominant_mode = DominantMode::line_of_sight;
  Warning warning;                       // the highest level the prediction raised
  std::vector<WarningCause> warning_causes;  // every check that raised it, in the model's order
  float effective_earth_radius_km = 0.0f;  // 1 / the effective earth curvature
  std::optional<BudgetResult> budget;    // with a LinkBudget
};

// ---------------------------------------------------------------------------------------
// Point to point
// ---------------------------------------------------------------------------------------

// A terrain profile: evenly spaced ground elevations from the transmitter to the receiver.
// The first point is under the transmitter, the last under the receiver; the path length
// is (points - 1) * spacing.
struct Profile {
  std::vector<float> elevation_m;  // m above sea level; at least 2 points, all finite
  float spacing_m = 0.0f;          // m between points, > 0 and finite
};

// Antenna heights above the ground under them, m, finite and >= 0. Nearly out of range
// under 1 m or over 1000 m; out of range under 0.5 m or over 3000 m (0 m gives a loss
// that is not finite, with the out-of-range warning).
struct Terminals {
  float tx_height_agl_m = 3.0f;
  float rx_height_agl_m = 3.0f;
};

// The first Fresnel zone's clearance over a profile (see FresnelClearance), with the
// effective earth radius of a prediction (LinkResult::effective_earth_radius_km).
VTPROP_API FresnelClearance fresnel_clearance(const Profile& profile, const Terminals& terminals,
                                              float frequency_mhz, double effective_earth_radius_m);
// The first Fresnel zone's radius, m, at x_m of a path of distance_m.
VTPROP_API double fresnel_radius_m(float frequency_mhz, double x_m, double distance_m);

// A path: a profile and its terminals. It owns the profile analysis (horizons, terrain
// irregularity, effective heights, the mean elevation for the surface refractivity), so
// several predictions on one path, at other frequencies or levels, reuse it: it keeps the
// analyses of the last few effective earth curvatures and variants asked of it. Threads
// may share a path; they take turns only to look up or keep an analysis. A copy starts
// with none kept.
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

  // The profile and terminals as given (copied: the caller's data may change).
  const Profile& profile() const;
  const Terminals& terminals() const;
  // (points - 1) * spacing / 1000.
  float distance_km() const;
  // Mean elevation of the central path (a tenth of the intervals left out at each end,
  // rounded down), m: the elevation a sea-level refractivity is reduced to.
  float mean_elevation_m() const;

  // The loss at every combination of the levels, with the geometry of the path. Throws
  // Error (invalid_argument) for a frequency, permittivity or refractivity that is not
  // positive and finite, a conductivity that is negative or not finite, an enumerator
  // outside its list, an empty level list, a percentage not strictly between 0 and 100
  // or a deviate that is not finite. Each call works on its own engine instance: nothing
  // from an earlier call (another climate, another variant) is carried over. Raises the
  // warnings listed at the top of this header; a loss that is not finite always comes
  // with out_of_range. Safe to call from several threads on the same path.
  LinkResult predict(const SystemParameters& system, Variability variability,
                     const Levels& time, const Levels& location,
                     const Levels& confidence) const;
  // The same with the link budget (`result.budget`). Throws Error as above, and for a
  // budget value that is not finite, a sensitivity without a power, or availability in
  // single-message mode.
  LinkResult predict(const SystemParameters& system, Variability variability,
                     const Levels& time, const Levels& location, const Levels& confidence,
                     const LinkBudget& budget) const;

  struct Impl;

 private:
  Impl* impl_;
};

// One call for a single prediction: the same checks and results as Path(profile,
// terminals).predict(...), without keeping the path.
VTPROP_API LinkResult predict_link(const Profile& profile, const Terminals& terminals,
                        const SystemParameters& system, Variability variability,
                        const Levels& time, const Levels& location, const Levels& confidence);
VTPROP_API LinkResult predict_link(const Profile& profile, const Terminals& terminals,
                        const SystemParameters& system, Variability variability,
                        const Levels& time, const Levels& location, const Levels& confidence,
                        const LinkBudget& budget);

// Point-to-point predictions one after another on one thread, as a map's or a network's
// loop makes them: each is predict_link's for the profile given (the same checks, errors
// and results, to the bit), but the predictor keeps the room of the engine's copy of the
// profile and of the result's tables from one prediction to the next, so that once the
// longest profile and the longest level lists have been seen a prediction allocates
// nothing (one with a budget's Fresnel clearance still copies its profile). The result
// lives in the predictor and is overwritten by its next prediction; a prediction refused
// with an Error leaves the last result and its bits as they were. One thread at a time:
// give each thread its own predictor.
class VTPROP_API LinkPredictor {
 public:
  const LinkResult& predict(std::span<const float> elevation_m, float spacing_m,
                            const Terminals& terminals, const SystemParameters& system,
                            Variability variability, const Levels& time, const Levels& location,
                            const Levels& confidence);
  const LinkResult& predict(std::span<const float> elevation_m, float spacing_m,
                            const Terminals& terminals, const SystemParameters& system,
                            Variability variability, const Levels& time, const Levels& location,
                            const Levels& confidence, const LinkBudget& budget);

  // warning_cause_bits(result.warning_causes) of the last result, kept as it was made.
  std::uint32_t warning_cause_bits() const { return cause_bits_; }

 private:
  std::vector<float> engine_profile_;  // intervals, spacing, elevations
  LinkResult result_;
  std::uint32_t cause_bits_ = 0;
};

// ---------------------------------------------------------------------------------------
// Area mode
// ---------------------------------------------------------------------------------------

// How carefully an antenna site was chosen (terrain judged statistically).
enum class Siting : std::uint8_t { random = 0, careful = 1, very_careful = 2 };

// An area prediction: terrain judged by its irregularity alone. The defaults are those of
// the area program: masts of 3 m sited at random over 90 m of terrain irregularity,
// broadcast service.
struct AreaParameters {
  // The refractivity is always used as given (there is no profile to reduce it with).
  SystemParameters system;
  float tx_height_agl_m = 3.0f;  // m, finite, >= 0; the same warnings as Terminals
  float rx_height_agl_m = 3.0f;
  Siting tx_siting = Siting::random;
  Siting rx_siting = Siting::random;
  // Delta h, m, finite, >= 0 (typical: 0 water or flat plains, 30 plains, 90 hills and
  // average terrain, 200 mountains, 500 rugged mountains).
  float terrain_irregularity_m = 90.0f;
  Variability variability{StatisticsMode::broadcast, false, false};
};

// The result at one distance: loss by confidence for the sweep's time and location.
struct AreaPoint {
  float distance_km = 0.0f;
  float free_space_loss_db = 0.0f;
  float reference_attenuation_db = 0.0f;  // dB relative to free space, the median
  std::vector<float> loss_db;  // dB, basic transmission loss by confidence level
  Warning warning;             // the highest level raised up to and including this distance
};

// An area prediction set up once and evaluated at many distances, in the order given.
// The results at a distance do not depend on the distances evaluated before it, only the
// warning does (it is the sweep's highest so far, as the area program prints it). A
// moved-from sweep may only be destroyed or assigned to. One thread at a time.
class VTPROP_API AreaSweep {
 public:
  // Throws Error as Path::predict does, for a height or delta h that is negative or not
  // finite, an unknown siting, and for a time or location list without exactly one level.
  AreaSweep(const AreaParameters& parameters, float time_percent, float location_percent,
            const Levels& confidence);
  AreaSweep(const AreaParameters& parameters, const Levels& time, const Levels& location,
            const Levels& confidence);  // exactly one time and one location level
  ~AreaSweep();
  AreaSweep(AreaSweep&&) noexcept;
  AreaSweep& operator=(AreaSweep&&) noexcept;

  // Geometry of the set-up: effective heights (m; terminal 0 or 1, else Error), the
  // surface refractivity in effect and the earth radius factor.
  float effective_height_m(int terminal) const;
  float surface_refractivity_n_units() const;
  float earth_radius_factor() const;
  std::size_t confidence_count() const;

  // The losses at one distance, km, > 0 and finite (else Error, and nothing changes).
  AreaPoint at(float distance_km);
  // Fills loss_db (distance-major, confidence_count() values a distance) and
  // free_space_loss_db (one a distance); returns the sweep's highest warning.
  // Throws Error when a distance is not finite or not positive, or a span is too short;
  // every argument is checked before the first distance is evaluated, so an error
  // changes neither the outputs nor the sweep.
  Warning evaluate(std::span<const float> distance_km, std::span<float> free_space_loss_db,
                   std::span<float> loss_db);

  // The highest warning of every evaluation so far (what the area program prints).
  Warning highest_warning() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace vtprop
