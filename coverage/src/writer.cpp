// Writing a map part by part: the tiled GeoTIFF as rows of cells arrive, its overviews and
// COG copy, then the pictures from the finished GeoTIFF a strip at a time.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <tuple>
#include <limits>
#include <mutex>

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <png.h>
#include <unistd.h>

#include "pictures.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::coverage {
namespace fs = std::filesystem;

namespace {

// Builds a map's files from parts that need not be in memory together. MapWriter creates a
// two-band GeoTIFF (values, warning levels), write_rows fills it while adding up the summary and
// the value range, and finish closes it, then reads it back to make the COG and the pictures.
// Output goes to temporary names and is renamed once the writing has succeeded, so a failure
// before that leaves earlier files as they were. StagedFiles offers the same staging to other
// writers, and write_geotiff_bands writes whole bands in one call to the path it is given.
constexpr int kBlock = kTileCells;  // GeoTIFF tiles, and the rows read back at a time

// GDAL's errors for the duration of a write are collected, not printed.
class QuietGdal {
 public:
  // The reset matters as much as the handler: later tests of CPLGetLastErrorType must see only
  // errors raised since this object was made. It also wipes the message of an enclosing QuietGdal,
  // so a caller must copy last() before anything that makes another one.
  QuietGdal() {
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;
  static std::string last() {
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? message : "unknown GDAL error";
  }
};

// The name stays in the target's directory, so the final rename does not cross file systems. It
// depends only on the path and the process, so the same name can be worked out again elsewhere:
// for process 41, "a.tif" gives "a.tif.partial-41".
std::string temporary_name(const std::string& path) {
  return path + ".partial-" + std::to_string(::getpid());
}

// The GeoTIFF the pictures are drawn from: the map's own, or a scratch one beside the
// first file asked for when no GeoTIFF is.
std::string values_path(const OutputPaths& p) {
  if (!p.geotiff.empty()) return p.geotiff;
  // With only "a.png" and "a.kml" asked for, the scratch file is "a.png.values.tif". An empty
  // result means that no output was asked for at all.
  for (const std::string* other : {&p.png, &p.legend_png, &p.kml, &p.preview_png, &p.cog})
    if (!other->empty()) return *other + ".values.tif";
  return "";
}


// A PNG written a row at a time (8-bit RGBA). libpng reports errors by a long jump, taken
// back in each call and thrown from there.
class PngRows {
 public:
  // A constructor that throws gets no destructor call, so fail() has to release the file and the
  // libpng structures itself.
  PngRows(const std::string& path, int width, int height) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw CoverageError("cannot write " + path + ": " + std::strerror(errno));
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    info_ = png_ ? png_create_info_struct(png_) : nullptr;
    // info_ is null if either structure could not be made, so this one test covers both, and it
    // must come before png_jmpbuf uses png_.
    if (!info_) fail();
    if (setjmp(png_jmpbuf(png_))) fail();
    png_init_io(png_, file_);
    png_set_IHDR(png_, info_, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png_, info_);
  }
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;
  ~PngRows() { close(); }

  // Takes one row of width * 4 bytes, top row first. The jump target is set again in each method
  // because one set in a call that has returned may no longer be jumped to.
  void row(const std::vector<std::uint8_t>& rgba) {
    if (setjmp(png_jmpbuf(png_))) fail();
    png_write_row(png_, rgba.data());
  }
  // Call after the last row. Buffered bytes may reach the disk only in fclose, so its result
  // decides whether the file is complete.
  void finish() {
    if (setjmp(png_jmpbuf(png_))) fail();
    png_write_end(png_, info_);
    close();
    if (failed_) throw CoverageError("cannot write " + path_ + ": " + std::strerror(errno));
  }

