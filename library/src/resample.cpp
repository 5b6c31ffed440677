// Resampling of measured profiles to an even spacing.
#include "vtprop/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vtprop {

namespace {

// The argument's name goes into the Error twice: as its own field and as the prefix of the
// message, as in "distance_km: a profile needs two points, this one has 1".
[[noreturn]] void fail(Status status, const char* argument, const std::string& reason) {
  throw Error(status, argument, std::string(argument) + ": " + reason);
}

std::string metres(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g m", value);
  return text;
}

// More intervals than this is a spacing error rather than a profile anyone wants.
constexpr double kMostIntervals = 1e7;

// A ratio of length to spacing this close to a whole number counts as that number.
constexpr double kWholeTolerance = 1e-9;

}  // namespace

// Rounds a partial interval up so that the even step does not exceed the spacing asked for: 1000 m
// at 300 m gives a ratio of 3.33 and so 4 intervals. The tolerance stops rounding noise from
// adding one, since a ratio of 300.0000000001 counts as 300, not 301. At least one interval is
// returned, even for a length of 0. The ratio must be finite and fit in a size_t, which
// resample_profile ensures by its limit on intervals.
std::size_t interval_count(double length_m, double spacing_m) {
  const double ratio = length_m / spacing_m;
  const double whole = std::round(ratio);
  const double count = std::fabs(ratio - whole) <= kWholeTolerance ? whole : std::ceil(ratio);
  return std::max<std::size_t>(1, static_cast<std::size_t>(count));
}

Profile resample_profile(std::span<const double> distance_km, std::span<const double> height_m,
                         std::optional<double> spacing_m) {
  const std::size_t n = distance_km.size();
  if (n < 2) {
    fail(Status::too_few_points, "distance_km",
         "a profile needs two points, this one has " + std::to_string(n));
  }
  if (height_m.size() != n) {
    fail(Status::invalid_argument, "height_m",
         std::to_string(height_m.size()) + " heights for " + std::to_string(n) + " distances");
  }
  std::vector<double> intervals_m(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(distance_km[i])) {
      fail(Status::invalid_argument, "distance_km",
           "point " + std::to_string(i) + " is not a finite distance");
    }
    if (!std::isfinite(height_m[i])) {
      fail(Status::invalid_argument, "height_m",
           "point " + std::to_string(i) + " is not a finite height");
    }
    if (i > 0) {
      // Kilometres become metres here. Equal neighbouring distances give 0 and are refused along
      // with decreasing ones.
      intervals_m[i - 1] = (distance_km[i] - distance_km[i - 1]) * 1000.0;
      if (!(intervals_m[i - 1] > 0.0)) {
        fail(Status::invalid_argument, "distance_km",
             "distances must increase, point " + std::to_string(i) + " does not");
      }
    }
  }
  // A full sort is not needed: nth_element puts the upper middle interval in its sorted place with
  // nothing larger before it, so the largest of the front part is the lower middle one. Intervals
  // of 10, 20, 30 and 40 m give 30 and 20, hence a median of 25 m.
  std::nth_element(intervals_m.begin(), intervals_m.begin() + (n - 1) / 2, intervals_m.end());
  double data_spacing_m = intervals_m[(n - 1) / 2];
  if ((n - 1) % 2 == 0) {
    // An even count of intervals: the median is the mean of the two middle ones.
    data_spacing_m = (data_spacing_m + *std::max_element(intervals_m.begin(),
                                                         intervals_m.begin() + (n - 1) / 2)) / 2.0;
  }
  const double s = spacing_m.value_or(data_spacing_m);
  if (!(std::isfinite(s) && s > 0.0)) {
    fail(Status::invalid_argument, "spacing_m", metres(s) + " is not a positive finite length");
  }
  // The margin of 1e-6 m lets through a spacing that equals the median but for rounding.
  if (s < data_spacing_m - 1e-6) {
    fail(Status::invalid_argument, "spacing_m",
         metres(s) + " is finer than the data's typical spacing of " + metres(data_spacing_m));
  }
  const double first_m = distance_km[0] * 1000.0;
  const double length_m = distance_km[n - 1] * 1000.0 - first_m;
  // Must come before interval_count, whose cast to an integer needs a bounded ratio. The negated
  // comparison also refuses a NaN.
  if (!(length_m / s <= kMostIntervals)) {
    fail(Status::invalid_argument, "spacing_m",
         metres(s) + " over " + metres(length_m) + " needs more than 10 million intervals");
  }
  const std::size_t np = interval_count(length_m, s);
  // The step is refitted to the length so that the points end on the last distance: 1000 m in 4
  // intervals gives 250 m, whatever spacing was asked for.
  const double step_m = length_m / static_cast<double>(np);

  Profile profile;
  profile.spacing_m = static_cast<float>(step_m);
  profile.elevation_m.resize(np + 1);
  // Since x_m grows with k, j moves forward without restarting, and one pass over the data serves
  // all points. It stops at n - 2 so that j + 1 stays a valid index.
  std::size_t j = 0;  // the data interval [j, j + 1] holding the current point
  for (std::size_t k = 0; k <= np; ++k) {
    // The last point takes the measured end itself, because np * step_m may miss it by a rounding
    // error.
    const double x_m = k == np ? distance_km[n - 1] * 1000.0 : first_m + static_cast<double>(k) * step_m;
    while (j + 2 < n && distance_km[j + 1] * 1000.0 <= x_m) ++j;
    const double x0 = distance_km[j] * 1000.0, x1 = distance_km[j + 1] * 1000.0;
    // Clamping keeps rounding at the ends from extrapolating beyond the two measured heights.
    const double t = std::clamp((x_m - x0) / (x1 - x0), 0.0, 1.0);
    profile.elevation_m[k] = static_cast<float>(height_m[j] + t * (height_m[j + 1] - height_m[j]));
  }
  return profile;
}

}  // namespace vtprop
