// Terrain profiles along WGS 84 geodesics: evenly spaced positions, then one bilinear
// elevation at each.
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/Math.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <numbers>

#include "geo_format.hpp"
#include "vtprop/resample.hpp"
#include "source_impl.hpp"

namespace vtprop {

namespace {

using GeographicLib::Geodesic;
using GeographicLib::GeodesicLine;
using Kind = TerrainError::Kind;
using terrain_detail::SampleStatus;

// An azimuth in [0, 360).
double azimuth_in_circle(double azimuth_deg) {
  double a = std::fmod(azimuth_deg, 360.0);
  if (a < 0.0) a += 360.0;
  return a >= 360.0 ? 0.0 : a;
}

// An exact geodesic position costs about as much as a hundred interpolated ones, so exact
// points are taken kMaxExactGap_m apart, whatever the spacing; between them a cubic in the
// sample index, matching the exact positions and their slopes (from the exact azimuths),
// fills in latitude and longitude. Its error grows as the fourth power of the gap: about
// 10 micrometres at 20 km in mid latitudes, under 1 cm up to latitude 84. Near a pole the
// longitude changes too fast for any polynomial, so beyond kExactEverywhereBeyond_deg
// every sample is exact.
constexpr double kMaxExactGap_m = 20000.0;
constexpr double kExactEverywhereBeyond_deg = 84.0;

// Shorter than this, two terminals have no terrain between them to speak of.
constexpr double kShortestPath_m = 1.0;
// More intervals than this is a spacing error rather than a profile anyone wants.
constexpr double kMostIntervals = 1e7;

constexpr double kDegree = std::numbers::pi / 180.0;

constexpr unsigned kLineCaps = GeodesicLine::LATITUDE | GeodesicLine::LONGITUDE |
                               GeodesicLine::AZIMUTH | GeodesicLine::DISTANCE_IN;

struct Exact {
  double lat_deg, lon_deg;          // longitude unrolled along the line
  double dlat_ds, dlon_ds;          // degrees per metre along the line
  double azimuth_deg;               // of the line there
};

// The exact point at (lat, lon) where the line's azimuth is azi, degrees.
Exact exact_point(double lat, double lon, double azi) {
  // Radii of curvature in the meridian (M) and across it (N) on WGS 84.
  const double a = Geodesic::WGS84().EquatorialRadius();
  const double f = Geodesic::WGS84().Flattening();
  const double e2 = f * (2.0 - f);
  const double sin_lat = std::sin(lat * kDegree), cos_lat = std::cos(lat * kDegree);
  const double w = std::sqrt(1.0 - e2 * sin_lat * sin_lat);
  const double m_radius = a * (1.0 - e2) / (w * w * w);
  const double n_radius = a / w;
  Exact e{lat, lon, 0.0, 0.0, azi};
  e.dlat_ds = std::cos(azi * kDegree) / m_radius / kDegree;
  e.dlon_ds = cos_lat > 1e-12 ? std::sin(azi * kDegree) / (n_radius * cos_lat) / kDegree : 0.0;
  return e;
}

Exact exact_at(const GeodesicLine& line, double distance_m) {
  double lat = 0, lon = 0, azi = 0, s12 = 0, m12 = 0, M12 = 0, M21 = 0, S12 = 0;
  line.GenPosition(false, distance_m,
                   GeodesicLine::LATITUDE | GeodesicLine::LONGITUDE | GeodesicLine::AZIMUTH |
                       GeodesicLine::LONG_UNROLL,
                   lat, lon, azi, s12, m12, M12, M21, S12);
  return exact_point(lat, lon, azi);
}

// A geodesic to be sampled: its start (with the azimuth there), its length, and its end
// when it is known (an inverse problem's; else the line's position there is solved for).
struct GeodesicPath {
  Exact start;
  double length_m;
  std::optional<Exact> end;  // longitude unrolled from the start's
};

// The path from `from` along the azimuth for `length_m`, its end not known.
GeodesicPath path_along(GeoPoint from, double azimuth_deg, double length_m) {
  return {exact_point(from.lat_deg, from.lon_deg, GeographicLib::Math::AngNormalize(azimuth_deg)), length_m,
          std::nullopt};
}

// The geodesic from `from` to `to`: its length and the azimuths at both ends from one
// inverse problem, and the end exactly the given one.
GeodesicPath path_between(GeoPoint from, GeoPoint to) {
  double s12 = 0, azi1 = 0, azi2 = 0, m12 = 0, M12 = 0, M21 = 0, S12 = 0;
  Geodesic::WGS84().GenInverse(from.lat_deg, from.lon_deg, to.lat_deg, to.lon_deg,
                               Geodesic::DISTANCE | Geodesic::AZIMUTH, s12, azi1, azi2, m12, M12, M21, S12);
  // The end's longitude within half a turn of the start's, as the line unrolls it.
  double lon2 = to.lon_deg;
  if (lon2 - from.lon_deg > 180.0) lon2 -= 360.0;
  else if (lon2 - from.lon_deg < -180.0) lon2 += 360.0;
  return {exact_point(from.lat_deg, from.lon_deg, azi1), s12, exact_point(to.lat_deg, lon2, azi2)};
}

// The np + 1 positions at distances k * length_m / np along the path, into lat[k] and
// lon[k]; `exact` is a buffer for the exact points. The first is the line's start and the
// last the path's end; those between are solved along the line. Returns the end.
Exact geodesic_positions(const GeodesicPath& path, int np, std::vector<Exact>& exact, double* lat, double* lon) {
  const double length_m = path.length_m;
  // The line is made only when a position between the ends (or an end not known) must be
  // solved along it: a profile short enough to be interpolated from its ends never needs it.
  std::optional<GeodesicLine> line;
  const auto exact_along = [&](double distance_m) {
    if (!line) line.emplace(Geodesic::WGS84(), path.start.lat_deg, path.start.lon_deg, path.start.azimuth_deg, kLineCaps);
    return exact_at(*line, distance_m);
  };
  const double step_m = length_m / np;
  // Samples per gap, at most the profile's own (the division may exceed an int).
  const double per_gap = std::floor(kMaxExactGap_m / step_m);
  int every = per_gap >= np ? np : std::max(1, static_cast<int>(per_gap));

  exact.clear();
  exact.push_back(path.start);
  for (int k = every; k < np; k += every) exact.push_back(exact_along(k * step_m));
  exact.push_back(path.end ? *path.end : exact_along(length_m));
  for (const Exact& e : exact) {
    if (std::fabs(e.lat_deg) > kExactEverywhereBeyond_deg) {
      every = 1;
      break;
    }
  }

  if (every == 1) {
    for (int k = 0; k <= np; ++k) {
      const Exact e = k == 0 ? exact.front() : k == np ? exact.back() : exact_along(k * step_m);
      lat[k] = e.lat_deg;
      lon[k] = terrain_detail::longitude_in_range(e.lon_deg);
    }
    return exact.back();
  }
  for (std::size_t g = 0; g + 1 < exact.size(); ++g) {
    const int k0 = static_cast<int>(g) * every;
    const int n = std::min(every, np - k0);
    // The cubic through both ends with the exact slopes, in powers of the sample index
    // j = 0..n: value, slope per sample, and the two higher coefficients.
    const Exact& p0 = exact[g];
    const Exact& p1 = exact[g + 1];
    const double inv_n = 1.0 / n;
    const auto cubic = [&](double v0, double v1, double d0, double d1, double c[4]) {
      d0 *= step_m;
      d1 *= step_m;
      const double rise = v1 - v0;
      c[0] = v0;
      c[1] = d0;
      c[2] = (3.0 * rise * inv_n - 2.0 * d0 - d1) * inv_n;
      c[3] = (d0 + d1 - 2.0 * rise * inv_n) * inv_n * inv_n;
    };
    double lat_c[4], lon_c[4];
    cubic(p0.lat_deg, p1.lat_deg, p0.dlat_ds, p1.dlat_ds, lat_c);
    cubic(p0.lon_deg, p1.lon_deg, p0.dlon_ds, p1.dlon_ds, lon_c);
    terrain_detail::cubic_positions(lat_c, lon_c, n, lat + k0, lon + k0);
  }
  lat[np] = exact.back().lat_deg;
  lon[np] = terrain_detail::longitude_in_range(exact.back().lon_deg);
  return exact.back();
}

std::string where(const TerrainSource& source, const GeoPoint& point, double distance_m,
                  int index, int np) {
  char text[160];
  std::snprintf(text, sizeof text, " at %s, %.3f km from the start (sample %d of %d)",
                terrain_detail::format(point).c_str(), distance_m / 1000.0, index, np);
  return " of " + source.description() + text;
}

// Buffers a profile is built in, kept between the profiles of a fan.
struct Scratch {
  std::vector<Exact> exact;    // the exact points along the line
  std::vector<double> xs, ys;  // raster coordinates of a source that is not WGS 84 degrees
};

// Samples the profile along `path` into `result`, whose buffers are reused; its points
// only when `keep_points`.
void sample_along(TerrainSource& source, const GeodesicPath& path, const ProfileOptions& options,
                  bool keep_points, TerrainProfile& result, Scratch& scratch) {
  const double length_m = path.length_m;
  if (!(length_m >= kShortestPath_m) || !std::isfinite(length_m)) {
    char text[128];
    std::snprintf(text, sizeof text, "terrain: a path of %g m is too short for a profile "
                                     "(at least %g m)", length_m, kShortestPath_m);
    throw TerrainError(Kind::path_too_short, text);
  }
  if (!(options.spacing_m >= 0.0) || !std::isfinite(options.spacing_m)) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "terrain: profile spacing %g m is not a positive length (0 for the "
                  "raster's own)", options.spacing_m);
    throw TerrainError(Kind::invalid_spacing, text);
  }
  const double spacing_m = options.spacing_m > 0.0 ? options.spacing_m : source.default_spacing_m();
  const double intervals = length_m / spacing_m;
  if (!(intervals <= kMostIntervals)) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "terrain: profile spacing %g m over %.3f km needs %.0f intervals (at most "
                  "%.0f)", spacing_m, length_m / 1000.0, intervals, kMostIntervals);
    throw TerrainError(Kind::invalid_spacing, text);
  }
  // np = ceil(L / s), forgiving the last bits of rounding when L is a whole number of s.
  const int np = static_cast<int>(vtprop::interval_count(length_m, spacing_m));
  const double step_m = length_m / np;

  result.length_m = length_m;
  result.profile.spacing_m = static_cast<float>(step_m);
  const std::size_t count = static_cast<std::size_t>(np) + 1;
  result.profile.elevation_m.resize(count);
  TerrainSource::Impl& impl = source.impl();
  // Messages name a sample by its position, which a transformed or wrapped source keeps
  // only here.
  keep_points = keep_points || !impl.identity || impl.wraps;
  result.points.resize(keep_points ? count : 0);
  GeoPoint* points = result.points.data();
  float* elevations = result.profile.elevation_m.data();

  // The positions in the raster's coordinates, then their elevations many at a time.
  std::vector<double>& xs = scratch.xs;
  std::vector<double>& ys = scratch.ys;
  xs.resize(count);
  ys.resize(count);
  const Exact end = geodesic_positions(path, np, scratch.exact, ys.data(), xs.data());
  for (std::size_t k = 0; keep_points && k < count; ++k) points[k] = {ys[k], xs[k]};
  if (!impl.identity) {
    impl.to_raster_coordinates(count, xs.data(), ys.data());
  } else if (impl.wraps) {
    for (double& x : xs) x = impl.wrap_longitude(x);
  }
  terrain_detail::BilinearSampler sampler(impl);
  for (std::size_t k = 0; (k += sampler.at_many(xs.data() + k, ys.data() + k, count - k, elevations + k)) < count;
       ++k) {
    // Sample k is off the raster or nodata: a void fill, or the error naming it.
    double elevation = 0;
    const SampleStatus status = sampler.at(xs[k], ys[k], elevation);
    if (status == SampleStatus::nodata && options.void_fill_m) {
      elevations[k] = *options.void_fill_m;
      continue;
    }
    const GeoPoint point = keep_points ? points[k] : GeoPoint{ys[k], xs[k]};
    const std::string at = where(source, point, static_cast<double>(k) * step_m, static_cast<int>(k), np);
    if (status == SampleStatus::outside) throw TerrainError(Kind::outside_raster, "terrain: the path leaves the raster" + at);
    throw TerrainError(Kind::nodata,
                       "terrain: nodata on the path" + at + "; give a void fill height to use one instead");
  }
  result.start_azimuth_deg = azimuth_in_circle(path.start.azimuth_deg);
  result.end_azimuth_deg = azimuth_in_circle(end.azimuth_deg + 180.0);
}