 private:
  [[noreturn]] void fail() {
    close();
    throw CoverageError("cannot write " + path_ + " as a PNG");
  }
  // Can be called again at no cost, since the pointers are cleared: the destructor runs it after
  // finish() or fail(). The file is closed last, so that errno still holds the reason for fclose's
  // failure when finish() reports it.
  void close() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    png_ = nullptr, info_ = nullptr;
    if (file_) failed_ = std::fclose(file_) != 0;
    file_ = nullptr;
  }
  std::string path_;
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool failed_ = false;
};

}  // namespace

// Gives the bare file name when both files share a directory, so the pair can be moved together:
// "out/a.kml" and "./out/a.png" give "a.png". Otherwise the link is the absolute path. The
// comparison is of normalised text; symbolic links are not followed.
std::string kml_href(const std::string& kml, const std::string& image) {
  const fs::path k = fs::absolute(kml).lexically_normal(), i = fs::absolute(image).lexically_normal();
  if (k.parent_path() == i.parent_path()) return i.filename().string();
  return i.string();
}

// After a successful commit the list is empty and nothing is removed. The error code overload
// keeps the destructor from throwing and passes over files that were already renamed.
StagedFiles::~StagedFiles() {
  std::error_code ec;
  for (const auto& [temporary, final_path] : written_) fs::remove(temporary, ec);
}

void StagedFiles::add(const std::string& final_path, const std::function<void(const std::string&)>& write) {
  if (final_path.empty()) return;
  // Recorded before the write runs, so that a half-written file is still removed if write throws.
  // An empty path stands for an output not asked for.
  written_.emplace_back(temporary_name(final_path), final_path);
  write(written_.back().first);
}

void StagedFiles::remove_on_commit(const std::string& final_path) {
  if (!final_path.empty()) stale_.push_back(final_path);
}

// Renames in the order of the add calls and stops at the first failure; files renamed before it
// stay in place. The stale files go last, once the new ones have their final names.
void StagedFiles::commit() {
  for (const auto& [temporary, final_path] : written_) {
    std::error_code ec;
    fs::rename(temporary, final_path, ec);
    if (ec) throw CoverageError("cannot write " + final_path + ": " + ec.message());
  }
  written_.clear();
  for (const std::string& path : stale_) {
    std::error_code ec;
    fs::remove(path, ec);  // (no error when there is no such file)
    if (ec) throw CoverageError("cannot remove the earlier " + path + ": " + ec.message());
  }
  stale_.clear();
}

// Writes straight to path, so a caller who wants staging passes a temporary name. Each band's
// values must hold width * height floats, row by row from the first row of the grid.
void write_geotiff_bands(const Grid& grid, const std::string& crs_wkt, const std::string& title,
                         std::span<const GeotiffBand> bands, const std::string& path) {
  QuietGdal quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) throw CoverageError("GDAL has no GeoTIFF driver");
  CPLStringList options;
  options.AddNameValue("COMPRESS", "DEFLATE");
  // Predictor 3 is TIFF's floating-point one, which fits the Float32 bands.
  options.AddNameValue("PREDICTOR", "3");
  options.AddNameValue("TILED", "YES");
  options.AddNameValue("BIGTIFF", "IF_SAFER");
  GDALDataset* dataset = driver->Create(path.c_str(), grid.width, grid.height, int(bands.size()), GDT_Float32,
                                        options.List());
  if (!dataset) throw CoverageError("cannot write " + path + ": " + QuietGdal::last());
  std::array<double, 6> gt = grid.geotransform();
  bool ok = dataset->SetGeoTransform(gt.data()) == CE_None;
  if (!crs_wkt.empty()) ok = ok && dataset->SetProjection(crs_wkt.c_str()) == CE_None;
  dataset->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", title.c_str());
  for (std::size_t b = 0; b < bands.size() && ok; ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(int(b) + 1);
    band->SetDescription(bands[b].description.c_str());
    if (!bands[b].unit.empty()) band->SetUnitType(bands[b].unit.c_str());
    ok = band->SetNoDataValue(static_cast<double>(kNodata)) == CE_None &&
         band->RasterIO(GF_Write, 0, 0, grid.width, grid.height, const_cast<float*>(bands[b].values->data()),
                        grid.width, grid.height, GDT_Float32, 0, 0) == CE_None;
  }
  // Compressed blocks may be written only now, so a full disk can show up here rather than in
  // RasterIO. The message is copied before GDALClose, and the error state is tested once more
  // after it because closing writes too.
  dataset->FlushCache(true);
  ok = ok && CPLGetLastErrorType() < CE_Failure;
  const std::string message = ok ? "" : QuietGdal::last();
  GDALClose(dataset);
  if (!ok || CPLGetLastErrorType() >= CE_Failure)
    throw CoverageError("cannot write " + path + ": " + (ok ? QuietGdal::last() : message));
}

