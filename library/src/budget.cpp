// The link budget: what the antennas, the power and the receiver make of a predicted loss.
// Geometry and the sums of the budget are double precision; the results are stored as
// the interface's floats.
#include "vtprop/internal/budget.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "vtprop/internal/run.hpp"

namespace vtprop {

namespace {

// Turns a predicted loss into a link budget and provides the small public helpers around it, such
// as reading a power text or finding the Fresnel clearance. check_budget screens the caller's
// values, and link_budget then works in stages: directions and gains, the optional Fresnel
// clearance, received power and field, margin, and availability. A stage whose input is absent
// ends the function, leaving the later results empty. Availability evaluates the loss again
// through the engine, so the instance passed in must still hold the prediction that the link
// result came from.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Gain of a half-wave dipole over an isotropic antenna: an ERP of 10 dBW is an EIRP of 12.15 dBW.
constexpr double kDipoleGainDbi = 2.15;
// The range of time percentages an availability is given in, and how close to a zero
// margin the bisection goes.
constexpr float kLowestPercent = 0.01f;
constexpr float kHighestPercent = 99.99f;
constexpr double kMarginToleranceDb = 0.01;

// The argument's name goes into the Error twice, as its own field and as the prefix of the
// message. Being noreturn, it also lets power_dbw end on a refusal without a return value.
[[noreturn]] void refuse(const std::string& argument, const std::string& reason) {
  throw Error(Status::invalid_argument, argument, argument + ": " + reason);
}

void require_finite(const char* argument, double value) {
  if (!std::isfinite(value)) refuse(argument, "not a finite number");
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, so it must not outlive that text. Blank text gives
// an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view power_reference_name(PowerReference reference) {
  switch (reference) {
    case PowerReference::eirp:
      return "eirp";
    case PowerReference::erp:
      return "erp";
    case PowerReference::tx:
      return "tx";
  }
  // Reached only by a value cast from a number outside the enumerators.
  return "unknown power reference";
}

// Case and surrounding blanks do not matter, so " ERP " is read as erp. An unknown word gives
// nullopt, leaving the caller to decide whether that is an error.
std::optional<PowerReference> parse_power_reference(std::string_view text) {
  const std::string key = lower(trimmed(text));
  if (key == "eirp") return PowerReference::eirp;
  if (key == "erp") return PowerReference::erp;
  if (key == "tx") return PowerReference::tx;
  return std::nullopt;
}

std::string_view availability_limit_name(AvailabilityLimit limit) {
  switch (limit) {
    case AvailabilityLimit::within:
      return "";
    case AvailabilityLimit::below:
      return "below";
    case AvailabilityLimit::above:
      return "above";
  }
  return "";
}

// Converts through the unit that follows the number: "10 W" gives 10, "1kW" gives 30 and "30 dBm"
// gives 0. A missing unit is refused, not assumed.
double power_dbw(std::string_view text) {
  const std::string_view whole = trimmed(text);
  std::string_view rest = whole;
  // std::from_chars does not accept a leading plus sign, so it is taken off first.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  std::string quoted = "\"";
  // At most 40 characters of the text are quoted, which keeps the message short for long input.
  quoted.append(whole.substr(0, 40));
  quoted += '"';
  // The finite test is needed because std::from_chars also reads words such as "inf" and "nan" as
  // numbers.
  if (ec != std::errc() || end == rest.data() || !std::isfinite(value)) {
    refuse("power", quoted + " is not a number with a unit W, kW, dBW or dBm");
  }
  // Everything after the number counts as the unit, so trailing words make it unknown and the text
  // is refused.
  const std::string unit = lower(trimmed(std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end))));
  if (unit == "dbw") return value;
  if (unit == "dbm") return value - 30.0;
  if (unit == "w" || unit == "kw") {
    // A logarithm needs a positive argument. The dB units above have no such limit, since a
    // negative dBW value is an ordinary small power.
    if (!(value > 0.0)) refuse("power", quoted + ": a power in W or kW must be greater than zero");
    return 10.0 * std::log10(value) + (unit == "kw" ? 30.0 : 0.0);
  }
  refuse("power", quoted + " has no unit W, kW, dBW or dBm");
}

