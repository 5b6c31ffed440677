// The public interface over the engine: argument checks, one fresh engine instance per
// prediction, and results in the interface's units.
#include "vtprop/vtprop.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "vt/model.hpp"
#include "vtprop/internal/budget.hpp"
#include "vtprop/internal/profile_memo.hpp"
#include "vtprop/internal/run.hpp"

namespace vtprop {

namespace {

// Nine significant digits are enough to tell any two floats apart, so a value just past a limit
// does not print as the limit itself.
std::string describe_value(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The message is built first because `argument` is moved into the Error afterwards and can no
// longer be read.
[[noreturn]] void fail(Status status, std::string argument, const std::string& reason) {
  const std::string message = argument + ": " + reason;
  throw Error(status, std::move(argument), message);
}

// Completes a sentence from its parts: a spacing of -30 reads "spacing_m: -30 is not a positive
// finite number". The requirement must therefore fit after "is not".
[[noreturn]] void fail_value(std::string argument, float value, const char* requirement) {
  fail(Status::invalid_argument, argument,
       describe_value(value) + " is not " + requirement);
}

// Refuses zero as well as negative values, infinities and NaN; quantities that may be zero go
// through require_non_negative instead.
void require_positive(const char* argument, float value) {
  if (!(std::isfinite(value) && value > 0.0f)) fail_value(argument, value, "a positive finite number");
}

void require_non_negative(const char* argument, float value) {
  if (!(std::isfinite(value) && value >= 0.0f)) {
    fail_value(argument, value, "a finite number of at least 0");
  }
}

// Names one element of a list argument in an error, such as "elevation_m[17]".
std::string indexed(const char* name, std::size_t i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

// Checks one list of levels; `list` is "time", "location" or "confidence".
std::span<const float> checked_levels(const Levels& levels, const char* list) {
  // The argument's name is made only for a failure: every prediction checks its levels.
  const auto named = [list](const char* suffix) { return std::string(list) + suffix; };
  // An empty list is refused because the number of losses is the product of the list sizes, and
  // AreaSweep::evaluate divides by the number of confidence levels.
  if (levels.deviate_values.empty()) {
    fail(Status::invalid_argument, list, "the list of levels is empty");
  }
  // Percentages are range-checked when the caller gave them. For a list made from deviates they
  // are derived values, and the deviates below are what counts.
  if (levels.given_as_percent) {
    if (levels.percent_values.size() != levels.deviate_values.size()) {
      fail(Status::invalid_argument, named("_percent"),
           "the percentages and their deviates differ in number");
    }
    for (std::size_t i = 0; i < levels.percent_values.size(); ++i) {
      const float p = levels.percent_values[i];
      // The ends are excluded because the normal deviate of 0 or 100 percent is infinite. A NaN
      // fails both comparisons and is refused too.
      if (!(p > 0.0f && p < 100.0f)) {
        fail_value(indexed(named("_percent").c_str(), i), p,
                   "a percentage strictly between 0 and 100");
      }
    }
  }
  // Runs after the percentages so that a bad percentage is reported under the name and value the
  // caller used, not as the deviate computed from it.
  for (std::size_t i = 0; i < levels.deviate_values.size(); ++i) {
    const float z = levels.deviate_values[i];
    if (!std::isfinite(z)) fail_value(indexed(named("_deviate").c_str(), i), z, "finite");
  }
  // The span views the vector inside `levels`, so the Levels object must outlive it.
  return levels.deviate_values;
}

// The enumerations are checked like the numbers, because an enum object can hold a value that none
// of its names has, for example after a cast from an integer. Later code relies on this:
// engine_variant and polarization_code map whatever is not their tested case to the other one.
void check_system(const SystemParameters& s) {
  require_positive("frequency_mhz", s.frequency_mhz);
  if (s.polarization != Polarization::horizontal && s.polarization != Polarization::vertical) {
    fail(Status::invalid_argument, "polarization", "unknown polarization code");
  }
  require_positive("relative_permittivity", s.relative_permittivity);
  require_non_negative("conductivity_s_per_m", s.conductivity_s_per_m);
  require_positive("refractivity_n_units", s.refractivity_n_units);
  const auto climate = static_cast<int>(s.climate);
  if (climate < 1 || climate > 7) fail(Status::invalid_argument, "climate", "unknown climate code");
  if (s.variant != Variant::standard && s.variant != Variant::linkpred) {
    fail(Status::invalid_argument, "variant", "unknown variant code");
  }
}

// Packs the statistics mode and two switches into one number: the units digit is the mode, 10
// marks location variability off and 20 marks situation variance off. Mode 2 with both switched
// off gives 32. The mode must stay within 0 to 3 so that it cannot run into the tens.
std::int32_t variability_code(const Variability& v) {
  const auto mode = static_cast<int>(v.mode);
  if (mode < 0 || mode > 3) fail(Status::invalid_argument, "mode", "unknown statistics mode code");
  return mode + (v.location_variability_off ? 10 : 0) + (v.situation_variance_off ? 20 : 0);
}

// Maps anything but linkpred to standard, so check_system has to run first to refuse unknown
// codes.
vt::Variant engine_variant(Variant variant) {
  return variant == Variant::linkpred ? vt::Variant::linkpred : vt::Variant::standard;
}

std::int32_t polarization_code(Polarization p) { return p == Polarization::horizontal ? 0 : 1; }

// Clamps the engine's number to 0 to 4 before the cast, so that a level of 7 reads as 4 and a
// negative one as 0.
Warning warning_of(const vt::Model& model) {
  const std::int32_t level = model.path.error_code;
  return Warning{static_cast<WarningLevel>(level < 0 ? 0 : (level > 4 ? 4 : level))};
}

// Every code a cause may have, in the order of warning_cause_codes().
constexpr std::string_view kCauseCodes[] = {
    "frequency",           "tx_antenna_height",    "rx_antenna_height",
    "time_level",          "location_level",       "confidence_level",
    "distance",            "tx_horizon_distance",  "rx_horizon_distance",
    "tx_horizon_elevation", "rx_horizon_elevation", "distance_for_heights",
    "ground",              "earth_curvature",      "surface_refractivity",
    "loss_not_finite"};
// The list has 16 codes now. Their order is part of the interface, because a code's index is its
// bit: "distance" is at index 6 and so has the value 64. Inserting a code in the middle would
// shift the bits of those after it.
static_assert(std::size(kCauseCodes) <= 32, "a cause's bit must fit in 32 bits");

// A code's place in kCauseCodes, the number of its bit, found as the library is compiled
// (a code not in the list does not compile).
consteval std::uint8_t cause(std::string_view code) {
  for (std::size_t k = 0; k < std::size(kCauseCodes); ++k) {
    if (kCauseCodes[k] == code) return static_cast<std::uint8_t>(k);
  }
  // Constant evaluation cannot pass a throw, and this is what turns a mistyped code into a compile
  // error.
  throw "not a warning cause code";
}

// The checks of a point-to-point prediction, made again on the values the engine checked
// (the model's state after the prediction, with the same single-precision comparisons),
// so that each raised level has its cause. The engine itself only keeps the highest level.
struct CauseContext {
  // A reference and spans, with no copies: the context is meant for a single call and must not
  // outlive the parameters, levels and losses it points to.
  const SystemParameters& system;
  bool refractivity_reduced;          // given at sea level and reduced with the elevation
  StatisticsMode mode;
  std::span<const float> time, location, confidence;  // deviates
  std::span<const float> loss_db;
};

// Puts the causes of the model's warning in `causes` (emptied first: its room is reused)
// and returns their bits, as warning_cause_bits gives them.
std::uint32_t warning_causes(const vt::Model& model, const CauseContext& c,
                             std::vector<WarningCause>& causes) {
  const vt::PropagationPath& path = model.path;
  const vt::RegionCoefficients& region = model.region;
  causes.clear();
  std::uint32_t bits = 0;
  // Only the values go in here: the text is made when it is asked for, since a prediction
  // outside the range has a few causes on every call and most callers count them.
  const auto add = [&](WarningLevel level, std::uint8_t k, float a, float b = 0.0f,
                       float c3 = 0.0f) {
    // The three values have no names, so their order is an agreement with WarningCause::text,
    // which reads them by position. For most codes they are the value and then the limit it
    // passed; the others are noted where they are added. The code's text is a literal, so it stays
    // valid after this call.
    causes.push_back({level, kCauseCodes[k], {a, b, c3}});
    bits |= std::uint32_t{1} << k;
  };

  const float wave_number = path.wave_number;
  const float mhz = c.system.frequency_mhz;
  // The comparison is made in wave number, as in the engine, while the cause carries the frequency
  // and a round limit in MHz for the reader. The wider limits are tested first, so one frequency
  // gives at most one cause: a wave number of 300 passes 210 but not 420 and is reported as nearly
  // out of range, with 10000 MHz as the limit.
  if (wave_number > 420.0f || wave_number < 0.419f) {
    add(WarningLevel::out_of_range, cause("frequency"), mhz,
        wave_number > 420.0f ? 20000.0f : 20.0f);
  } else if (wave_number > 210.0f || wave_number < 0.838f) {
    add(WarningLevel::nearly_out_of_range, cause("frequency"), mhz,
        wave_number > 210.0f ? 10000.0f : 40.0f);
  }
  // Tables over the terminal, 0 for the transmitter and 1 for the receiver, in the same order as
  // the arrays of the path.
  static constexpr std::uint8_t kHeight[2] = {cause("tx_antenna_height"),
                                              cause("rx_antenna_height")};
  for (int j = 0; j < 2; ++j) {
    const float h = path.antenna_height[j];
    // Again the outer limits come first. A height of 1500 m is nearly out of range against 1000 m,
    // and one of 0.7 m is nearly out of range against 1 m.
    if (h > 3000.0f || h < 0.5f) {
      add(WarningLevel::out_of_range, kHeight[j], h, h > 3000.0f ? 3000.0f : 0.5f);
    } else if (h > 1000.0f || h < 1.0f) {
      add(WarningLevel::nearly_out_of_range, kHeight[j], h, h > 1000.0f ? 1000.0f : 1.0f);
    }
  }
  static constexpr std::uint8_t kHorizonDistance[2] = {cause("tx_horizon_distance"),
                                                       cause("rx_horizon_distance")};
  static constexpr std::uint8_t kHorizonElevation[2] = {cause("tx_horizon_elevation"),
                                                        cause("rx_horizon_elevation")};
  for (int j = 0; j < 2; ++j) {
    // The horizon distance is judged against that of a smooth earth, not against fixed limits:
    // with a smooth distance of 10 km, anything from 1 to 30 km passes. The third value holds the
    // factor that was exceeded, 3 or 0.1, so that the text can name it.
    const float smooth = region.smooth_horizon_distance[j];
    const float distance = path.horizon_distance[j];
    if (distance > 3.0f * smooth || distance < 0.1f * smooth) {
      add(WarningLevel::combination_out_of_range, kHorizonDistance[j], distance / 1000.0f,
          smooth / 1000.0f, distance > 3.0f * smooth ? 3.0f : 0.1f);
    }
    // Tested apart from the distance, so one terminal can raise both causes. The angle is in
    // radians, and 0.2 is the 200 mrad of the text.
    const float elevation = path.horizon_elevation[j];
    if (std::fabs(elevation) > 0.2f) {
      add(WarningLevel::combination_out_of_range, kHorizonElevation[j], elevation * 1000.0f);
    }
  }
  // Written as a negated comparison so that a NaN impedance also counts as a cause. The values are
  // the inputs behind the impedance, not the impedance itself.
  if (!(path.ground_impedance.re > std::fabs(path.ground_impedance.im))) {
    add(WarningLevel::out_of_range, cause("ground"), c.system.relative_permittivity,
        c.system.conductivity_s_per_m, mhz);
  }
  // The curvature is in 1/m and is passed on in units of 1e-9 per m, so 157e-9 is stored as 157.
  const float curvature = path.effective_curvature;
  if (curvature > 250e-9f || curvature < 75e-9f) {
    add(WarningLevel::out_of_range, cause("earth_curvature"), curvature * 1e9f);
  }
  // The second value is a flag here, not a limit: 1 tells the text to say that the figure is the
  // one after the elevation reduction.
  const float ns = path.surface_refractivity;
  if (ns > 400.0f || ns < 250.0f) {
    add(WarningLevel::out_of_range, cause("surface_refractivity"), ns,
        c.refractivity_reduced ? 1.0f : 0.0f);
  }

  // The deviates in effect: single-message service gives the confidence deviate in place
  // of the time and location ones, accidental in place of the location one, and mobile
  // the time deviate in place of the location one.
  const auto check_levels = [&](std::uint8_t code, std::span<const float> deviates) {
    // Stops at the first deviate beyond 3.1 on either side, so a list gives at most one cause
    // however many of its levels are extreme.
    for (const float z : deviates) {
      if (std::fabs(z) > 3.1f) {
        add(WarningLevel::nearly_out_of_range, code, z);
        return;
      }
    }
  };
  // As a result accidental and mobile service check the time and confidence lists, single-message
  // the confidence list alone, and broadcast all three.
  if (c.mode != StatisticsMode::single_message) check_levels(cause("time_level"), c.time);
  if (c.mode == StatisticsMode::broadcast) check_levels(cause("location_level"), c.location);
  check_levels(cause("confidence_level"), c.confidence);

  // The distance checks of the prediction at the path's length.
  const float d = path.distance;
  // Distances are compared in metres and reported in kilometres: 1,500,000 m is nearly out of
  // range, given as 1500 km against 1000 km.
  if (d < 1000.0f || d > 2000000.0f) {
    add(WarningLevel::out_of_range, cause("distance"), d / 1000.0f, d < 1000.0f ? 1.0f : 2000.0f);
  } else if (d > 1000000.0f) {
    add(WarningLevel::nearly_out_of_range, cause("distance"), d / 1000.0f, 1000.0f);
  }
  // Not an else branch, because a short path can have both faults: 800 m with a minimum of 900 m
  // raises "distance" as well as "distance_for_heights".
  if (d < model.reference.minimum_distance) {
    add(WarningLevel::combination_out_of_range, cause("distance_for_heights"), d / 1000.0f,
        model.reference.minimum_distance / 1000.0f);
  }
  // One cause is enough for the whole set of losses, so the search ends at the first that is
  // infinite or NaN.
  for (const float loss : c.loss_db) {
    if (!std::isfinite(loss)) {
      add(WarningLevel::out_of_range, cause("loss_not_finite"), 0.0f);
      break;
    }
  }
  return bits;
}

// Engine profiles carry their interval count as a float: it stays exact up to 2^24.
constexpr std::size_t kMaxIntervals = std::size_t{1} << 24;

}  // namespace

std::string_view version() { return VTPROP_VERSION_STRING; }

// The views returned by this and the other naming functions refer to string literals and stay
// valid for the whole run. The switch has no default, so a compiler that checks enumerations can
// report a new enumerator left without a text; a value outside the enumeration falls through to
// the last return.
std::string_view status_text(Status status) {
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::invalid_argument:
      return "invalid argument";
    case Status::too_few_points:
      return "too few profile points";
    case Status::out_of_memory:
      return "out of memory";
    case Status::internal_error:
      return "internal error";
  }
  return "unknown status";
}

// The base is std::invalid_argument for all statuses, including out_of_memory and internal_error,
// so code that catches that type must look at the status to tell them apart.
Error::Error(Status status, std::string argument, const std::string& message)
    : std::invalid_argument(message), status_(status), argument_(std::move(argument)) {}

// An unknown climate gives a placeholder name here and no error, unlike in check_system, so this
// can be used on unchecked values.
std::string_view climate_name(Climate climate) {
  switch (climate) {
    case Climate::equatorial:
      return "equatorial";
    case Climate::continental_subtropical:
      return "continental subtropical";
    case Climate::maritime_subtropical:
      return "maritime subtropical";
    case Climate::desert:
      return "desert";
    case Climate::continental_temperate:
      return "continental temperate";
    case Climate::maritime_temperate_over_land:
      return "maritime temperate over land";
    case Climate::maritime_temperate_over_sea:
      return "maritime temperate over sea";
  }
  return "unknown climate";
}

std::string_view statistics_mode_name(StatisticsMode mode) {
  switch (mode) {
    case StatisticsMode::single_message:
      return "single-message";
    case StatisticsMode::accidental:
      return "accidental";
    case StatisticsMode::mobile:
      return "mobile";
    case StatisticsMode::broadcast:
      return "broadcast";
  }
  return "unknown mode";
}

std::string_view path_type_name(PathType type) {
  switch (type) {
    case PathType::line_of_sight:
      return "line of sight";
    case PathType::single_horizon:
      return "single horizon";
    case PathType::double_horizon:
      return "double horizon";
  }
  return "unknown path type";
}

std::string_view dominant_mode_name(DominantMode mode) {
  switch (mode) {
    case DominantMode::line_of_sight:
      return "line of sight";
    case DominantMode::diffraction:
      return "diffraction";
    case DominantMode::troposcatter:
      return "troposcatter";
  }
  return "unknown mode";
}

// No warning gives an empty text, so a caller can print the result without testing the level
// first.
std::string_view Warning::text() const {
  switch (level) {
    case WarningLevel::none:
      return "";
    case WarningLevel::nearly_out_of_range:
      return "some parameters are nearly out of range; results should be used with caution";
    case WarningLevel::defaults_substituted:
      return "default parameters have been substituted for impossible ones";
    case WarningLevel::combination_out_of_range:
      return "a combination of parameters is out of range; results are probably invalid";
    case WarningLevel::out_of_range:
      return "some parameters are out of range; results are probably invalid";
  }
  return "unknown warning level";
}

// Both forms are kept: the deviates are what the engine works with, the percentages what the
// caller gave. The range is not checked here, so 0 or 100 is refused when the levels are used in a
// prediction, by checked_levels.
Levels Levels::percent(std::vector<float> values_percent) {
  Levels levels;
  levels.deviate_values.reserve(values_percent.size());
  // The conversion takes a fraction, so 50 percent goes in as 0.5. It has to precede the move
  // below, which empties the parameter.
  for (const float p : values_percent) levels.deviate_values.push_back(vt::QERFI(p / 100.0f));
  levels.percent_values = std::move(values_percent);
  levels.given_as_percent = true;
  return levels;
}

// The reverse of percent(): the percentages are derived so that they can be shown.
// given_as_percent is not set, so a derived percentage that rounds to 0 or 100 does not get the
// list refused.
Levels Levels::deviates(std::vector<float> standard_normal_deviates) {
  Levels levels;
  levels.percent_values.reserve(standard_normal_deviates.size());
  for (const float z : standard_normal_deviates) {
    levels.percent_values.push_back(100.0f * vt::QERF(z));
  }
  levels.deviate_values = std::move(standard_normal_deviates);
  return levels;
}

// Both lists are copied from constants and neither is computed from the other, so the two tables
// must keep the same length and order.
Levels Levels::linkpred_defaults() {
  Levels levels;
  levels.percent_values.assign(kLinkpredDefaultPercent.begin(), kLinkpredDefaultPercent.end());
  levels.deviate_values.assign(kLinkpredDefaultDeviates.begin(), kLinkpredDefaultDeviates.end());
  return levels;
}

// ---------------------------------------------------------------------------------------
// Path

struct Path::Impl {
  // The elevations are held twice: here as the caller sees them, and in engine_profile in the
  // engine's layout. Both are filled by make_path and must stay in step, since distance_km() and
  // the predictions read the second.
  Profile profile;
  Terminals terminals;
  // Three points 30 m apart are stored as 2, 30 and then the three elevations, five floats in all.
  std::vector<float> engine_profile;  // intervals, spacing, elevations
  float mean_elevation_m = 0.0f;
  // The path's analyses by effective curvature and variant, for the predictions that
  // follow; the threads that share the path share it.
  mutable internal::ProfileMemo memo;