// The values are positional and must follow the order of the members. A base of "map" gives
// "map.tif", "map.png", "map-legend.png" and so on.
OutputPaths OutputPaths::from_base(const std::string& base) {
  return {base + ".tif", base + ".png", base + "-legend.png", base + ".kml", base + "-preview.png",
          base + ".cog.tif"};
}

// Must list the names MapWriter uses, including the scratch GeoTIFF when none was asked for. For
// "a.png" alone these are the temporary names of "a.png" and of "a.png.values.tif".
std::vector<std::string> OutputPaths::temporaries() const {
  std::vector<std::string> names;
  for (const std::string* p : {&geotiff, &png, &legend_png, &kml, &preview_png, &cog})
    if (!p->empty()) names.push_back(temporary_name(*p));
  if (geotiff.empty() && !values_path(*this).empty()) names.push_back(temporary_name(values_path(*this)));
  return names;
}

// Finds an unusable destination before the long work starts. The probe is made under the temporary
// name, so an existing output is not truncated, and it is closed by the end of its block before
// being removed.
void check_writable(const OutputPaths& paths) {
  for (const std::string* p :
       {&paths.geotiff, &paths.png, &paths.legend_png, &paths.kml, &paths.preview_png, &paths.cog}) {
    if (p->empty()) continue;
    std::error_code ec;
    if (fs::is_directory(*p, ec)) throw CoverageError("cannot write " + *p + ": it is a directory");
    const std::string probe = temporary_name(*p);
    {
      std::ofstream out(probe, std::ios::binary | std::ios::trunc);
      if (!out) throw CoverageError("cannot write " + *p + ": " + std::strerror(errno));
    }
    fs::remove(probe, ec);
  }
}

// State shared by the steps of MapWriter. The dataset is open from the constructor until finish()
// or discard() closes it; from then on only the file named by store is used.
struct MapWriter::Impl {
  Map header;
  OutputPaths paths;
  std::string store;          // the values' GeoTIFF, under its temporary name
  std::vector<std::pair<std::string, std::string>> staged;  // temporary, final
  GDALDataset* dataset = nullptr;
  // The range starts inside out so that the first value sets both ends. If the map has no value at
  // all, the infinities reach make_colour_scale as they are.
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  Summary summary;
  // Set once finish() has succeeded or has cleaned up after a failure, so the destructor does not
  // discard again.
  bool finished = false;

  // Closes the dataset before deleting its file. Its QuietGdal resets GDAL's last error, so
  // callers copy the message first. Files already renamed are no longer found under their
  // temporary names and stay.
  void discard() {
    if (dataset) {
      QuietGdal quiet;
      GDALClose(dataset);
      dataset = nullptr;
    }
    std::error_code ec;
    for (const auto& [temporary, final_path] : staged) fs::remove(temporary, ec);
    if (!store.empty()) fs::remove(store, ec);
  }
};