// Radius of the first Fresnel zone at x_m along the path. At about 300 MHz the wavelength is 1 m,
// so the middle of a 10 km path gives sqrt(1 * 5000 * 5000 / 10000), or 50 m. At either end the
// radius is zero.
double fresnel_radius_m(float frequency_mhz, double x_m, double distance_m) {
  const double lambda_m = 299.792458 / static_cast<double>(frequency_mhz);
  return std::sqrt(lambda_m * x_m * (distance_m - x_m) / distance_m);
}

// Finds the profile point where the ray's height above the terrain is smallest in proportion to
// the Fresnel radius. A ratio of 1 is a full radius of clearance; a negative one means the terrain
// rises above the ray.
FresnelClearance fresnel_clearance(const Profile& profile, const Terminals& terminals,
                                   float frequency_mhz, double effective_earth_radius_m) {
  FresnelClearance out{kNaN, kNaN};
  const std::size_t n = profile.elevation_m.size();
  // Fewer than three points leave no interior point to measure, and both fields stay NaN.
  if (n < 3) return out;
  const double spacing = static_cast<double>(profile.spacing_m);
  const double d = spacing * static_cast<double>(n - 1);
  const double h_tx = static_cast<double>(profile.elevation_m.front()) +
                      static_cast<double>(terminals.tx_height_agl_m);
  const double h_rx = static_cast<double>(profile.elevation_m.back()) +
                      static_cast<double>(terminals.rx_height_agl_m);
  double worst = std::numeric_limits<double>::infinity();
  double worst_x = 0.0;
  // The two end points are left out: the Fresnel radius there is zero and would be a divisor.
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const double x = spacing * static_cast<double>(k);
    // Height of the straight line between the antennas, less the terrain and the earth's bulge.
    // With an effective radius of 8500 km the bulge in the middle of a 10 km path is 25e6 / 17e6,
    // about 1.5 m.
    const double c = h_tx + (h_rx - h_tx) * x / d - static_cast<double>(profile.elevation_m[k]) -
                     x * (d - x) / (2.0 * effective_earth_radius_m);
    const double ratio = c / fresnel_radius_m(frequency_mhz, x, d);
    // A NaN ratio fails this comparison and is passed over; of equal ratios the one nearest the
    // transmitter is kept.
    if (ratio < worst) {
      worst = ratio;
      worst_x = x;
    }
  }
  if (std::isfinite(worst)) out = {static_cast<float>(worst), static_cast<float>(worst_x / 1000.0)};
  return out;
}

double main_beam_eirp_dbw(const LinkBudget& b) {
  if (!b.power_dbw) refuse("power", "the budget has no power");
  switch (b.power_reference) {
    case PowerReference::eirp:
      return *b.power_dbw;
    case PowerReference::erp:
      return *b.power_dbw + kDipoleGainDbi;
    case PowerReference::tx:
      // Only a transmitter power needs the antenna gain and line loss: 10 dBW with 15 dBi and 2 dB
      // of loss gives 23 dBW. EIRP and ERP already include them.
      return *b.power_dbw + b.tx.pattern.gain_dbi() - static_cast<double>(b.tx_line_loss_db);
  }
  return *b.power_dbw;
}