TerrainProfile sample_along(TerrainSource& source, const GeodesicPath& path, const ProfileOptions& options) {
  TerrainProfile result;
  Scratch scratch;
  sample_along(source, path, options, true, result, scratch);
  return result;
}

}  // namespace

TerrainProfile profile_between(TerrainSource& source, GeoPoint from, GeoPoint to,
                               const ProfileOptions& options) {
  terrain_detail::check_coordinates(from, "start");
  terrain_detail::check_coordinates(to, "end");
  return sample_along(source, path_between(from, to), options);
}

TerrainProfile profile_along(TerrainSource& source, GeoPoint from, double azimuth_deg,
                             double length_m, const ProfileOptions& options) {
  terrain_detail::check_coordinates(from, "start");
  if (!std::isfinite(azimuth_deg)) {
    throw TerrainError(Kind::invalid_coordinates,
                       "terrain: azimuth " + std::to_string(azimuth_deg) + " is not finite");
  }
  return sample_along(source, path_along(from, azimuth_deg, length_m), options);
}

struct ProfileFan::Impl {
  TerrainSource* source;
  GeoPoint from;
  ProfileOptions options;
  std::optional<GeodesicPath> path;
  TerrainProfile profile;
  Scratch scratch;
};

ProfileFan::ProfileFan(TerrainSource& source, GeoPoint from, const ProfileOptions& options)
    : impl_(std::make_unique<Impl>(Impl{&source, from, options, {}, {}, {}})) {
  terrain_detail::check_coordinates(from, "start");
}
ProfileFan::ProfileFan(ProfileFan&&) noexcept = default;
ProfileFan& ProfileFan::operator=(ProfileFan&&) noexcept = default;
ProfileFan::~ProfileFan() = default;