MapWriter::MapWriter(const Map& header, const OutputPaths& paths) : impl_(std::make_unique<Impl>()) {
  Impl& w = *impl_;
  w.header = header;
  w.header.value.clear();
  w.header.warning.clear();
  w.paths = paths;
  // Only the thread count is carried over. The counts start from zero because write_rows adds
  // those of each part; write_outputs passes the same map as header and as part, and would
  // otherwise count it twice.
  w.summary.threads = header.summary.threads;
  const std::string values = values_path(paths);
  // Without any output path the writer still works: it only adds up the summary.
  if (values.empty()) return;
  w.store = temporary_name(values);
  QuietGdal quiet;
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!driver) throw CoverageError("GDAL has no GeoTIFF driver");
  CPLStringList options;
  options.AddNameValue("TILED", "YES");
  // Blocks are as high as the strips finish() reads back, so a strip covers whole rows of blocks.
  options.AddNameValue("BLOCKXSIZE", std::to_string(kBlock).c_str());
  options.AddNameValue("BLOCKYSIZE", std::to_string(kBlock).c_str());
  options.AddNameValue("COMPRESS", "DEFLATE");
  options.AddNameValue("PREDICTOR", "3");
  options.AddNameValue("BIGTIFF", "IF_SAFER");
  const Grid& g = header.grid;
  w.dataset = driver->Create(w.store.c_str(), g.width, g.height, 2, GDT_Float32, options.List());
  if (!w.dataset) throw CoverageError("cannot write " + values + ": " + QuietGdal::last());
  std::array<double, 6> gt = g.geotransform();
  bool ok = w.dataset->SetGeoTransform(gt.data()) == CE_None;
  if (!header.crs_wkt.empty()) ok = ok && w.dataset->SetProjection(header.crs_wkt.c_str()) == CE_None;
  w.dataset->SetMetadataItem("TIFFTAG_IMAGEDESCRIPTION", header.title.c_str());
  w.dataset->SetMetadataItem("VTPROP_METHOD", std::string(method_name(header.method)).c_str());
  const std::string name = std::string(quantity_title(header.quantity)) + " (" +
                           std::string(quantity_unit(header.quantity)) + ")";
  const char* descriptions[2] = {name.c_str(), "warning level (0 none to 4 out of range)"};
  for (int b = 0; b < 2 && ok; ++b) {
    GDALRasterBand* band = w.dataset->GetRasterBand(b + 1);
    band->SetDescription(descriptions[b]);
    if (b == 0) band->SetUnitType(std::string(quantity_unit(header.quantity)).c_str());
    ok = band->SetNoDataValue(static_cast<double>(kNodata)) == CE_None;
  }
  if (!ok) {
    const std::string message = QuietGdal::last();
    // The destructor does not run when the constructor throws, so the open dataset and its file
    // are dealt with here.
    w.discard();
    throw CoverageError("cannot write " + values + ": " + message);
  }
}

MapWriter::~MapWriter() {
  if (!impl_->finished) impl_->discard();
}

const Summary& MapWriter::summary() const { return impl_->summary; }

