// Elevation sources: opening rasters and tile mosaics through GDAL, their coordinate
// systems, and the block cache.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <sstream>

#include "geo_format.hpp"
#include "source_impl.hpp"

namespace vtprop {

TerrainError::TerrainError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

namespace terrain_detail {

// The band is kept as a bare pointer, so the dataset that owns it must outlive the cache. Blocks,
// index and last_ go together: the index holds slots of blocks_ and last_ points into it.
void BlockCache::attach(GDALRasterBand* band, int width, int height,
                        std::optional<double> nodata) {
  band_ = band;
  width_ = width;
  height_ = height;
  nodata_ = nodata;
  blocks_.clear();
  index_.clear();
  last_ = nullptr;
}

namespace {
// The index key of block (bx, by).
std::uint64_t block_key(int bx, int by) {
  // The row goes in the high 32 bits and the column in the low 32: block (3, 2) gives 2 * 2^32 + 3
  // = 8589934595. Casting through uint32_t first stops a negative column from spreading its sign
  // over the row.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(by)) << 32) |
         static_cast<std::uint32_t>(bx);
}
}  // namespace

// Finds the block by key or reads it into a slot, and leaves last_ pointing at it. The returned
// reference must be used before another load, which may give the same slot to a different block.
const BlockCache::Block& BlockCache::load(int bx, int by) {
  const std::uint64_t key = block_key(bx, by);
  // A new number for this call, so no two blocks carry the same last_use and the oldest is never
  // in doubt.
  ++clock_;
  if (const auto found = index_.find(key); found != index_.end()) {
    last_ = &blocks_[found->second];
    last_->last_use = clock_;
    return *last_;
  }
  std::size_t slot = blocks_.size();
  if (blocks_.size() < kMaxBlocks) {
    blocks_.emplace_back();
  } else {
    // The cache is full: the slot with the smallest last_use, the block loaded or found longest
    // ago, is taken over.
    slot = static_cast<std::size_t>(
        std::min_element(blocks_.begin(), blocks_.end(),
                         [](const Block& a, const Block& b) { return a.last_use < b.last_use; }) -
        blocks_.begin());
    // This must come before block_x and block_y are overwritten below. Otherwise the old key would
    // stay in the index and lead to another block's posts.
    index_.erase(block_key(blocks_[slot].block_x, blocks_[slot].block_y));
  }
  Block& block = blocks_[slot];
  block.block_x = bx;
  block.block_y = by;
  block.x0 = bx * kBlockSize;
  block.y0 = by * kBlockSize;
  // The padded frame is two posts wider and higher than the raster.
  block.stride = std::min(kBlockSize + 1, width_ + 2 - block.x0);
  const int rows = std::min(kBlockSize + 1, height_ + 2 - block.y0);
  // A reused slot may still hold old posts; the copy at the end writes the full stride by rows, so
  // none survive.
  block.posts.resize(static_cast<std::size_t>(block.stride) * static_cast<std::size_t>(rows));
  block.last_use = clock_;
  // The raster posts behind the block: padded post c is raster post c - 1, held at 0 and
  // width - 1.
  const auto raster = [](int padded, int size) { return std::clamp(padded - 1, 0, size - 1); };
  // For a raster 10 posts wide, padded posts 0 and 1 both give column 0, post 5 gives column 4,
  // and posts 10 and 11 both give column 9. The window read is therefore narrower than the block
  // wherever it includes the padding.
  const int col0 = raster(block.x0, width_), col1 = raster(block.x0 + block.stride - 1, width_);
  const int row0 = raster(block.y0, height_), row1 = raster(block.y0 + rows - 1, height_);
  const int read_width = col1 - col0 + 1, read_height = row1 - row0 + 1;
  std::vector<float> read(static_cast<std::size_t>(read_width) * static_cast<std::size_t>(read_height));
  // The buffer has the same size as the window, so GDAL copies posts without resampling and
  // converts them to float.
  const CPLErr err = band_->RasterIO(GF_Read, col0, row0, read_width, read_height, read.data(),
                                     read_width, read_height, GDT_Float32, 0, 0, nullptr);
  if (err != CE_None) {
    // An unreadable block is a void: its samples report nodata rather than garbage.
    std::fill(read.begin(), read.end(), std::nanf(""));
  } else if (nodata_) {
    // The posts are floats, so the nodata value is rounded to float before comparing: 0.1 as a
    // double would never equal a post holding 0.1f. A nodata value that is itself NaN matches
    // nothing here, but such posts are NaN already.
    const float void_value = static_cast<float>(*nodata_);
    for (float& post : read) {
      if (post == void_value) post = std::nanf("");
    }
  }
  // Rows and columns go through the same clamping as the window, which repeats the outermost
  // raster posts into the padding.
  for (int r = 0; r < rows; ++r) {
    const float* from = read.data() + static_cast<std::size_t>(raster(block.y0 + r, height_) - row0) *
                                          static_cast<std::size_t>(read_width);
    float* to = block.posts.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(block.stride);
    for (int c = 0; c < block.stride; ++c) to[c] = from[raster(block.x0 + c, width_) - col0];
  }
  index_[key] = slot;
  last_ = &block;
  return block;
}

}  // namespace terrain_detail

namespace {

using Kind = TerrainError::Kind;

// Both ways of opening a source call this first. With call_once, a second thread arriving
// meanwhile waits until the drivers are registered and the option is set.
void register_drivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // A virtual raster (a VRT, or the mosaic of a tile list) normally shares its sources'
    // datasets with every other one naming the same files, so two handles on one mosaic
    // would read one tile dataset from two threads. Unless the process decided otherwise,
    // each virtual raster gets datasets of its own.
    if (CPLGetConfigOption("VRT_SHARED_SOURCE", nullptr) == nullptr) {
      CPLSetConfigOption("VRT_SHARED_SOURCE", "NO");
    }
  });
}

