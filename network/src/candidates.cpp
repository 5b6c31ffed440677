// Candidate sites on a grid of steps inside a box or polygons.
#include <cmath>
#include <memory>
#include <mutex>

#include <GeographicLib/Geodesic.hpp>
#include <cpl_error.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

namespace {

// The union of the polygons of a vector source, in the elevation model's CRS.
std::unique_ptr<OGRGeometry> read_polygons(const std::string& path, const std::string& crs_wkt) {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  // The quiet handler keeps GDAL from printing its own message, since a failed open is reported by
  // the exception below; it is popped at once so that later errors are not silenced.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<GDALDataset> source(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
  CPLPopErrorHandler();
  if (!source) throw cv::CoverageError("the candidate polygon " + path + " does not open as vector data");
  OGRSpatialReference target;
  if (target.importFromWkt(crs_wkt.c_str()) != OGRERR_NONE)
    throw cv::CoverageError("the elevation model's coordinate system cannot be read");
  // Traditional order makes x the longitude or easting and y the latitude or northing, whatever
  // order the CRS definition gives; the box and the geotransform arithmetic count on this.
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRGeometry> all;
  for (OGRLayer* layer : source->GetLayers()) {
    for (const auto& feature : *layer) {
      const OGRGeometry* g = feature->GetGeometryRef();
      // Flattening the type lets polygons with Z or M values match too. Features without geometry,
      // points and lines are passed over.
      if (!g || (wkbFlatten(g->getGeometryType()) != wkbPolygon && wkbFlatten(g->getGeometryType()) != wkbMultiPolygon))
        continue;
      std::unique_ptr<OGRGeometry> copy(g->clone());
      if (!copy->getSpatialReference()) {
        OGRSpatialReference wgs84;
        wgs84.SetWellKnownGeogCS("WGS84");
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        copy->assignSpatialReference(&wgs84);
      }
      if (copy->transformTo(&target) != OGRERR_NONE)
        throw cv::CoverageError("the candidate polygon " + path + " cannot be taken to the elevation model's coordinates");
      all = all ? std::unique_ptr<OGRGeometry>(all->Union(copy.get())) : std::move(copy);
    }
  }
  if (!all) throw cv::CoverageError("the candidate polygon " + path + " holds no polygon");
  return all;
}

}  // namespace

// The box is x0, y0, x1, y1 in the elevation model's CRS. With polygons and no box, their envelope
// becomes the box; with both, the box sets the grid and the polygons still filter it. Squares run
// from the upper left corner, row by row, and give at most one candidate each, so the result can
// be shorter than rows times columns, or empty.
std::vector<GeoPoint> grid_candidates(TerrainSource& terrain, std::optional<std::array<double, 4>> box,
                                      const std::string& polygon_path, double step_m, bool highest_point) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(step_m > 0) || !std::isfinite(step_m)) throw cv::CoverageError("the candidate step must be above 0 m");
  std::unique_ptr<OGRGeometry> polygons;
  if (!polygon_path.empty()) {
    polygons = read_polygons(polygon_path, terrain.crs_wkt());
    if (!box) {
      OGREnvelope e;
      polygons->getEnvelope(&e);
      box = std::array<double, 4>{e.MinX, e.MinY, e.MaxX, e.MaxY};
    }
  }
  if (!box) throw cv::CoverageError("generated candidates need a box or a polygon");
  const auto [x0, y0, x1, y1] = *box;
  if (!(x1 > x0) || !(y1 > y0)) throw cv::CoverageError("the candidate box is empty");
  // Metres per CRS unit east and north at the box's centre.
  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  const double mx = (x0 + x1) / 2, my = (y0 + y1) / 2, d = std::min(x1 - x0, y1 - y0) / 100;
  const auto metres = [&](double dx, double dy) {
    const GeoPoint a = terrain.to_geographic(mx, my), b = terrain.to_geographic(mx + dx, my + dy);
    double s = 0;
    geod.Inverse(a.lat_deg, a.lon_deg, b.lat_deg, b.lon_deg, s);
    return s / d;
  };
  // The step is converted apart for each axis, as a degree east is shorter than a degree north
  // away from the equator: at latitude 60 a 100 m step is about 0.0018 degrees of longitude but
  // 0.0009 of latitude.
  const double step_x = step_m / metres(d, 0), step_y = step_m / metres(0, d);
  // Only whole steps count, and a remainder at the right or lower edge is left out. The small
  // addend keeps a ratio such as 2.9999999999, which is 3 but for rounding, from losing a column.
  const long columns = long(std::floor((x1 - x0) / step_x + 1e-9)), rows = long(std::floor((y1 - y0) / step_y + 1e-9));
  if (columns < 1 || rows < 1) throw cv::CoverageError("the candidate box is smaller than one step");
  if (double(columns) * double(rows) > 1e6) throw cv::CoverageError("more than a million candidates");
  const auto inside = [&](double x, double y) {
    if (!polygons) return true;
    // Contains is false for a point exactly on the polygon's boundary.
    OGRPoint p(x, y);
    return polygons->Contains(&p) != 0;
  };
  const std::array<double, 6> gt = terrain.geotransform();
  std::vector<GeoPoint> out;
  for (long r = 0; r < rows; ++r)
    for (long c = 0; c < columns; ++c) {
      const double left = x0 + double(c) * step_x, upper = y1 - double(r) * step_y;
      if (!highest_point) {
        const double x = left + step_x / 2, y = upper - step_y / 2;
        if (inside(x, y)) out.push_back(terrain.to_geographic(x, y));
        continue;
      }
      // The posts (pixel centres) within the square.
      const long c0 = long(std::ceil((left - gt[0]) / gt[1] - 0.5)), c1 = long(std::floor((left + step_x - gt[0]) / gt[1] - 0.5));
      // Rows count downwards from gt[3], so gt[5] has to be negative. The rotation terms of the
      // geotransform are not used.
      const long r0 = long(std::ceil((gt[3] - upper) / -gt[5] - 0.5)), r1 = long(std::floor((gt[3] - upper + step_y) / -gt[5] - 0.5));
      std::optional<GeoPoint> best;
      double best_h = 0;
      for (long pr = std::max(0L, r0); pr <= std::min<long>(r1, terrain.height() - 1); ++pr)
        for (long pc = std::max(0L, c0); pc <= std::min<long>(c1, terrain.width() - 1); ++pc) {
          const double x = gt[0] + (double(pc) + 0.5) * gt[1], y = gt[3] + (double(pr) + 0.5) * gt[5];
          if (!inside(x, y)) continue;
          const GeoPoint p = terrain.to_geographic(x, y);
          const std::optional<double> h = terrain.elevation_m(p);
          // Posts without an elevation are skipped, and on equal heights the first one met stays,
          // the uppermost and then the leftmost.
          if (h && (!best || *h > best_h)) best = p, best_h = *h;
        }
      if (best) out.push_back(*best);
    }
  return out;
}

}  // namespace vtprop::network
