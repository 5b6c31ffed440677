// vtprop terrain: ground elevations from digital elevation models, and terrain profiles
// along geodesics between points named by latitude and longitude.
//
// Conventions
// - Positions are WGS 84 latitude and longitude in degrees (north and east positive).
// - A raster's sample values sit at pixel centres: the geotransform gives pixel corners,
//   so post (col, row) lies at corner coordinates (col + 0.5, row + 0.5). Between posts
//   elevations are bilinear; in the outer half pixel of the raster (inside its footprint
//   but beyond the outermost centres) the edge posts are used as they stand.
// - Elevations are used as the raster gives them (heights above the geoid for SRTM); no
//   geoid model is applied. The nodata value is honoured: an interpolated elevation that
//   would use a nodata post is no elevation.
// - A profile between two points of geodesic length L at spacing s has np intervals of
//   exactly L / np (the model needs even spacing): np = ceil(L / s), or round(L / s) when
//   L / s is within 1e-9 of it (interval_count). L, s and L / np are doubles; the model's
//   interval is L / np rounded once to a float. The default spacing is the raster's pixel
//   size in metres along the meridian.
//
// Threads: a TerrainSource is one open raster with its own block cache. Use it from one
// thread at a time; give every other thread its own handle with `reopen()`. Mosaics and
// VRTs open their tiles privately (opening a source sets GDAL's VRT_SHARED_SOURCE to NO
// for the process unless it was set), so no two handles share a tile dataset.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vtprop/vtprop.hpp"

namespace vtprop {

// A WGS 84 position: latitude -90..90, longitude -180..180, degrees.
struct GeoPoint {
  double lat_deg;
  double lon_deg;
};

// Thrown for terrain that cannot be read or a path that cannot be sampled. `what()` names
// the source and the position concerned.
class TerrainError : public std::runtime_error {
 public:
  enum class Kind {
    open_failed,          // the file, directory or tile list does not open as a raster
    no_elevation_band,    // it opens but holds no raster band
    outside_raster,       // a point lies outside every raster of the source
    nodata,               // a point meets the nodata value (and no void fill was given)
    invalid_coordinates,  // latitude, longitude or azimuth out of range or not finite
    invalid_spacing,      // a spacing below zero, not finite, or needing too many points
    path_too_short,       // a path under 1 m long (or a length that is not finite)
  };
  TerrainError(Kind kind, const std::string& message);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// An elevation source: one raster band read by blocks through a cache, so a mosaic far
// larger than memory can be sampled. Movable, not copyable (see `reopen`).
class TerrainSource {
 public:
  // A raster file of any format GDAL reads (GeoTIFF, DTED, .hgt, ...), a VRT, or a
  // directory whose SRTM `.hgt` tiles (any case of the extension) are joined into one
  // mosaic. Band 1 is the elevation. Throws TerrainError open_failed or no_elevation_band.
  static TerrainSource open(const std::string& path);
  // Several tiles of one coordinate system joined into one mosaic; where tiles overlap
  // the later one wins. Throws as above, and open_failed for an empty list or tiles that
  // cannot be joined (two coordinate systems, different band counts).
  static TerrainSource open(const std::vector<std::string>& files);

  // A new handle on the same files, with its own cache, for another thread.
  TerrainSource reopen() const;
  // Lets go of what GDAL keeps of the raster behind this handle's cache (whose posts stay):
  // a run that keeps a handle per thread for long calls it now and then, so that each
  // handle does not hold the raster's blocks twice.
  void release_raster_blocks();

  TerrainSource(TerrainSource&&) noexcept;
  TerrainSource& operator=(TerrainSource&&) noexcept;
  ~TerrainSource();

  // The bilinear elevation at a point, metres as the raster gives them; nullopt outside
  // the raster or where a post used is nodata. Throws TerrainError invalid_coordinates
  // for a latitude or longitude out of range or not finite.
  std::optional<double> elevation_m(GeoPoint point);

  // The raster's pixel height in metres along the meridian, at the raster's centre for a
  // geographic raster; the pixel height in linear units (converted to metres) for a
  // projected one.
  double default_spacing_m() const;

  // For map makers: the raster's coordinate system (WKT; EPSG:4326 when the file names
  // none), its geotransform (pixel corners), its size in pixels, and conversions between
  // WGS 84 and the raster's own coordinates (longitude, latitude for a geographic raster;
  // identity for EPSG:4326). The conversions throw invalid_coordinates when a point
  // cannot be transformed.
  std::string crs_wkt() const;
  std::array<double, 6> geotransform() const;
  int width() const;
  int height() const;
  GeoPoint to_geographic(double x, double y) const;
  std::array<double, 2> from_geographic(GeoPoint point) const;
  std::optional<double> nodata() const;
  // Whether any post whose pixel meets the box (raster coordinates, min x, min y, max x,
  // max y) holds the nodata value.
  bool nodata_in(const std::array<double, 4>& box);