// GDAL reports through a handler; while opening, its messages are kept for the
// exception instead of being printed.
class QuietErrors {
 public:
  // Clearing the last error here means that last() cannot report something left from before this
  // scope. The destructor pops the handler pushed here, so copying is ruled out: a copy would pop
  // twice.
  QuietErrors() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietErrors() { CPLPopErrorHandler(); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  // The text starts with ": " so that it can be appended straight to a message, and is empty when
  // GDAL has nothing to say.
  static std::string last() {
    const char* message = CPLGetLastErrorMsg();
    return message != nullptr && *message != '\0' ? std::string(": ") + message : std::string();
  }
};

// Case is ignored, so N47E008.HGT counts. The lambda takes an unsigned char because tolower is
// undefined for negative values.
bool has_hgt_extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".hgt";
}

// Lists the directory itself without descending into subdirectories. An empty result is an error,
// so callers may use front().
std::vector<std::string> hgt_tiles_in(const std::string& directory) {
  std::vector<std::string> tiles;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.is_regular_file() && has_hgt_extension(entry.path())) {
      tiles.push_back(entry.path().string());
    }
  }
  // A directory that cannot be opened gives an empty iteration, not an exception, so the failure
  // is picked up here.
  if (error) {
    throw TerrainError(Kind::open_failed,
                       "terrain: cannot read directory " + directory + ": " + error.message());
  }
  // Directory order is unspecified. Sorting gives the mosaic the same tile order each time, which
  // matters where tiles overlap, as a later one covers an earlier one.
  std::sort(tiles.begin(), tiles.end());
  if (tiles.empty()) {
    throw TerrainError(Kind::open_failed, "terrain: no .hgt tiles in directory " + directory);
  }
  return tiles;
}