double ProfileFan::aim(GeoPoint to) {
  terrain_detail::check_coordinates(to, "end");
  Impl& f = *impl_;
  f.path = path_between(f.from, to);
  return f.path->length_m;
}

const TerrainProfile& ProfileFan::profile() {
  Impl& f = *impl_;
  if (!f.path) {
    throw TerrainError(Kind::invalid_coordinates, "terrain: a profile fan has no end to sample to");
  }
  sample_along(*f.source, *f.path, f.options, false, f.profile, f.scratch);
  return f.profile;
}

}  // namespace vtprop

namespace vtprop {

CoordinateLinkResult predict_link(TerrainSource& source, GeoPoint tx, float tx_height_agl_m,
                                  GeoPoint rx, float rx_height_agl_m,
                                  const SystemParameters& system, Variability variability,
                                  const Levels& time, const Levels& location,
                                  const Levels& confidence, const ProfileOptions& options,
                                  LinkBudget budget) {
  terrain_detail::check_coordinates(tx, "transmitter");
  terrain_detail::check_coordinates(rx, "receiver");
  CoordinateLinkResult result{{}, profile_between(source, tx, rx, options)};
  budget.tx.azimuth_to_other_deg = result.profile.start_azimuth_deg;
  budget.rx.azimuth_to_other_deg = result.profile.end_azimuth_deg;
  result.link = vtprop::predict_link(result.profile.profile,
                                     Terminals{tx_height_agl_m, rx_height_agl_m}, system,
                                     variability, time, location, confidence, budget);
  return result;
}

CoordinateLinkResult predict_link(TerrainSource& source, GeoPoint tx, float tx_height_agl_m,
                                  GeoPoint rx, float rx_height_agl_m,
                                  const SystemParameters& system, Variability variability,
                                  const Levels& time, const Levels& location,
                                  const Levels& confidence, const ProfileOptions& options) {
  terrain_detail::check_coordinates(tx, "transmitter");
  terrain_detail::check_coordinates(rx, "receiver");
  CoordinateLinkResult result{{}, profile_between(source, tx, rx, options)};
  result.link = vtprop::predict_link(result.profile.profile,
                                     Terminals{tx_height_agl_m, rx_height_agl_m}, system,
                                     variability, time, location, confidence);
  return result;
}

}  // namespace vtprop