  // Needed because declaring a copy constructor removes the implicit default one. That copy
  // constructor lists its members by hand, so a field added to this struct must be added there
  // too.
  Impl() = default;
  // A copy starts with no analyses of its own.
  Impl(const Impl& other)
      : profile(other.profile),
        terminals(other.terminals),
        engine_profile(other.engine_profile),
        mean_elevation_m(other.mean_elevation_m) {}
};

namespace {

// Checks a profile and its terminals, then lays the profile out in `out` as the engine
// takes it: intervals, spacing, elevations. `out` keeps the room an earlier profile gave it.
void lay_out_profile(std::vector<float>& out, std::span<const float> elevation_m,
                     float spacing_m, const Terminals& terminals) {
  // This check comes first because the next one subtracts 1 from an unsigned size, which would
  // wrap round for an empty profile.
  if (elevation_m.size() < 2) {
    fail(Status::too_few_points, "elevation_m",
         std::to_string(elevation_m.size()) + " points given, a profile needs at least 2");
  }
  // Above 2^24 a float can no longer hold every whole number, and the count at the front of the
  // layout would be rounded.
  if (elevation_m.size() - 1 > kMaxIntervals) {
    fail(Status::invalid_argument, "elevation_m", "more than 16777216 intervals");
  }
  require_positive("spacing_m", spacing_m);
  // A branch-free pass notes any elevation that is not finite (all exponent bits set: an
  // infinity or a NaN), which the compiler can vectorise; the offending index is looked
  // up only then.
  std::uint32_t not_finite = 0;
  for (const float z : elevation_m) {
    not_finite |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(z) & 0x7f800000u) ==
                                             0x7f800000u);
  }
  if (not_finite != 0) {
    // The flag guarantees a hit, so `bad` is never the end iterator when it is read for the
    // message.
    const auto bad = std::find_if(elevation_m.begin(), elevation_m.end(),
                                  [](float z) { return !std::isfinite(z); });
    const auto i = static_cast<std::size_t>(bad - elevation_m.begin());
    fail_value(indexed("elevation_m", i), *bad, "finite");
  }
  require_non_negative("tx_height_agl_m", terminals.tx_height_agl_m);
  require_non_negative("rx_height_agl_m", terminals.rx_height_agl_m);

