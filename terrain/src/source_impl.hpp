// The inside of a TerrainSource: one GDAL dataset, its geometry, the transformations
// between WGS 84 and the raster's coordinates, and the block cache the samples read.
#pragma once

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vtprop/terrain.hpp"

namespace vtprop::terrain_detail {

// Whether the processor has 256-bit integer and floating-point vectors (AVX2), and
// whether it has 512-bit ones (AVX-512F), each found once.
bool has_avx2();
bool has_avx512();

// What one bilinear sample found.
enum class SampleStatus { ok, outside, nodata };

// Square blocks of the band converted to float, in a frame of posts padded by one copy of
// the outermost row and column on every side: padded post (c, r) is raster post
// (c - 1, r - 1), held at the edges. Each block holds one extra column and row taken from
// its neighbours, so the four posts around any point lie in one block, and a point in the
// raster's outer half pixel interpolates between an edge post and its copy. Nodata posts
// hold NaN. At most kMaxBlocks are kept; the least recently used one is replaced.
class BlockCache {
 public:
  static constexpr int kBlockShift = 9;
  static constexpr int kBlockSize = 1 << kBlockShift;  // 512 posts
  static constexpr std::size_t kMaxBlocks = 16;       // 16 blocks of 513 x 513 floats: 17 MB

  struct Block {
    int block_x = -1, block_y = -1;
    int x0 = 0, y0 = 0;  // first padded post held
    int stride = 0;      // posts per row
    std::vector<float> posts;
    std::uint64_t last_use = 0;
  };

  void attach(GDALRasterBand* band, int width, int height, std::optional<double> nodata);

  // Block (bx, y) of the padded frame.
  const Block& block(int bx, int by) {
    if (last_ != nullptr && last_->block_x == bx && last_->block_y == by) return *last_;
    return load(bx, by);
  }

 private:
  const Block& load(int bx, int by);

  GDALRasterBand* band_ = nullptr;
  int width_ = 0, height_ = 0;
  std::optional<double> nodata_;
  std::vector<Block> blocks_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  std::uint64_t clock_ = 0;
  Block* last_ = nullptr;
};

}  // namespace vtprop::terrain_detail

namespace vtprop {

struct TerrainSource::Impl {
  // What was opened, so that `reopen` can open it again.
  std::string path;                // a file or a directory; empty for a tile list
  std::vector<std::string> files;  // the tile list (or the directory's tiles)
  std::string description;

  GDALDatasetUniquePtr dataset;
  GDALRasterBand* band = nullptr;
  int width = 0, height = 0;
  std::array<double, 6> transform{};  // pixel corners to raster coordinates
  std::array<double, 6> inverse{};    // raster coordinates to pixel corners
  std::optional<double> nodata;

  OGRSpatialReference srs;
  bool geographic = false;  // raster coordinates are longitude, latitude
  bool identity = false;    // ... on WGS 84 in degrees: no transformation needed
  double x_min = 0, x_max = 0;
  std::unique_ptr<OGRCoordinateTransformation> to_raster, to_wgs84;
  double spacing_m = 0;

  terrain_detail::BlockCache cache;

  // A longitude in -180..180 moved by whole turns into the raster's extent when that
  // places it there (for a raster reaching beyond, such as one in 0..360).
  bool wraps = false;
  double wrap_longitude(double x) const {
    if (!wraps) return x;
    if (x < x_min && x + 360.0 <= x_max) return x + 360.0;
    if (x > x_max && x - 360.0 >= x_min) return x - 360.0;
    return x;
  }

  // WGS 84 points to raster coordinates, in place (x holds longitudes, y latitudes on
  // entry). Returns false when a point cannot be transformed (its x is then NaN).
  bool to_raster_coordinates(std::size_t count, double* x, double* y) const;

};

namespace terrain_detail {

// Bilinear elevations from one source, with the geometry held in locals and the current
// block remembered, for loops over many points.
class BilinearSampler {
 public:
  explicit BilinearSampler(TerrainSource::Impl& source)
      : cache_(source.cache),
        inverse_(source.inverse),
        width_(source.width),
        height_(source.height) {}

