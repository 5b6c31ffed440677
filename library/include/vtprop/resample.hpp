// Measured terrain profiles (distances and heights, unevenly spaced) resampled to the even
// spacing a point-to-point path needs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "vtprop/export.h"
#include "vtprop/vtprop.hpp"

namespace vtprop {

// The number of intervals of a profile, at least 1: with r = length_m / spacing_m in
// double precision, round(r) when |r - round(r)| <= 1e-9, else ceil(r). So 8050 m in 50 m
// steps is 161 intervals although 8050 / 50 may compute as 161.00000000000003, and a
// ratio of 1000 + 0.9e-9 is 1000 intervals, one of 1000 + 1.1e-9 is 1001. Both arguments
// positive and finite.
VTPROP_API std::size_t interval_count(double length_m, double spacing_m);

// A profile given as points (distance from the transmitter in km, height in m) resampled
// by linear interpolation at np + 1 evenly spaced points from the first distance to the
// last: np = interval_count(L, s) with L the last distance less the first, and the
// result's spacing L / np (at most s).
//
// `spacing_m` defaults to the data's typical spacing, the median of its intervals (a few
// wide gaps do not coarsen the whole profile, and nothing finer than the data is made
// up); a spacing finer than that median is refused.
//
// Throws Error: too_few_points for fewer than two points; invalid_argument naming
// "distance_km" for distances that are not finite or do not increase strictly, "height_m"
// for a different count or a height that is not finite, "spacing_m" for a spacing that is
// not a positive finite number, finer than the data's, or needing more than 10 million
// intervals.
VTPROP_API Profile resample_profile(std::span<const double> distance_km,
                                    std::span<const double> height_m,
                                    std::optional<double> spacing_m = {});

}  // namespace vtprop