  // From here on nothing is refused: a rejected profile leaves the old contents of `out` in place.
  // The elevations must not be a view of `out` itself, which is emptied before they are copied.
  out.clear();
  out.reserve(elevation_m.size() + 2);
  // The engine counts intervals, not points, hence one less than the number of elevations.
  out.push_back(static_cast<float>(elevation_m.size() - 1));
  out.push_back(spacing_m);
  out.insert(out.end(), elevation_m.begin(), elevation_m.end());
}

// Skips the two leading entries. The layout has two entries more than there are points, so the
// interval count is the size less 3: five floats hold three points and 2 intervals.
float mean_elevation_of(std::span<const float> engine_profile) {
  return internal::mean_elevation(engine_profile.data() + 2,
                                  static_cast<std::int32_t>(engine_profile.size() - 3));
}

// Returns an owning raw pointer that the Path constructor stores and the destructor deletes. If a
// check or an allocation throws in the block below, no Path exists yet to free the Impl, so it is
// deleted here before the exception goes on.
Path::Impl* make_path(std::span<const float> elevation_m, float spacing_m, Terminals terminals) {
  auto* impl = new Path::Impl;
  try {
    lay_out_profile(impl->engine_profile, elevation_m, spacing_m, terminals);
    impl->profile.elevation_m.assign(elevation_m.begin(), elevation_m.end());
  } catch (...) {
    delete impl;
    throw;
  }
  impl->profile.spacing_m = spacing_m;
  impl->terminals = terminals;
  impl->mean_elevation_m = mean_elevation_of(impl->engine_profile);
  return impl;
}

std::uint32_t predict_into(LinkResult& result, std::span<const float> engine_profile,
                           float mean_elevation_m, const Terminals& terminals,
                           const SystemParameters& system, Variability variability,
                           const Levels& time, const Levels& location, const Levels& confidence,
                           internal::ProfileMemo* memo, const LinkBudget* budget);

}  // namespace