// Takes a part as wide as the map, placed with its top at first_row. For a map 1000 rows high, a
// part of 232 rows fits at row 768 and one of 233 is refused. Give each row once: the counts are
// added to the summary, not replaced.
void MapWriter::write_rows(int first_row, const Map& part) {
  Impl& w = *impl_;
  const Grid& g = w.header.grid;
  if (part.grid.width != g.width || first_row < 0 || first_row + part.grid.height > g.height ||
      part.value.size() != part.grid.cell_count())
    throw CoverageError("rows " + std::to_string(first_row) + " to " +
                        std::to_string(first_row + part.grid.height - 1) + " are not whole rows of the map");
  // Cells without data are left out, or kNodata would stretch the colour scale.
  for (const float v : part.value)
    if (v != kNodata) w.lowest = std::min(w.lowest, double(v)), w.highest = std::max(w.highest, double(v));
  Summary& s = w.summary;
  const Summary& p = part.summary;
  s.cells_in_extent += p.cells_in_extent;
  s.cells_computed += p.cells_computed;
  s.cells_nodata += p.cells_nodata;
  s.predictions += p.predictions;
  s.seconds += p.seconds;
  // Seconds are summed over the parts while threads take the largest, so cells_per_second below is
  // cells over summed seconds, or 0 when no time was recorded.
  s.threads = std::max(s.threads, p.threads);
  for (const auto& [code, cells] : p.warning_causes) {
    const auto known = std::find_if(s.warning_causes.begin(), s.warning_causes.end(),
                                    [&](const auto& c) { return c.first == code; });
    if (known != s.warning_causes.end()) known->second += cells;
    else s.warning_causes.emplace_back(code, cells);
  }
  // In the order of the codes, as every summary has them.
  const std::span<const std::string_view> codes = warning_cause_codes();
  // A code that is not in the list gets the list's size as its rank and so sorts after the known
  // ones.
  const auto rank = [&](const std::string& code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  std::sort(s.warning_causes.begin(), s.warning_causes.end(),
            [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  // Stays unset until some part carries a covered count, which keeps "not asked for" apart from
  // zero.
  if (p.covered_cells) s.covered_cells = s.covered_cells.value_or(0) + *p.covered_cells;
  if (p.covered_area_km2) s.covered_area_km2 = s.covered_area_km2.value_or(0.0) + *p.covered_area_km2;
  s.cells_per_second = s.seconds > 0 ? double(s.cells_computed) / s.seconds : 0.0;
  if (!w.dataset) return;
  QuietGdal quiet;
  const std::vector<float>* bands[2] = {&part.value, &part.warning};
  bool ok = true;
  // RasterIO takes a non-const buffer for both directions; with GF_Write it only reads from it, so
  // the const_cast changes nothing in the part.
  for (int b = 0; b < 2 && ok; ++b)
    ok = w.dataset->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, first_row, g.width, part.grid.height,
                                                   const_cast<float*>(bands[b]->data()), g.width,
                                                   part.grid.height, GDT_Float32, 0, 0) == CE_None;
  // Written blocks leave the cache: memory stays that of one part.
  w.dataset->FlushCache(false);
  if (!ok || CPLGetLastErrorType() >= CE_Failure) {
    // Copied before discard(), which resets GDAL's last error.
    const std::string message = QuietGdal::last();
    w.discard();
    throw CoverageError("cannot write " + values_path(w.paths) + ": " + message);
  }
}

// Call once, after all rows are written. The order is fixed: the GeoTIFF must be closed before it
// is read back, and the renames come last because the COG and the pictures are read from its
// temporary name. Without relief the preview's elevations stay NaN.
void MapWriter::finish(TerrainSource* relief) {
  Impl& w = *impl_;
  const Grid& g = w.header.grid;
  const OutputPaths& paths = w.paths;
  try {
    if (w.dataset) {
      // Overviews of both bands, halving down to about one tile, nearest-neighbour so that
      // every overview value is a value of the map.
      QuietGdal quiet;
      std::vector<int> levels;
      // Goes on while the reduced longer side is at least half a tile. If kBlock were 256, a side
      // of 1000 would get levels 2 and 4 (500 and 250 cells) but not 8 (125). A small map gets
      // none, which counts as success.
      for (int level = 2; std::max(g.width, g.height) / level >= kBlock / 2; level *= 2) levels.push_back(level);
      bool ok = levels.empty() || w.dataset->BuildOverviews("NEAREST", int(levels.size()), levels.data(), 0,
                                                           nullptr, nullptr, nullptr) == CE_None;
      w.dataset->FlushCache(true);
      ok = ok && CPLGetLastErrorType() < CE_Failure;
      const std::string message = ok ? "" : QuietGdal::last();
      GDALClose(w.dataset);
      // Cleared before the throw below, or discard() would close the dataset a second time.
      w.dataset = nullptr;
      if (!ok || CPLGetLastErrorType() >= CE_Failure)
        throw CoverageError("cannot write " + values_path(paths) + ": " + (ok ? QuietGdal::last() : message));
    }
    if (!paths.geotiff.empty()) w.staged.emplace_back(w.store, paths.geotiff);

    if (!paths.cog.empty()) {
      QuietGdal quiet;
      // If this GDAL has no COG driver, the COG is left out without an error.
      if (GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG")) {
        const std::string temporary = temporary_name(paths.cog);
        // Staged before the file exists, so that discard() also removes a half-written copy. The
        // other outputs below do the same.
        w.staged.emplace_back(temporary, paths.cog);
        GDALDataset* source = GDALDataset::Open(w.store.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        CPLStringList options;
        options.AddNameValue("COMPRESS", "DEFLATE");
        options.AddNameValue("PREDICTOR", "YES");
        options.AddNameValue("OVERVIEWS", "AUTO");
        options.AddNameValue("RESAMPLING", "NEAREST");
        GDALDataset* copy =
            source ? cog->CreateCopy(temporary.c_str(), source, FALSE, options.List(), nullptr, nullptr) : nullptr;
        const bool ok = copy != nullptr && CPLGetLastErrorType() < CE_Failure;
        const std::string message = ok ? "" : QuietGdal::last();
        if (copy) GDALClose(copy);
        if (source) GDALClose(source);
        if (!ok) throw CoverageError("cannot write " + paths.cog + ": " + message);
      }
    }

    // The pictures, from the finished GeoTIFF a strip of rows at a time.
    const ColourScale scale = make_colour_scale(w.header.quantity, w.header.threshold, w.lowest, w.highest);
    // The preview keeps the proportions on the ground, which differ from those of the cell counts
    // when cells are not square.
    const double ground_w = g.width * w.header.cell_width_m, ground_h = g.height * w.header.cell_height_m;
    const bool map_png = !paths.png.empty(), preview = !paths.preview_png.empty();
    if ((map_png || preview) && !w.store.empty()) {
      QuietGdal quiet;
      GDALDataset* source = GDALDataset::Open(w.store.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
      if (!source) throw CoverageError("cannot read back " + values_path(paths) + ": " + QuietGdal::last());
      // Closes the source on a throw too, during unwinding and so before the catch block deletes
      // the file.
      const std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> holder(
          source, [](GDALDataset* d) { GDALClose(d); });
      // BASE.png: one pixel per cell up to its longest side, nearest-neighbour beyond.
      const double scale_down = std::max(1.0, double(std::max(g.width, g.height)) / kLongestMapPicture);
      // A very long, narrow map could round to zero pixels on its short side; it keeps at least
      // one.
      const int png_w = std::max(1, int(std::lround(g.width / scale_down)));
      const int png_h = std::max(1, int(std::lround(g.height / scale_down)));
      std::optional<PngRows> png;
      if (map_png) {
        const std::string temporary = temporary_name(paths.png);
        w.staged.emplace_back(temporary, paths.png);
        png.emplace(temporary, png_w, png_h);
      }
      detail::Picture picture;
      std::tie(picture.width, picture.height) =
          detail::picture_size(g.width, g.height, ground_w, ground_h, kLongestPreview);
      picture.value.assign(std::size_t(picture.width) * std::size_t(picture.height), kNodata);
      picture.elevation.assign(picture.value.size(), std::numeric_limits<float>::quiet_NaN());

      std::vector<float> strip;
      std::vector<std::uint8_t> rgba(std::size_t(png_w) * 4);
      int png_row = 0, preview_row = 0;
      // Only one strip of values is held at a time. Both pictures are filled in the same pass,
      // each with its own row counter that carries over from strip to strip.
      for (int top = 0; top < g.height; top += kBlock) {
        const int rows = std::min(kBlock, g.height - top);
        strip.resize(std::size_t(g.width) * std::size_t(rows));
        if (source->GetRasterBand(1)->RasterIO(GF_Read, 0, top, g.width, rows, strip.data(), g.width, rows,
                                               GDT_Float32, 0, 0) != CE_None)
          throw CoverageError("cannot read back " + values_path(paths) + ": " + QuietGdal::last());
        // Valid only for rows from top to top + rows - 1; the loops below break before asking for
        // a later one.
        const auto at = [&](int column, int row) {
          return strip[std::size_t(row - top) * std::size_t(g.width) + std::size_t(column)];
        };
        // The map row under a picture row never decreases, so drawing stops at the first row
        // beyond the strip and resumes there in the next. For 1000 map rows on 500 pixel rows and
        // strips of 256, pixel row 127 takes map row 255, and 128 takes 257 and waits.
        for (; png && png_row < png_h; ++png_row) {
          const int row = detail::Picture::cell_of(png_row, png_h, g.height);
          if (row >= top + rows) break;
          for (int x = 0; x < png_w; ++x) {
            const Rgba c = detail::map_colour(scale, at(detail::Picture::cell_of(x, png_w, g.width), row));
            // Relies on Rgba being four bytes in the order red, green, blue, alpha.
            std::memcpy(&rgba[std::size_t(x) * 4], &c, 4);
          }
          png->row(rgba);
        }
        for (; preview && preview_row < picture.height; ++preview_row) {
          const int row = detail::Picture::cell_of(preview_row, picture.height, g.height);
          if (row >= top + rows) break;
          for (int x = 0; x < picture.width; ++x)
            picture.value[std::size_t(preview_row) * std::size_t(picture.width) + std::size_t(x)] =
                at(detail::Picture::cell_of(x, picture.width, g.width), row);
        }
        // Blocks read leave the cache too.
        source->FlushCache(false);
      }
      if (png) png->finish();
      if (preview) {
        if (relief) {
          for (int y = 0; y < picture.height; ++y) {
            // Heights are taken at the centre of the same cell that gave the pixel its value, so
            // relief and colours line up. Points without a height keep their NaN.
            const double cy = g.centre_y(detail::Picture::cell_of(y, picture.height, g.height));
            for (int x = 0; x < picture.width; ++x) {
              const double cx = g.centre_x(detail::Picture::cell_of(x, picture.width, g.width));
              if (const std::optional<double> h = relief->elevation_m(relief->to_geographic(cx, cy)))
                picture.elevation[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] =
                    static_cast<float>(*h);
            }
          }
        }
        const std::string temporary = temporary_name(paths.preview_png);
        w.staged.emplace_back(temporary, paths.preview_png);
        detail::write_preview_png(w.header, w.summary, scale, picture, temporary);
      }
    }
    if (!paths.legend_png.empty()) {
      const std::string temporary = temporary_name(paths.legend_png);
      w.staged.emplace_back(temporary, paths.legend_png);
      write_legend_png(scale, temporary);
    }
    if (!paths.kml.empty()) {
      const std::string temporary = temporary_name(paths.kml);
      w.staged.emplace_back(temporary, paths.kml);
      // Links are made from the final paths, since the temporary names are gone after the renames.
      // An empty link stands for a picture not asked for.
      write_kml(w.header, paths.png.empty() ? "" : kml_href(paths.kml, paths.png),
                paths.legend_png.empty() ? "" : kml_href(paths.kml, paths.legend_png), temporary);
    }
    // Reached only when every output has been written. If a rename fails, those done before it
    // stay and the remaining temporaries are discarded.
    for (const auto& [temporary, final_path] : w.staged) {
      std::error_code ec;
      fs::rename(temporary, final_path, ec);
      if (ec) throw CoverageError("cannot write " + final_path + ": " + ec.message());
    }
    w.staged.clear();
    std::error_code ec;
    // A scratch GeoTIFF was never staged, so it is removed here; its result is ignored because the
    // outputs are already in place.
    if (paths.geotiff.empty() && !w.store.empty()) fs::remove(w.store, ec);
    w.finished = true;
  } catch (...) {
    w.discard();
    w.finished = true;
    throw;
  }
}

// Handles a map held whole in memory as a single part starting at row 0.
void write_outputs(const Map& map, TerrainSource* relief, const OutputPaths& paths) {
  MapWriter writer(map, paths);
  writer.write_rows(0, map);
  writer.finish(relief);
}

}  // namespace vtprop::coverage
