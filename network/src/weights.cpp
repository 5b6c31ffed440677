// A raster of counts per pixel summed into a network grid's cells by area.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

// Returns one weight per grid cell, row by row from the north. Only the raster's first band is
// read. Pixels in the grid's own coordinates are split by exact area, others by sampling points;
// counts that fall outside the grid are dropped, so the sum can be less than the raster's total.
std::vector<double> weights_from_raster(const std::string& path, const cv::Grid& grid,
                                        const std::string& crs_wkt) {
  // GDAL's drivers must be registered before the first open; call_once keeps concurrent first
  // calls from doing it twice.
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  // GDAL's own message is silenced for the open alone, since a failure is reported by the
  // exception below. The handler is popped before anything can throw, which keeps GDAL's handler
  // stack balanced.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
  CPLPopErrorHandler();
  if (!dataset || dataset->GetRasterCount() < 1)
    throw cv::CoverageError("the weight raster " + path + " does not open as a raster");
  double gt[6];
  // gt[2] and gt[4] are the rotation terms. Both paths below work out x from the column alone and
  // y from the row alone, which holds only when these are zero.
  if (dataset->GetGeoTransform(gt) != CE_None || gt[2] != 0 || gt[4] != 0)
    throw cv::CoverageError("the weight raster " + path + " has no north-up georeferencing");
  const OGRSpatialReference* source_srs = dataset->GetSpatialRef();
  if (!source_srs) throw cv::CoverageError("the weight raster " + path + " has no coordinate system");
  OGRSpatialReference source(*source_srs), target;
  if (target.importFromWkt(crs_wkt.c_str()) != OGRERR_NONE)
    throw cv::CoverageError("the grid's coordinate system cannot be read");
  // Both systems take x as easting or longitude and y as northing or latitude, whatever order
  // their definitions give. This is set before the transformation is made, and it matches the x, y
  // order of the geotransform and the grid.
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> to_grid(OGRCreateCoordinateTransformation(&source, &target));
  if (!to_grid) throw cv::CoverageError("the weight raster's coordinates cannot be taken to the grid's");

  const int width = dataset->GetRasterXSize(), height = dataset->GetRasterYSize();
  GDALRasterBand* band = dataset->GetRasterBand(1);
  int has_nodata = 0;
  const double nodata = band->GetNoDataValue(&has_nodata);

  std::vector<double> weight(grid.cell_count(), 0.0);
  std::vector<double> line(static_cast<std::size_t>(width));
  // Fills `line` with one row, turning missing, negative and non-finite pixels into 0 so that they
  // add nothing. Returns false when no count is left, which lets the callers skip the row. Each
  // call overwrites the previous row.
  const auto read_row = [&](int row) {
    if (band->RasterIO(GF_Read, 0, row, width, 1, line.data(), width, 1, GDT_Float64, 0, 0) != CE_None)
      throw cv::CoverageError("the weight raster " + path + " cannot be read at row " + std::to_string(row));
    bool any = false;
    for (double& v : line) {
      if (!std::isfinite(v) || v < 0 || (has_nodata && v == nodata)) v = 0;
      any = any || v > 0;
    }
    return any;
  };

  // The overlap arithmetic needs left < right and bottom < top, hence the tests on the pixel size;
  // rasters that fail them go on to the sampling path.
  if (source.IsSame(&target) && gt[1] > 0 && gt[5] < 0) {
    // The same coordinates: each pixel's count split by the exact overlap of its rectangle
    // with the cells'.
    const double pixel_area = gt[1] * -gt[5];
    for (int row = 0; row < height; ++row) {
      if (!read_row(row)) continue;
      const double top = gt[3] + gt[5] * row, bottom = top + gt[5];
      // The range of grid rows the pixel can touch, clamped to the grid. A pixel wholly above or
      // below it gives r0 > r1 and the loop does not run.
      const long r0 = std::max(0L, long(std::floor((grid.origin_y - top) / grid.cell_y)));
      const long r1 = std::min(long(grid.height) - 1, long(std::floor((grid.origin_y - bottom) / grid.cell_y)));
      for (int col = 0; col < width; ++col) {
        const double v = line[std::size_t(col)];
        if (v == 0) continue;
        const double left = gt[0] + gt[1] * col, right = left + gt[1];
        const long c0 = std::max(0L, long(std::floor((left - grid.origin_x) / grid.cell_x)));
        const long c1 = std::min(long(grid.width) - 1, long(std::floor((right - grid.origin_x) / grid.cell_x)));
        for (long r = r0; r <= r1; ++r) {
          const double cell_top = grid.origin_y - double(r) * grid.cell_y;
          // The height shared by pixel and cell. With cells 100 high and a pixel reaching from 90
          // to 120 below the origin, rows 0 and 1 share 10 and 20, so they get 1/3 and 2/3 of its
          // count. A pixel edge lying on a cell edge gives 0 and is skipped.
          const double dy = std::min(top, cell_top) - std::max(bottom, cell_top - grid.cell_y);
          if (dy <= 0) continue;
          for (long c = c0; c <= c1; ++c) {
            const double cell_left = grid.origin_x + double(c) * grid.cell_x;
            const double dx = std::min(right, cell_left + grid.cell_x) - std::max(left, cell_left);
            if (dx > 0) weight[std::size_t(r) * std::size_t(grid.width) + std::size_t(c)] += v * dx * dy / pixel_area;
          }
        }
      }
    }
    return weight;
  }

  // Other coordinates: each pixel split into sub-pixels no larger than an eighth of a cell
  // (from the pixel's size at the raster's centre), each taking its share of the count to
  // the cell holding its centre.
  double px[3] = {gt[0] + gt[1] * width / 2, gt[0] + gt[1] * (width / 2 + 1), gt[0] + gt[1] * width / 2};
  double py[3] = {gt[3] + gt[5] * height / 2, gt[3] + gt[5] * height / 2, gt[3] + gt[5] * (height / 2 + 1)};
  int split = 1;
  if (to_grid->Transform(3, px, py)) {
    const double along_x = std::hypot(px[1] - px[0], py[1] - py[0]);
    const double along_y = std::hypot(px[2] - px[0], py[2] - py[0]);
    const double ratio = std::max(along_x / grid.cell_x, along_y / grid.cell_y);
    // A ratio of 0.5 gives 4 parts along each side. The cap of 64 bounds the work for pixels far
    // larger than a cell; if the transform above fails, split stays 1.
    split = std::clamp(int(std::ceil(8.0 * ratio)), 1, 64);
  }
  const std::size_t subs = std::size_t(width) * std::size_t(split);
  std::vector<double> xs(subs), ys(subs);
  std::vector<int> ok(subs);
  // The parts of a pixel add up to its whole count: with split = 4, each of the 16 takes 1/16.
  const double share = 1.0 / (double(split) * double(split));
  for (int row = 0; row < height; ++row) {
    if (!read_row(row)) continue;
    for (int sy = 0; sy < split; ++sy) {
      const double fy = row + (sy + 0.5) / split;
      for (int col = 0; col < width; ++col)
        for (int sx = 0; sx < split; ++sx) {
          const std::size_t k = std::size_t(col) * std::size_t(split) + std::size_t(sx);
          const double fx = col + (sx + 0.5) / split;
          xs[k] = gt[0] + gt[1] * fx;
          ys[k] = gt[3] + gt[5] * fy;
        }
      // Converts a whole line of sample points in place, so xs and ys hold grid coordinates from
      // here on. The return value is not needed: ok tells for each point whether it converted.
      to_grid->Transform(int(subs), xs.data(), ys.data(), nullptr, ok.data());
      for (std::size_t k = 0; k < subs; ++k) {
        // The inverse of the index built above: k / split gives back the pixel's column.
        const double v = line[k / std::size_t(split)];
        if (v == 0 || !ok[k]) continue;
        const double c = std::floor((xs[k] - grid.origin_x) / grid.cell_x);
        const double r = std::floor((grid.origin_y - ys[k]) / grid.cell_y);
        // Tested while c and r are still doubles, because converting a negative or huge value to
        // an unsigned index would not give a usable cell.
        if (c < 0 || r < 0 || c >= grid.width || r >= grid.height) continue;
        weight[std::size_t(r) * std::size_t(grid.width) + std::size_t(c)] += v * share;
      }
    }
  }
  return weight;
}

}  // namespace vtprop::network