namespace internal {

void check_budget(const LinkBudget& b, const Variability& variability) {
  require_finite("tx_azimuth_deg", b.tx.pointing.azimuth_deg);
  require_finite("tx_mech_tilt_deg", b.tx.pointing.mech_tilt_deg);
  require_finite("rx_azimuth_deg", b.rx.pointing.azimuth_deg);
  require_finite("rx_mech_tilt_deg", b.rx.pointing.mech_tilt_deg);
  require_finite("tx_azimuth_to_rx_deg", b.tx.azimuth_to_other_deg);
  require_finite("rx_azimuth_to_tx_deg", b.rx.azimuth_to_other_deg);
  if (b.power_dbw) require_finite("power", *b.power_dbw);
  const auto reference = static_cast<int>(b.power_reference);
  if (reference < 0 || reference > 2) refuse("power_reference", "unknown power reference code");
  require_finite("tx_line_loss_db", static_cast<double>(b.tx_line_loss_db));
  require_finite("rx_line_loss_db", static_cast<double>(b.rx_line_loss_db));
  if (b.rx_sensitivity_dbm) {
    require_finite("rx_sensitivity_dbm", static_cast<double>(*b.rx_sensitivity_dbm));
    if (!b.power_dbw) refuse("rx_sensitivity_dbm", "a margin needs the transmitter's power");
    // Tested only with a sensitivity present, because link_budget computes no availability without
    // one.
    if (b.availability && variability.mode == StatisticsMode::single_message) {
      refuse("availability", "single-message mode has no time variability to give one");
    }
  }
}

namespace {

// The percentage of time, of a location and confidence deviate, at which the margin is
// zero: the loss rises with the time percentage, the margin falls.
struct Availability {
  float percent;
  AvailabilityLimit limit;
};

Availability availability_at(vt::Model& model, float free_space_db, double largest_loss_db,
                             float location, float confidence) {
  // The margin left at a time deviate: the largest loss allowed, less the loss the engine gives
  // there.
  const auto margin = [&](float time_deviate) {
    return largest_loss_db -
           static_cast<double>(vt::AVAR(model, time_deviate, location, confidence) + free_space_db);
  };
  float low = vt::QERFI(kLowestPercent / 100.0f);    // the deviate of 0.01 % of the time
  float high = vt::QERFI(kHighestPercent / 100.0f);  // and of 99.99 %
  const double margin_low = margin(low);
  const double margin_high = margin(high);
  // NaN would fail both comparisons below and enter the bisection, so it is caught first.
  if (!std::isfinite(margin_low) || !std::isfinite(margin_high)) return {kNaN, AvailabilityLimit::within};
  // The link still closes at 99.99 % of the time, so the answer lies beyond the range and only the
  // limit is reported.
  if (margin_high >= 0.0) return {kNaN, AvailabilityLimit::above};
  if (margin_low < 0.0) return {kNaN, AvailabilityLimit::below};
  // The margin is at least 0 at `low` and below 0 at `high`.
  float middle = low;
  // Each step halves the interval while keeping the margin's sign change inside it. The search
  // ends early within 0.01 dB of zero, or when the midpoint equals an end because no float lies
  // between.
  for (int step = 0; step < 64; ++step) {
    middle = low + (high - low) / 2.0f;
    const double m = margin(middle);
    if (std::fabs(m) <= kMarginToleranceDb || middle == low || middle == high) break;
    if (m >= 0.0) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return {100.0f * vt::QERF(middle), AvailabilityLimit::within};
}

}  // namespace

void link_budget(BudgetResult& r, vt::Model& model, const LinkBudget& b, const LinkResult& link,
                 std::span<const float> profile, const Terminals& terminals, float frequency_mhz,
                 std::span<const float> location_deviates,
                 std::span<const float> confidence_deviates) {
  // What a budget without a power or a sensitivity leaves empty is emptied here; the
  // vectors keep their room for the next budget.
  r.eirp_toward_rx_dbw = 0.0f;
  r.rx_power_dbm.clear();
  r.field_dbuv_m.clear();
  r.margin_db.clear();
  r.availability_percent.clear();
  r.availability_limit.clear();
  r.fresnel.reset();
  // The reciprocal of the curvature is the effective earth radius in metres.
  const double a_e = 1.0 / static_cast<double>(model.path.effective_curvature);
  const double d = static_cast<double>(link.distance_km) * 1000.0;
  // Elevations start at index 2 of the engine profile, after the interval count and the spacing.
  const double tx_top = static_cast<double>(profile[2]) + static_cast<double>(terminals.tx_height_agl_m);
  const double rx_top = static_cast<double>(profile.back()) + static_cast<double>(terminals.rx_height_agl_m);
  // Each end sees the other's height difference with the opposite sign, so the two elevation
  // angles are computed separately.
  const antenna::Direction to_rx{b.tx.azimuth_to_other_deg, antenna::elevation_deg(d, rx_top - tx_top, a_e)};
  const antenna::Direction to_tx{b.rx.azimuth_to_other_deg, antenna::elevation_deg(d, tx_top - rx_top, a_e)};
  const antenna::Reading tx = b.tx.pattern.toward(to_rx, b.tx.pointing);
  const antenna::Reading rx = b.rx.pattern.toward(to_tx, b.rx.pointing);
  r.tx_gain_toward_rx_dbi = static_cast<float>(tx.gain_dbi);
  r.rx_gain_toward_tx_dbi = static_cast<float>(rx.gain_dbi);
  r.tx_azimuth_to_rx_deg = static_cast<float>(to_rx.azimuth_deg);
  r.tx_elevation_to_rx_deg = static_cast<float>(to_rx.elevation_deg);
  r.rx_azimuth_to_tx_deg = static_cast<float>(to_tx.azimuth_deg);
  r.rx_elevation_to_tx_deg = static_cast<float>(to_tx.elevation_deg);

  if (b.fresnel) {
    Profile p;
    p.spacing_m = profile[1];
    p.elevation_m.assign(profile.begin() + 2, profile.end());
    r.fresnel = fresnel_clearance(p, terminals, frequency_mhz, a_e);
  }
  // Gains, directions and Fresnel clearance need no power and are complete by now.
  if (!b.power_dbw) return;

  // The main-beam EIRP already holds the transmit gain, so only the pattern's attenuation toward
  // the receiver is taken off.
  const double toward_dbw = main_beam_eirp_dbw(b) - tx.attenuation_db;
  const double rx_side_db = rx.gain_dbi - static_cast<double>(b.rx_line_loss_db);
  const double field_offset = 20.0 * std::log10(static_cast<double>(frequency_mhz)) + 107.2;
  r.eirp_toward_rx_dbw = static_cast<float>(toward_dbw);
  const std::vector<float>& loss = link.loss.loss_db;
  r.rx_power_dbm.reserve(loss.size());
  r.field_dbuv_m.reserve(loss.size());
  for (const float lb : loss) {
    // Adding 30 turns dBW into dBm: 20 dBW toward the receiver, 140 dB of loss and 10 dB on the
    // receive side give -80 dBm.
    r.rx_power_dbm.push_back(static_cast<float>(toward_dbw + 30.0 - static_cast<double>(lb) + rx_side_db));
    r.field_dbuv_m.push_back(static_cast<float>(toward_dbw - static_cast<double>(lb) + field_offset));
  }
  if (!b.rx_sensitivity_dbm) return;

  const double sensitivity = static_cast<double>(*b.rx_sensitivity_dbm);
  r.margin_db.reserve(loss.size());
  for (const float lb : loss) {
    // Computed again in double precision instead of from the rounded received power. With -80 dBm
    // received, a sensitivity of -100 dBm leaves 20 dB.
    r.margin_db.push_back(static_cast<float>(toward_dbw + 30.0 - static_cast<double>(lb) + rx_side_db - sensitivity));
  }
  if (!b.availability) return;
  // The largest loss the link closes with.
  const double largest_loss = toward_dbw + 30.0 + rx_side_db - sensitivity;
  const float free_space = link.free_space_loss_db;
  // One result for each location and confidence pair, confidence varying fastest. Time is what is
  // solved for, so the time levels do not multiply the count.
  for (const float location : location_deviates) {
    for (const float confidence : confidence_deviates) {
      const Availability a = availability_at(model, free_space, largest_loss, location, confidence);
      r.availability_percent.push_back(a.percent);
      r.availability_limit.push_back(a.limit);
    }
  }
}

}  // namespace internal

}  // namespace vtprop