Path::Path(Profile profile, Terminals terminals)
    : impl_(make_path(profile.elevation_m, profile.spacing_m, terminals)) {}

Path::Path(std::span<const float> elevation_m, float spacing_m, Terminals terminals)
    : impl_(make_path(elevation_m, spacing_m, terminals)) {}

// After a move impl_ is null, and deleting a null pointer does nothing.
Path::~Path() { delete impl_; }
// Taking the pointer leaves the other path without an Impl. Its accessors and predict dereference
// that pointer, so a moved-from path may only be destroyed or assigned to.
Path::Path(Path&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
Path& Path::operator=(Path&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}
// A deep copy of the profile, with an empty memo of its own, so the two paths share no state. The
// other path must not have been moved from.
Path::Path(const Path& other) : impl_(new Impl(*other.impl_)) {}
Path& Path::operator=(const Path& other) {
  if (this != &other) {
    // The copy is made before the old Impl is deleted, so that if memory runs out the path keeps
    // its former contents.
    auto* copy = new Impl(*other.impl_);
    delete impl_;
    impl_ = copy;
  }
  return *this;
}

const Profile& Path::profile() const { return impl_->profile; }
const Terminals& Path::terminals() const { return impl_->terminals; }
// Intervals times spacing: 100 intervals of 30 m give 3 km.
float Path::distance_km() const {
  return impl_->engine_profile[0] * impl_->engine_profile[1] / 1000.0f;
}
float Path::mean_elevation_m() const { return impl_->mean_elevation_m; }

namespace {

// The prediction on a checked profile in engine layout, into `result`: every field is set
// anew, its vectors keeping their room from an earlier result. Returns the warning causes'
// bits. The arguments are all checked before anything is written, so a prediction refused
// with an Error leaves `result` as it was.
std::uint32_t predict_into(LinkResult& result, std::span<const float> engine_profile,
                           float mean_elevation_m, const Terminals& terminals,
                           const SystemParameters& system, Variability variability,
                           const Levels& time, const Levels& location, const Levels& confidence,
                           internal::ProfileMemo* memo, const LinkBudget* budget) {
  // The order of these checks decides which fault is reported when there are several: system,
  // mode, time, location, confidence, then the budget.
  check_system(system);
  const std::int32_t code = variability_code(variability);
  const std::span<const float> t = checked_levels(time, "time");
  const std::span<const float> l = checked_levels(location, "location");
  const std::span<const float> c = checked_levels(confidence, "confidence");
  if (budget != nullptr) internal::check_budget(*budget, variability);

  // One loss for each combination of levels: 2 times, 1 location and 3 confidences need 6.
  // Resizing does not clear the numbers of an earlier result, and the buffer is then handed to
  // run_link for the new ones.
  result.loss.time_count = t.size();
  result.loss.location_count = l.size();
  result.loss.confidence_count = c.size();
  result.loss.loss_db.resize(t.size() * l.size() * c.size());

  // A fresh instance: every set-up level is redone, nothing is carried over but the
  // path geometry of an earlier run with the same profile, heights and curvature.
  vt::Model model(engine_variant(system.variant));
  model.path.antenna_height[0] = terminals.tx_height_agl_m;
  model.path.antenna_height[1] = terminals.rx_height_agl_m;
  const auto climate = static_cast<std::int32_t>(system.climate);
  model.control.climate = climate;
  model.control.change_level = 5;

  // The fields are set by position, and several neighbours are plain floats, so two of them
  // swapped would still compile; keep the order of LinkRun. The elevation is given as 0 when the
  // refractivity already applies at the surface, which leaves nothing to reduce.
  const internal::LinkRun run{
      engine_profile.data(),
      system.frequency_mhz,
      system.refractivity_at_surface ? 0.0f : mean_elevation_m,
      system.refractivity_n_units,
      polarization_code(system.polarization),
      system.relative_permittivity,
      system.conductivity_s_per_m,
      climate,
      code,
      t,
      l,
      c,
  };
  // Must precede all the reads of model.path below, which pick up what the run left there. The
  // losses go into the buffer sized above, while the free-space loss is returned. `memo` is null
  // for a profile without a Path.
  result.free_space_loss_db = internal::run_link(model, run, result.loss.loss_db, memo);

  const vt::PropagationPath& path = model.path;
  result.reference_attenuation_db = path.reference_attenuation;
  result.distance_km = path.distance / 1000.0f;
  // The engine works in metres and radians, the result in kilometres and milliradians for
  // horizons. Heights stay in metres.
  for (int j = 0; j < 2; ++j) {
    result.antenna_height_m[j] = path.antenna_height[j];
    result.effective_height_m[j] = path.effective_height[j];
    result.horizon_distance_km[j] = path.horizon_distance[j] / 1000.0f;
    result.horizon_elevation_mrad[j] = path.horizon_elevation[j] * 1000.0f;
  }
  result.terrain_irregularity_m = path.terrain_irregularity;
  result.surface_refractivity_n_units = path.surface_refractivity;
  result.earth_radius_factor = internal::earth_radius_factor(model);
  // Read back from the model, not from the request, so that the result states the climate the
  // engine ended with.
  result.climate = static_cast<Climate>(model.control.climate);
  // The second entry of the layout is the spacing. A line-of-sight path settles its dominant mode
  // here; the other two leave it to the comparison after the switch.
  switch (internal::path_geometry(model, engine_profile[1])) {
    case internal::Geometry::line_of_sight:
      result.path_type = PathType::line_of_sight;
      result.dominant_mode = DominantMode::line_of_sight;
      break;
    case internal::Geometry::single_horizon:
      result.path_type = PathType::single_horizon;
      break;
    case internal::Geometry::double_horizon:
      result.path_type = PathType::double_horizon;
      break;
  }
  if (result.path_type != PathType::line_of_sight) {
    result.dominant_mode =
        internal::scatter_dominates(model) ? DominantMode::troposcatter : DominantMode::diffraction;
  }
  result.warning = warning_of(model);
  // Uses the same model state as the warning above, so causes and level describe one run. The
  // refractivity counts as reduced only for a mean elevation other than 0, since at 0 the
  // reduction changes nothing worth telling. The context is a temporary that lives until this call
  // returns.
  const std::uint32_t cause_bits = warning_causes(
      model,
      CauseContext{system, !system.refractivity_at_surface && mean_elevation_m != 0.0f,
                   variability.mode, t, l, c, result.loss.loss_db},
      result.warning_causes);
  // The radius is the inverse of the curvature, and 1e-3 turns metres into kilometres: 157e-9 per
  // m gives about 6369 km.
  result.effective_earth_radius_km = 1.0e-3f / path.effective_curvature;
  // Comes last because link_budget is given the result itself along with the model. An existing
  // budget object is kept and refilled instead of being built anew.
  if (budget != nullptr) {
    if (!result.budget) result.budget.emplace();
    internal::link_budget(*result.budget, model, *budget, result, engine_profile, terminals,
                          system.frequency_mhz, l, c);
  } else {
    // A reused result may hold the budget of an earlier call, which would not belong to this
    // prediction.
    result.budget.reset();
  }
  return cause_bits;
}

}  // namespace

// Position k in this list is bit k of the values from warning_cause_bits.
std::span<const std::string_view> warning_cause_codes() { return kCauseCodes; }

// Turns the unnamed values back into words. What each one means depends on the code, so a change
// to the order in which warning_causes stores them needs the same change here.
std::string WarningCause::text() const {
  // Four significant digits of each value.
  const double a = static_cast<double>(values[0]);
  const double b = static_cast<double>(values[1]);
  const double c = static_cast<double>(values[2]);
  const bool above = a > b;  // for a value and its limit
  // Set for all codes but used in the branches for antennas and horizons; for any other code the
  // word "receiver" has no meaning.
  const char* const terminal = code.substr(0, 3) == "tx_" ? "transmitter" : "receiver";
  // snprintf cuts a text that is too long for the buffer, so a longer wording needs a look at this
  // size.
  char text[192];
  if (code == "frequency") {
    // The limit is one of four constants that a float holds exactly, so comparing with == works.
    // At the milder level 15000 MHz against 10000 reads "frequency 1.5e+04 MHz, above about 10
    // GHz".
    std::snprintf(text, sizeof text, "frequency %.4g MHz, %s %s%s", a, above ? "above" : "below",
                  level == WarningLevel::out_of_range ? "" : "about ",
                  b >= 1000.0 ? (b == 20000.0 ? "20 GHz" : "10 GHz") : (b == 20.0 ? "20 MHz" : "40 MHz"));
  } else if (code == "tx_antenna_height" || code == "rx_antenna_height") {
    std::snprintf(text, sizeof text, "%s antenna height %.4g m, %s %.4g m", terminal, a,
                  above ? "above" : "below", b);
  } else if (code == "tx_horizon_distance" || code == "rx_horizon_distance") {
    // The arguments are not in stored order: the factor c is printed before the smooth-earth
    // distance b. The factor is 3 or 0.1, so comparing it with 1 tells which side was passed.
    std::snprintf(text, sizeof text, "%s horizon distance %.4g km, %s %.4g times its smooth-earth distance of %.4g km",
                  terminal, a, c > 1.0 ? "over" : "under", c, b);
  } else if (code == "tx_horizon_elevation" || code == "rx_horizon_elevation") {
    std::snprintf(text, sizeof text, "%s horizon elevation %.4g mrad, %s", terminal, a,
                  a > 0.0 ? "above 200 mrad" : "below -200 mrad");
  } else if (code == "ground") {
    std::snprintf(text, sizeof text,
                  "ground of permittivity %.4g and conductivity %.4g S/m, not a lossy dielectric at %.4g MHz",
                  a, b, c);
  } else if (code == "earth_curvature") {
    // The "e-9" after the number is literal text, matching the scaling done when the cause was
    // stored: 300 prints as "300e-9".
    std::snprintf(text, sizeof text, "effective earth curvature %.4ge-9 per m, %s", a,
                  a > 250.0 ? "above 250e-9" : "below 75e-9");
  } else if (code == "surface_refractivity") {
    // b is the flag for a reduced value, so the side is found by comparing with 400 directly.
    std::snprintf(text, sizeof text, "surface refractivity %.4g N-units%s, %s", a,
                  b != 0.0 ? " after the elevation reduction" : "", a > 400.0 ? "above 400" : "below 250");
  } else if (code == "time_level" || code == "location_level" || code == "confidence_level") {
    // Dropping the 6 characters of "_level" leaves the list's name: "time_level" has 10, so 4 are
    // printed. The length is passed along because a string_view need not end in a zero byte.
    std::snprintf(text, sizeof text, "%.*s level at a deviate of %.4g, beyond 3.1 (under 0.1 %% or over 99.9 %%)",
                  static_cast<int>(code.size() - 6), code.data(), a);
  } else if (code == "distance") {
    std::snprintf(text, sizeof text, "path distance %.4g km, %s %.4g km", a, above ? "over" : "under", b);
  } else if (code == "distance_for_heights") {
    std::snprintf(text, sizeof text,
                  "path distance %.4g km, shorter than 5 times the difference of the effective heights, %.4g km",
                  a, b);
  } else {
    // Serves "loss_not_finite" and whatever has no branch above, so a new code needs its own
    // branch or it will be described as this one.
    std::snprintf(text, sizeof text, "a loss of the result is not finite");
  }
  return text;
}

// Rebuilds from a list of causes the bits that warning_causes returns directly, by looking up each
// code's index. Repeated codes set the same bit again. The codes must come from the list, as an
// index past its end stands for no cause.
std::uint32_t warning_cause_bits(std::span<const WarningCause> causes) {
  const std::span<const std::string_view> codes = warning_cause_codes();
  std::uint32_t bits = 0;
  for (const WarningCause& cause : causes) {
    const auto k = std::find(codes.begin(), codes.end(), cause.code) - codes.begin();
    bits |= std::uint32_t{1} << k;
  }
  return bits;
}

std::string warning_causes_text(std::span<const WarningCause> causes) {
  std::string text;
  for (const WarningCause& cause : causes) {
    if (!text.empty()) text += "; ";
    text.append(cause.code).append(": ").append(cause.text());
  }
  return text;
}

namespace {

LinkResult predict_on_path(const Path::Impl& impl, const SystemParameters& system,
                           Variability variability, const Levels& time, const Levels& location,
                           const Levels& confidence, const LinkBudget* budget) {
  // Predictions at other frequencies, ground constants or levels reuse the path's analysis.
  LinkResult result;
  // The memo is a mutable member, which is why its address can be passed on from a const Impl.
  predict_into(result, impl.engine_profile, impl.mean_elevation_m, impl.terminals, system,
               variability, time, location, confidence, &impl.memo, budget);
  return result;
}

// A profile without a path object, laid out in `engine_profile` for this prediction only.
std::uint32_t predict_profile_into(LinkResult& result, std::vector<float>& engine_profile,
                                   std::span<const float> elevation_m, float spacing_m,
                                   const Terminals& terminals, const SystemParameters& system,
                                   Variability variability, const Levels& time,
                                   const Levels& location, const Levels& confidence,
                                   const LinkBudget* budget) {
  // The layout is checked before predict_into runs, so a refused profile leaves `result`
  // untouched. The mean elevation is computed anew on each call, where a Path keeps it.
  lay_out_profile(engine_profile, elevation_m, spacing_m, terminals);
  return predict_into(result, engine_profile, mean_elevation_of(engine_profile), terminals,
                      system, variability, time, location, confidence, nullptr, budget);
}

LinkResult predict_profile(const Profile& profile, const Terminals& terminals,
                           const SystemParameters& system, Variability variability,
                           const Levels& time, const Levels& location, const Levels& confidence,
                           const LinkBudget* budget) {
  LinkResult result;
  // The buffers live for this one call. LinkPredictor passes its own members to the same function
  // instead and so saves the allocations on repeated use.
  std::vector<float> engine_profile;
  predict_profile_into(result, engine_profile, profile.elevation_m, profile.spacing_m, terminals,
                       system, variability, time, location, confidence, budget);
  return result;
}

}  // namespace

LinkResult Path::predict(const SystemParameters& system, Variability variability,
                         const Levels& time, const Levels& location,
                         const Levels& confidence) const {
  // The null budget makes predict_into leave the result's budget empty.
  return predict_on_path(*impl_, system, variability, time, location, confidence, nullptr);
}

LinkResult Path::predict(const SystemParameters& system, Variability variability,
                         const Levels& time, const Levels& location, const Levels& confidence,
                         const LinkBudget& budget) const {
  // The budget is passed as a pointer to mark its presence; it is read during the call.
  return predict_on_path(*impl_, system, variability, time, location, confidence, &budget);
}

LinkResult predict_link(const Profile& profile, const Terminals& terminals,
                        const SystemParameters& system, Variability variability,
                        const Levels& time, const Levels& location, const Levels& confidence) {
  return predict_profile(profile, terminals, system, variability, time, location, confidence,
                         nullptr);
}

LinkResult predict_link(const Profile& profile, const Terminals& terminals,
                        const SystemParameters& system, Variability variability,
                        const Levels& time, const Levels& location, const Levels& confidence,
                        const LinkBudget& budget) {
  return predict_profile(profile, terminals, system, variability, time, location, confidence,
                         &budget);
}

// Returns a reference to the predictor's own result, which the next call overwrites, so copy it to
// keep it. The members are written without a lock, and threads therefore need a predictor each.
const LinkResult& LinkPredictor::predict(std::span<const float> elevation_m, float spacing_m,
                                         const Terminals& terminals,
                                         const SystemParameters& system, Variability variability,
                                         const Levels& time, const Levels& location,
                                         const Levels& confidence) {
  // The bits are assigned after the call returns, so a prediction refused with an Error keeps the
  // earlier bits along with the earlier result.
  cause_bits_ = predict_profile_into(result_, engine_profile_, elevation_m, spacing_m, terminals,
                                     system, variability, time, location, confidence, nullptr);
  return result_;
}

const LinkResult& LinkPredictor::predict(std::span<const float> elevation_m, float spacing_m,
                                         const Terminals& terminals,
                                         const SystemParameters& system, Variability variability,
                                         const Levels& time, const Levels& location,
                                         const Levels& confidence, const LinkBudget& budget) {
  cause_bits_ = predict_profile_into(result_, engine_profile_, elevation_m, spacing_m, terminals,
                                     system, variability, time, location, confidence, &budget);
  return result_;
}

// ---------------------------------------------------------------------------------------
// Area sweep

struct AreaSweep::Impl {
  // The model is kept between distances, unlike in predict_into, where each prediction has a fresh
  // one. The set-up is thus done once, and each distance evaluated works on the same state.
  explicit Impl(Variant variant) : model(engine_variant(variant)) {}
  vt::Model model;
  float time_deviate = 0.0f;
  float location_deviate = 0.0f;
  std::vector<float> confidence_deviates;
};

namespace {

// The argument's name is passed in because both terminals use this check.
std::int32_t siting_code(Siting siting, const char* argument) {
  const auto code = static_cast<int>(siting);
  if (code < 0 || code > 2) fail(Status::invalid_argument, argument, "unknown siting code");
  return code;
}

// Checks everything before the Impl is allocated, so a refused parameter leaves nothing to free.
// The caller owns the pointer returned.
AreaSweep::Impl* make_sweep(const AreaParameters& p, const Levels& time, const Levels& location,
                            const Levels& confidence) {
  check_system(p.system);
  const std::int32_t code = variability_code(p.variability);
  require_non_negative("tx_height_agl_m", p.tx_height_agl_m);
  require_non_negative("rx_height_agl_m", p.rx_height_agl_m);
  const std::int32_t siting[2] = {siting_code(p.tx_siting, "tx_siting"),
                                  siting_code(p.rx_siting, "rx_siting")};
  require_non_negative("terrain_irregularity_m", p.terrain_irregularity_m);
  const std::span<const float> t = checked_levels(time, "time");
  const std::span<const float> l = checked_levels(location, "location");
  const std::span<const float> c = checked_levels(confidence, "confidence");
  // With a single time and a single location, each distance yields one loss per confidence level,
  // which is the layout evaluate() relies on.
  if (t.size() != 1) fail(Status::invalid_argument, "time", "an area sweep takes one time level");
  if (l.size() != 1) {
    fail(Status::invalid_argument, "location", "an area sweep takes one location level");
  }

  auto* impl = new AreaSweep::Impl(p.system.variant);
  impl->time_deviate = t[0];
  impl->location_deviate = l[0];
  // The deviates are copied because `c` views the caller's Levels, while the sweep is used long
  // after the constructor has returned.
  impl->confidence_deviates.assign(c.begin(), c.end());
  // Set by position like LinkRun above, with the transmitter first in both pairs.
  const internal::AreaSetUp set_up{
      p.system.frequency_mhz,
      p.system.refractivity_n_units,
      polarization_code(p.system.polarization),
      p.system.relative_permittivity,
      p.system.conductivity_s_per_m,
      {p.tx_height_agl_m, p.rx_height_agl_m},
      p.terrain_irregularity_m,
      {siting[0], siting[1]},
      static_cast<std::int32_t>(p.system.climate),
      code,
  };
  // Prepares the model for the distances to come; area_point must not be called on it before this.
  internal::set_up_area(impl->model, set_up);
  return impl;
}

void require_distance(const std::string& argument, float distance_km) {
  if (!(std::isfinite(distance_km) && distance_km > 0.0f)) {
    fail_value(argument, distance_km, "a positive finite number");
  }
}

}  // namespace

// Each percentage becomes a list of one, so a bad value is reported as "time_percent[0]" or
// "location_percent[0]".
AreaSweep::AreaSweep(const AreaParameters& parameters, float time_percent,
                     float location_percent, const Levels& confidence)
    : AreaSweep(parameters, Levels::percent({time_percent}), Levels::percent({location_percent}),
                confidence) {}

AreaSweep::AreaSweep(const AreaParameters& parameters, const Levels& time,
                     const Levels& location, const Levels& confidence)
    : impl_(make_sweep(parameters, time, location, confidence)) {}

AreaSweep::~AreaSweep() { delete impl_; }
// As with Path, a sweep that was moved from has no Impl and may only be destroyed or assigned to.
AreaSweep::AreaSweep(AreaSweep&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
AreaSweep& AreaSweep::operator=(AreaSweep&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}

// Terminal 0 is the transmitter and 1 the receiver. The test guards the array access below.
float AreaSweep::effective_height_m(int terminal) const {
  if (terminal != 0 && terminal != 1) {
    fail(Status::invalid_argument, "terminal", std::to_string(terminal) + " is neither 0 nor 1");
  }
  return impl_->model.path.effective_height[terminal];
}
float AreaSweep::surface_refractivity_n_units() const {
  return impl_->model.path.surface_refractivity;
}
float AreaSweep::earth_radius_factor() const { return internal::earth_radius_factor(impl_->model); }
std::size_t AreaSweep::confidence_count() const { return impl_->confidence_deviates.size(); }

// Not const, since the evaluation works on the sweep's own model; one sweep must not be used by
// two threads at once.
AreaPoint AreaSweep::at(float distance_km) {
  require_distance("distance_km", distance_km);
  AreaPoint point;
  point.distance_km = distance_km;
  point.loss_db.resize(impl_->confidence_deviates.size());
  point.free_space_loss_db =
      internal::area_point(impl_->model, distance_km, impl_->time_deviate,
                           impl_->location_deviate, impl_->confidence_deviates, point.loss_db);
  // Read after area_point, which works on this model. The warning likewise comes from the state
  // shared by all distances of the sweep, not from this distance alone.
  point.reference_attenuation_db = impl_->model.path.reference_attenuation;
  point.warning = warning_of(impl_->model);
  return point;
}

Warning AreaSweep::evaluate(std::span<const float> distance_km,
                            std::span<float> free_space_loss_db, std::span<float> loss_db) {
  const std::size_t n = distance_km.size();
  const std::size_t per_distance = impl_->confidence_deviates.size();
  if (free_space_loss_db.size() < n) {
    fail(Status::invalid_argument, "free_space_loss_db",
         "room for " + std::to_string(free_space_loss_db.size()) + " values, " +
             std::to_string(n) + " needed");
  }
  // Dividing the room avoids the product n * per_distance, which could overflow. Room for 10
  // values with 3 confidence levels holds 3 whole distances. The divisor is not 0, as make_sweep
  // refuses an empty confidence list.
  if (loss_db.size() / per_distance < n) {
    fail(Status::invalid_argument, "loss_db",
         "room for " + std::to_string(loss_db.size()) + " values, " +
             std::to_string(n * per_distance) + " needed");
  }
  // Every distance is checked before the first is evaluated: an error changes nothing.
  for (std::size_t i = 0; i < n; ++i) require_distance(indexed("distance_km", i), distance_km[i]);
  for (std::size_t i = 0; i < n; ++i) {
    // Losses are grouped by distance: with 5 confidence levels, distance 2 fills entries 10 to 14.
    // Entries beyond the last distance are left as they were.
    free_space_loss_db[i] = internal::area_point(
        impl_->model, distance_km[i], impl_->time_deviate, impl_->location_deviate,
        impl_->confidence_deviates, loss_db.subspan(i * per_distance, per_distance));
  }
  // One warning is returned for the whole call, taken from the model after the last distance. With
  // no distances nothing is evaluated, and this is the state from before.
  return warning_of(impl_->model);
}

Warning AreaSweep::highest_warning() const { return warning_of(impl_->model); }

}  // namespace vtprop