// Also accepts the XML text of a virtual raster, which open_mosaic passes in place of a file name.
// The dataset is not opened as shared, so two calls with one name give two handles.
GDALDatasetUniquePtr open_raster(const std::string& file) {
  QuietErrors quiet;
  GDALDatasetUniquePtr dataset(GDALDataset::FromHandle(
      GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
  if (!dataset) {
    throw TerrainError(Kind::open_failed,
                       "terrain: cannot open " + file + " as a raster" + QuietErrors::last());
  }
  return dataset;
}

// Tiles joined into one virtual raster held in memory. Each tile is opened first so that
// a bad one is named; the mosaic then reads them by name.
GDALDatasetUniquePtr open_mosaic(const std::vector<std::string>& files,
                                 const std::string& description) {
  std::vector<const char*> names;
  for (const std::string& file : files) {
    // The dataset is closed again at once; the call is made for the exception it throws.
    open_raster(file);
    // These pointers refer to the strings in files, which must stay unchanged until the mosaic is
    // built.
    names.push_back(file.c_str());
  }
  QuietErrors quiet;
  int usage_error = 0;
  GDALDatasetUniquePtr mosaic(GDALDataset::FromHandle(GDALBuildVRT(
      "", static_cast<int>(names.size()), nullptr, names.data(), nullptr, &usage_error)));
  // The builder leaves out, with a warning, a tile it cannot join (another coordinate
  // system, another band count): a mosaic with a hole where a tile was named is refused.
  const bool tile_left_out = CPLGetLastErrorType() != CE_None;
  char** xml = mosaic ? mosaic->GetMetadata("xml:VRT") : nullptr;
  if (tile_left_out || xml == nullptr || xml[0] == nullptr) {
    throw TerrainError(Kind::open_failed,
                       "terrain: cannot join the tiles of " + description + QuietErrors::last());
  }
  // The builder's mosaic reads its tiles through a pool that every mosaic built on this
  // thread shares; opened again from its description, it reads them through datasets of
  // its own (see register_drivers).
  const std::string description_xml = xml[0];
  mosaic.reset();
  return open_raster(description_xml);
}

// Metres of meridian arc per degree of latitude on WGS 84.
double meridian_metres_per_degree(double lat_deg) {
  // The meridian's radius of curvature at this latitude, a (1 - e2) / w^3, times the radians in a
  // degree. It gives about 110574 m at the equator and 111694 m at the poles.
  constexpr double a = 6378137.0, f = 1.0 / 298.257223563;
  constexpr double e2 = f * (2.0 - f);
  const double s = std::sin(lat_deg * std::numbers::pi / 180.0);
  const double w = std::sqrt(1.0 - e2 * s * s);
  return a * (1.0 - e2) / (w * w * w) * std::numbers::pi / 180.0;
}

// Fills in the rest of an Impl whose dataset and description are already set. The steps build on
// one another: the coordinate system decides whether transformations are needed and how the
// spacing is computed, and the cache comes last.
void set_up(TerrainSource::Impl& impl) {
  GDALDataset& ds = *impl.dataset;
  if (ds.GetRasterCount() < 1) {
    throw TerrainError(Kind::no_elevation_band,
                       "terrain: " + impl.description + " holds no raster band");
  }
  impl.band = ds.GetRasterBand(1);
  impl.width = ds.GetRasterXSize();
  impl.height = ds.GetRasterYSize();
  if (impl.width < 1 || impl.height < 1) {
    throw TerrainError(Kind::no_elevation_band,
                       "terrain: " + impl.description + " holds an empty raster");
  }
  if (ds.GetGeoTransform(impl.transform.data()) != CE_None) {
    // No georeferencing: GDAL's default (0, 1, 0, 0, 0, 1) leaves the raster unplaced.
    throw TerrainError(Kind::open_failed,
                       "terrain: " + impl.description + " has no geotransform");
  }
  // The inverse takes raster coordinates to pixels, which sampling and nodata_in both rely on, so
  // a raster without one is refused.
  if (!GDALInvGeoTransform(impl.transform.data(), impl.inverse.data())) {
    throw TerrainError(Kind::open_failed,
                       "terrain: " + impl.description + " has a singular geotransform");
  }
  int has_nodata = 0;
  const double nodata = impl.band->GetNoDataValue(&has_nodata);
  if (has_nodata) impl.nodata = nodata;

  OGRSpatialReference wgs84;
  wgs84.SetWellKnownGeogCS("WGS84");
  wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const OGRSpatialReference* srs = ds.GetSpatialRef();
  // A raster that names no coordinate system is taken to be in WGS 84 longitude and latitude.
  impl.srs = srs != nullptr && !srs->IsEmpty() ? *srs : wgs84;
  // GDAL 3 follows the authority's axis order (latitude first for EPSG:4326); points
  // here are always given longitude (or easting) first.
  impl.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  impl.geographic = impl.srs.IsGeographic();
  // When this holds, raster coordinates are already WGS 84 degrees and both transformations stay
  // null, so code must test identity before using them. The unit must be the degree, 0.01745
  // radians.
  impl.identity = impl.geographic && impl.srs.IsSame(&wgs84) &&
                  std::fabs(impl.srs.GetAngularUnits() - std::numbers::pi / 180.0) < 1e-15;
  if (!impl.identity) {
    QuietErrors quiet;
    impl.to_raster.reset(OGRCreateCoordinateTransformation(&wgs84, &impl.srs));
    impl.to_wgs84.reset(OGRCreateCoordinateTransformation(&impl.srs, &wgs84));
    if (!impl.to_raster || !impl.to_wgs84) {
      throw TerrainError(Kind::open_failed, "terrain: no transformation between WGS 84 and " +
                                                impl.description + "'s coordinate system" +
                                                QuietErrors::last());
    }
  }
  const auto& t = impl.transform;
  // The x of the four corners. With a rotated raster the extremes can lie at any of them, so the
  // minimum and maximum are taken over the four.
  const double xs[4] = {t[0], t[0] + t[1] * impl.width, t[0] + t[2] * impl.height,
                        t[0] + t[1] * impl.width + t[2] * impl.height};
  impl.x_min = *std::min_element(xs, xs + 4);
  impl.x_max = *std::max_element(xs, xs + 4);
  // A raster running from 0 to 360 sets this; one running from -180 to 180 does not.
  impl.wraps = impl.geographic && (impl.x_min < -180.0 || impl.x_max > 180.0);

  // The pixel height along the raster's y axis.
  const double pixel_height = std::hypot(t[2], t[5]);
  if (impl.geographic) {
    // Angular units are radians per unit, so this is the pixel height in degrees. A height of
    // 1/3600 degree centred on latitude 45 comes to about 30.9 m.
    const double degrees = pixel_height * impl.srs.GetAngularUnits() * 180.0 / std::numbers::pi;
    const double centre_y = t[3] + t[4] * impl.width / 2.0 + t[5] * impl.height / 2.0;
    impl.spacing_m = degrees * meridian_metres_per_degree(std::clamp(centre_y, -90.0, 90.0));
  } else {
    // Linear units are metres per unit: a height of 10 international feet gives 3.048 m.
    impl.spacing_m = pixel_height * impl.srs.GetLinearUnits();
  }

  impl.cache.attach(impl.band, impl.width, impl.height, impl.nodata);
}

}  // namespace

namespace terrain_detail {
void check_coordinates(const GeoPoint& point, const char* what) {
  // Written as the negation of what is valid so that a NaN, which fails each comparison, is
  // refused too. Both ends of the ranges are accepted.
  if (!(point.lat_deg >= -90.0 && point.lat_deg <= 90.0 && point.lon_deg >= -180.0 &&
        point.lon_deg <= 180.0)) {
    throw TerrainError(Kind::invalid_coordinates,
                       std::string("terrain: ") + what + " " + format(point) +
                           " is not a position (latitude -90..90, longitude -180..180)");
  }
}
}  // namespace terrain_detail

// Converts in place: longitude in x and latitude in y become raster x and y. The result is false
// if some point has no position there; the others are still converted.
bool TerrainSource::Impl::to_raster_coordinates(std::size_t count, double* x,
                                                double* y) const {
  bool all = true;
  if (!identity && count > 0) {
    std::vector<int> success(count, 0);
    QuietErrors quiet;
    // Success is judged point by point from the flags, so one failure does not discard the rest of
    // the batch.
    to_raster->Transform(count, x, y, nullptr, success.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (!success[i] || !std::isfinite(x[i]) || !std::isfinite(y[i])) {
        // A NaN x is enough to mark the point: it makes both pixel coordinates NaN, even where its
        // coefficient is 0, and the vector samplers' inside tests then fail.
        x[i] = std::nan("");
        all = false;
      }
    }
  }
  if (geographic) {
    // Applies to identity rasters as well, since one in WGS 84 degrees may still run from 0 to
    // 360.
    for (std::size_t i = 0; i < count; ++i) x[i] = wrap_longitude(x[i]);
  }
  return all;
}

TerrainSource::TerrainSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defaulted here, where Impl is a complete type. A source that has been moved from has
// no Impl and must be assigned again before its other methods are used.
TerrainSource::TerrainSource(TerrainSource&&) noexcept = default;
TerrainSource& TerrainSource::operator=(TerrainSource&&) noexcept = default;
TerrainSource::~TerrainSource() = default;

TerrainSource TerrainSource::open(const std::string& path) {
  register_drivers();
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->description = path;
  std::error_code error;
  // With the error code, a path that cannot be examined counts as no directory and goes on to
  // open_raster, whose exception carries GDAL's reason.
  if (std::filesystem::is_directory(path, error)) {
    impl->files = hgt_tiles_in(path);
    impl->dataset = impl->files.size() == 1 ? open_raster(impl->files.front())
                                            : open_mosaic(impl->files, path);
  } else {
    impl->dataset = open_raster(path);
  }
  set_up(*impl);
  return TerrainSource(std::move(impl));
}

TerrainSource TerrainSource::open(const std::vector<std::string>& files) {
  register_drivers();
  if (files.empty()) {
    throw TerrainError(Kind::open_failed, "terrain: an empty list of tiles");
  }
  auto impl = std::make_unique<Impl>();
  impl->files = files;
  // Three tiles starting with a.hgt are described as "a.hgt and 2 more tiles". The path is left
  // empty here, which is how reopen tells a list from a single path.
  impl->description = files.size() == 1
                          ? files.front()
                          : files.front() + " and " + std::to_string(files.size() - 1) +
                                " more tile" + (files.size() > 2 ? "s" : "");
  impl->dataset =
      files.size() == 1 ? open_raster(files.front()) : open_mosaic(files, impl->description);
  set_up(*impl);
  return TerrainSource(std::move(impl));
}

// Opens from the names again, with a new dataset and an empty block cache. A directory is listed
// afresh, so tiles added or removed since then make a difference.
TerrainSource TerrainSource::reopen() const {
  return impl_->path.empty() ? open(impl_->files) : open(impl_->path);
}

// Drops the blocks GDAL holds for the dataset; the posts copied into the block cache stay.
void TerrainSource::release_raster_blocks() { impl_->dataset->FlushCache(false); }

std::optional<double> TerrainSource::elevation_m(GeoPoint point) {
  terrain_detail::check_coordinates(point, "point");
  double x = point.lon_deg, y = point.lat_deg;
  // The result is not checked: a point without a position carries a NaN x into the sampler, whose
  // status decides what is returned.
  impl_->to_raster_coordinates(1, &x, &y);
  double elevation = 0;
  terrain_detail::BilinearSampler sampler(*impl_);
  if (sampler.at(x, y, elevation) != terrain_detail::SampleStatus::ok) return std::nullopt;
  return elevation;
}

double TerrainSource::default_spacing_m() const { return impl_->spacing_m; }

std::string TerrainSource::crs_wkt() const {
  char* wkt = nullptr;
  impl_->srs.exportToWkt(&wkt);
  std::string text = wkt != nullptr ? wkt : "";
  // GDAL allocates the text, so it is copied into the string first and then released with GDAL's
  // own function.
  CPLFree(wkt);
  return text;
}

std::array<double, 6> TerrainSource::geotransform() const { return impl_->transform; }
int TerrainSource::width() const { return impl_->width; }
int TerrainSource::height() const { return impl_->height; }
std::optional<double> TerrainSource::nodata() const { return impl_->nodata; }

// Tells whether a pixel met by the box, given as x, y, x, y of two opposite corners in raster
// coordinates, is void. Posts of unreadable blocks are NaN too and count, but not when the raster
// declares no nodata value, as nothing is then examined.
bool TerrainSource::nodata_in(const std::array<double, 4>& box) {
  if (!impl_->nodata) return false;
  const auto& inv = impl_->inverse;
  // The mapping to pixels is affine, so the extremes over the box are found at its corners, even
  // for a rotated raster.
  double px_min = 1e300, px_max = -1e300, py_min = 1e300, py_max = -1e300;
  for (const double x : {box[0], box[2]})
    for (const double y : {box[1], box[3]}) {
      const double px = inv[0] + inv[1] * x + inv[2] * y, py = inv[3] + inv[4] * x + inv[5] * y;
      px_min = std::min(px_min, px), px_max = std::max(px_max, px);
      py_min = std::min(py_min, py), py_max = std::max(py_max, py);
    }
  // Padded posts (raster post + 1) of the pixels the box meets, clamped to the raster.
  const auto span = [](double low, double high, int size) {
    // Clamping happens before the cast, so a huge coordinate cannot overflow the int. In a raster
    // 10 wide, pixels -0.4 to 3.2 floor to -1 and 3, clamp to 0 and 3, and give padded posts 1 to
    // 4.
    const int a = static_cast<int>(std::clamp(std::floor(low), 0.0, double(size - 1)));
    const int b = static_cast<int>(std::clamp(std::floor(high), 0.0, double(size - 1)));
    return std::pair{a + 1, b + 1};
  };
  // This has to precede span, which would pull a box lying wholly outside onto the edge pixels. If
  // the corners are all NaN, the extremes keep their starting values and the answer is false.
  if (!(px_max >= 0.0 && px_min <= impl_->width && py_max >= 0.0 && py_min <= impl_->height)) return false;
  const auto [c0, c1] = span(px_min, px_max, impl_->width);
  const auto [r0, r1] = span(py_min, py_max, impl_->height);
  constexpr int shift = terrain_detail::BlockCache::kBlockShift;
  for (int by = r0 >> shift; by <= r1 >> shift; ++by)
    for (int bx = c0 >> shift; bx <= c1 >> shift; ++bx) {
      // The reference is finished with before the next block is asked for, which may take over its
      // slot.
      const terrain_detail::BlockCache::Block& block = impl_->cache.block(bx, by);
      const int rows = static_cast<int>(block.posts.size()) / block.stride;
      // The posts wanted, cut to those this block holds. Neighbouring blocks share a row or column
      // of posts, so some may be looked at twice.
      for (int r = std::max(r0, block.y0); r <= std::min(r1, block.y0 + rows - 1); ++r)
        for (int c = std::max(c0, block.x0); c <= std::min(c1, block.x0 + block.stride - 1); ++c)
          if (std::isnan(block.posts[static_cast<std::size_t>(r - block.y0) * static_cast<std::size_t>(block.stride) +
                                     static_cast<std::size_t>(c - block.x0)]))
            return true;
    }
  return false;
}
const std::string& TerrainSource::description() const { return impl_->description; }

GeoPoint TerrainSource::to_geographic(double x, double y) const {
  double lon = x, lat = y;
  if (!impl_->identity) {
    int success = 0;
    QuietErrors quiet;
    impl_->to_wgs84->Transform(1, &lon, &lat, nullptr, &success);
    if (!success || !std::isfinite(lon) || !std::isfinite(lat)) {
      std::ostringstream message;
      // 17 significant digits identify a double exactly, so the message shows the very coordinates
      // that failed.
      message.precision(17);
      message << "terrain: raster coordinates (" << x << ", " << y << ") of "
              << impl_->description << " have no WGS 84 position";
      throw TerrainError(Kind::invalid_coordinates, message.str());
    }
  }
  return GeoPoint{lat, lon};
}

std::array<double, 2> TerrainSource::from_geographic(GeoPoint point) const {
  terrain_detail::check_coordinates(point, "point");
  double x = point.lon_deg, y = point.lat_deg;
  // Unlike elevation_m, which answers with an empty value, this throws when the point cannot be
  // expressed in the raster's system.
  if (!impl_->to_raster_coordinates(1, &x, &y)) {
    throw TerrainError(Kind::invalid_coordinates,
                       "terrain: " + terrain_detail::format(point) + " has no position in " +
                           impl_->description + "'s coordinate system");
  }
  return {x, y};
}

}  // namespace vtprop