  // What the source was opened from (a path, or the first tile and a count), for messages.
  const std::string& description() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit TerrainSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct ProfileOptions {
  double spacing_m = 0;  // 0: the source's default spacing; otherwise > 0
  // A height used where the raster holds nodata; without it nodata on the path is an
  // error naming the first such position.
  std::optional<float> void_fill_m;
};

// A profile ready for a point-to-point path, with where each elevation was taken.
struct TerrainProfile {
  vtprop::Profile profile;      // elevation_m[i] at points[i], spacing L / np
  std::vector<GeoPoint> points;  // np + 1 positions along the geodesic, from the start
  double length_m;               // L, the geodesic length
  // The geodesic's azimuths, degrees clockwise from true north in [0, 360): at the start
  // toward the end, and at the end toward the start.
  double start_azimuth_deg = 0.0;
  double end_azimuth_deg = 0.0;
};

// The profile along the WGS 84 geodesic from `from` to `to`.
//
// Positions: exact geodesic points every 256 samples (and never more than 20 km apart),
// cubic Hermite interpolation of latitude and longitude (with the exact azimuths as
// slopes) in between; the interpolated positions stay within 1 cm of the exact geodesic
// (under 1 mm at mid latitudes), and every sample is exact beyond latitude 84 degrees.
//
// Throws TerrainError: invalid_coordinates, invalid_spacing, path_too_short (under 1 m),
// outside_raster (the first sample outside, with its distance from the start), nodata
// (the first nodata sample, unless `void_fill_m` is set).
TerrainProfile profile_between(TerrainSource& source, GeoPoint from, GeoPoint to,
                               const ProfileOptions& options = {});

// The profile from `from` along the geodesic that leaves it at `azimuth_deg` (clockwise
// from north, any finite value) for `length_m` metres (a coverage radial). Throws as
// profile_between does.
TerrainProfile profile_along(TerrainSource& source, GeoPoint from, double azimuth_deg,
                             double length_m, const ProfileOptions& options = {});

// Profiles from one start to many ends, as a map takes them to its cells: each end's
// geodesic is solved once and its length known before its profile is sampled, and the
// buffers are kept from one end to the next. Every profile equals profile_between's from
// the same start to the same end, to the bit. Holds the source by reference; one thread
// at a time.
class ProfileFan {
 public:
  // Throws TerrainError invalid_coordinates for a start that is not a position.
  ProfileFan(TerrainSource& source, GeoPoint from, const ProfileOptions& options = {});
  ProfileFan(ProfileFan&&) noexcept;
  ProfileFan& operator=(ProfileFan&&) noexcept;
  ~ProfileFan();

  // Solves the geodesic from the start to `to`; returns its length, m. Throws
  // invalid_coordinates for an end that is not a position.
  double aim(GeoPoint to);
  // The profile along the geodesic last aimed at, valid until the next call; its points
  // (the positions) may be left out. Throws as profile_between does.
  const TerrainProfile& profile();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A point-to-point prediction between two positions: the profile from the transmitter to
// the receiver (profile_between) given to the library's `predict_link` with the antenna
// heights above ground. The result is the one the library gives for that profile, with
// the profile used.
struct CoordinateLinkResult {
  LinkResult link;
  TerrainProfile profile;
};

// Throws TerrainError as profile_between does (the transmitter is the start), and
// vtprop::Error as the library's predict_link does (heights, frequency, levels, ...).
CoordinateLinkResult predict_link(TerrainSource& source, GeoPoint tx, float tx_height_agl_m,
                                  GeoPoint rx, float rx_height_agl_m,
                                  const SystemParameters& system, Variability variability,
                                  const Levels& time, const Levels& location,
                                  const Levels& confidence, const ProfileOptions& options = {});
// The same with a link budget: each end's azimuth toward the other is the geodesic's
// (the budget's `azimuth_to_other_deg` are replaced).
CoordinateLinkResult predict_link(TerrainSource& source, GeoPoint tx, float tx_height_agl_m,
                                  GeoPoint rx, float rx_height_agl_m,
                                  const SystemParameters& system, Variability variability,
                                  const Levels& time, const Levels& location,
                                  const Levels& confidence, const ProfileOptions& options,
                                  LinkBudget budget);

}  // namespace vtprop