  // The elevation at raster coordinates (x, y).
  SampleStatus at(double x, double y, double& elevation_m) {
    const double px = inverse_[0] + inverse_[1] * x + inverse_[2] * y;
    const double py = inverse_[3] + inverse_[4] * x + inverse_[5] * y;
    // Inside the footprint (corner coordinates 0..width, 0..height); NaN is outside.
    if (!(px * (width_ - px) >= 0.0 && py * (height_ - py) >= 0.0)) return SampleStatus::outside;
    // Post-centred coordinates in the padded frame: 0.5 .. width + 0.5.
    const double u = px + 0.5, v = py + 0.5;
    const int col = static_cast<int>(u), row = static_cast<int>(v);
    const double fx = u - col, fy = v - row;
    const int bx = static_cast<int>(static_cast<unsigned>(col) >> BlockCache::kBlockShift);
    const int by = static_cast<int>(static_cast<unsigned>(row) >> BlockCache::kBlockShift);
    if (bx != block_x_ || by != block_y_) {
      const BlockCache::Block& block = cache_.block(bx, by);
      block_x_ = bx;
      block_y_ = by;
      posts_ = block.posts.data();
      origin_ = static_cast<std::ptrdiff_t>(block.y0) * block.stride + block.x0;
      stride_ = block.stride;
    }
    const float* p = posts_ + (row * stride_ + col - origin_);
    const float* q = p + stride_;
    const auto z00 = static_cast<double>(p[0]), z10 = static_cast<double>(p[1]);
    const auto z01 = static_cast<double>(q[0]), z11 = static_cast<double>(q[1]);
    const double upper = z00 + fx * (z10 - z00);
    const double lower = z01 + fx * (z11 - z01);
    elevation_m = upper + fy * (lower - upper);
    return std::isnan(elevation_m) ? SampleStatus::nodata : SampleStatus::ok;
  }

  // Which vectors at_many uses: the widest the processor has, or a given width (for
  // tests; eight only where has_avx512()).
  enum class Width { automatic, one, four, eight };
  // The elevations at raster coordinates (x[k], y[k]) into elevation_m[k], in order, up to
  // the first point that is not `ok` (whose index is returned; `count` when all are).
  // The same values as `at` to the bit.
  std::size_t at_many(const double* x, const double* y, std::size_t count, float* elevation_m,
                      Width width = Width::automatic);

 private:
  // Groups of four points from the first on, while every point of a group is in the
  // current block, inside and without nodata, and then the last count % 4 points with
  // the last four; returns how many points it took (a multiple of four, or count).
  std::size_t at_fours_avx2(const double* x, const double* y, std::size_t count, float* elevation_m);
  // The same eight points at a time with 512-bit vectors (a multiple of eight, or count).
  std::size_t at_eights_avx512(const double* x, const double* y, std::size_t count, float* elevation_m);

  BlockCache& cache_;
  const std::array<double, 6> inverse_;
  const double width_, height_;
  int block_x_ = -1, block_y_ = -1;
  const float* posts_ = nullptr;  // the current block's first post
  std::ptrdiff_t origin_ = 0;     // that post's index in a frame of the block's stride
  std::ptrdiff_t stride_ = 0;
};

// A longitude moved by whole turns into -180 .. 180.
inline double longitude_in_range(double lon_deg) {
  if (lon_deg >= 180.0) return lon_deg - 360.0 * std::floor((lon_deg + 180.0) / 360.0);
  if (lon_deg < -180.0) return lon_deg + 360.0 * std::floor((180.0 - lon_deg) / 360.0);
  return lon_deg;
}

// Latitude and longitude at samples j = 0 .. n - 1 of a cubic run of a profile's
// positions (coefficients in powers of j), into lat[j] and lon[j], the longitude brought
// into -180 .. 180; eight or four samples at a time where the processor has the vectors
// (or as `width` says), the same to the bit.
void cubic_positions(const double lat_c[4], const double lon_c[4], int n, double* lat, double* lon,
                     BilinearSampler::Width width = BilinearSampler::Width::automatic);

}  // namespace terrain_detail

}  // namespace vtprop
