// A network's grid, each site's map tile by tile through coverage::compute, the composites
// on this machine, and the links from every site to one receiver.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <GeographicLib/Geodesic.hpp>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

Site default_site(const cv::Request& base) {
  Site d;
  d.tx_height_agl_m = base.tx_height_agl_m;
  d.frequency_mhz = base.system.frequency_mhz;
  d.polarization = base.system.polarization;
  d.power = base.power;
  d.tx_gain_dbi = base.tx_gain_dbi;
  d.rx_gain_dbi = base.rx_gain_dbi;
  return d;
}

cv::Request site_request(const Request& request, const Site& site) {
  cv::Request r = request.base;
  r.transmitter = site.position;
  r.tx_height_agl_m = site.tx_height_agl_m;
  r.system.frequency_mhz = site.frequency_mhz;
  r.system.polarization = site.polarization;
  r.power = site.power;
  if (site.power.reference == cv::PowerReference::conducted && site.tx_line_loss_db != 0.0)
    r.power = cv::Power{cv::power_dbw(site.power.value, site.power.unit) - site.tx_line_loss_db, cv::PowerUnit::dbw,
                        cv::PowerReference::conducted};
  if (site.tx_antenna.parsed) {
    r.tx_antenna = *site.tx_antenna.parsed;
    r.tx_gain_dbi = 0.0;
  } else {
    r.tx_antenna = antenna::Pattern();
    r.tx_gain_dbi = site.tx_gain_dbi;
  }
  r.tx_pointing = {site.tx_antenna.azimuth_deg.value_or(0.0), site.tx_antenna.mech_tilt_deg.value_or(0.0)};
  r.threshold.reset();
  r.extent.box.reset();
  r.extent.radius_m = site.radius_m;
  r.method = cv::Method::per_cell;
  r.window.reset();
  r.progress = nullptr;
  return r;
}

namespace {

// The cells of one site's strip of a tile: one thread's unit of work, small enough for the
// threads to share a tile evenly, large enough that a map's fixed work (its grid, header and
// buffers) is a few per cent of it.
constexpr int kStripCells = 8192;

// A grid's first column and row on the elevation model's lattice of cells.
std::array<long long, 2> lattice_origin(const TerrainSource& terrain, const cv::Grid& grid) {
  const std::array<double, 6> gt = terrain.geotransform();
  return {std::llround((grid.origin_x - gt[0]) / grid.cell_x),
          std::llround((gt[3] - grid.origin_y) / grid.cell_y)};
}

}  // namespace

cv::Grid network_grid(const TerrainSource& terrain, const Request& request) {
  const auto enabled = std::find_if(request.sites.begin(), request.sites.end(),
                                    [](const Site& s) { return s.enabled; });
  if (enabled == request.sites.end()) throw cv::CoverageError("the network has no enabled site");
  if (request.base.extent.box) {
    cv::Request r = request.base;
    r.transmitter = enabled->position;
    r.extent.radius_m.reset();
    return cv::make_grid(terrain, r);
  }
  // The union of the site grids, on the lattice they share.
  std::optional<cv::Grid> whole;
  long long c0 = 0, r0 = 0, c1 = 0, r1 = 0;
  for (const Site& site : request.sites) {
    if (!site.enabled) continue;
    const cv::Grid g = cv::make_grid(terrain, site_request(request, site));
    const auto [c, r] = lattice_origin(terrain, g);
    if (!whole) {
      whole = g;
      c0 = c, r0 = r, c1 = c + g.width, r1 = r + g.height;
      continue;
    }
    if (c < c0) c0 = c, whole->origin_x = g.origin_x;
    if (r < r0) r0 = r, whole->origin_y = g.origin_y;
    c1 = std::max(c1, c + g.width);
    r1 = std::max(r1, r + g.height);
  }
  if ((c1 - c0) * (r1 - r0) > (1LL << 31))
    throw cv::CoverageError("the network's grid would have " + std::to_string((c1 - c0) * (r1 - r0)) +
                            " cells; at most 2^31 are possible");
  whole->width = int(c1 - c0);
  whole->height = int(r1 - r0);
  return *whole;
}

std::vector<TerrainSource> handles_on(const TerrainSource& terrain, unsigned workers) {
  std::vector<TerrainSource> handles;
  for (unsigned w = 0; w < std::max(1u, workers); ++w) handles.push_back(terrain.reopen());
  return handles;
}

void for_each_parallel(std::vector<TerrainSource>& handles, std::size_t count,
                       const std::function<void(TerrainSource&, std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::mutex mutex;
  const auto work = [&](TerrainSource& handle) {
    try {
      for (std::size_t k; (k = next.fetch_add(1)) < count;) body(handle, k);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> pool;
  for (TerrainSource& handle : handles) pool.emplace_back(work, std::ref(handle));
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

void for_each_parallel(const TerrainSource& terrain, std::size_t count, unsigned workers,
                       const std::function<void(TerrainSource&, std::size_t)>& body) {
  std::vector<TerrainSource> handles = handles_on(terrain, workers);
  for_each_parallel(handles, count, body);
}

std::vector<cv::Window> tiles_of(const cv::Grid& grid, int tile_size) {
  if (tile_size < 1) throw cv::CoverageError("the tile size must be at least one cell");
  std::vector<cv::Window> tiles;
  for (int row = 0; row < grid.height; row += tile_size)
    for (int col = 0; col < grid.width; col += tile_size)
      tiles.push_back({col, row, std::min(tile_size, grid.width - col), std::min(tile_size, grid.height - row)});
  return tiles;
}

namespace {

// A site's map request and where its own grid lies on the network grid: from column dc and
// row dr, width x height cells.
struct SitePlace {
  cv::Request request;
  long long dc, dr;
  int width, height;
  // The cells of `window` (of the network grid) the site's grid meets: [x0, x1) x [y0, y1),
  // empty when x0 >= x1 or y0 >= y1.
  std::array<long long, 4> cells_in(const cv::Window& window) const {
    return {std::max<long long>(window.column, dc), std::min<long long>(window.column + window.width, dc + width),
            std::max<long long>(window.row, dr), std::min<long long>(window.row + window.height, dr + height)};
  }
};

SitePlace site_place(const TerrainSource& terrain, const Request& request, std::size_t site, const cv::Grid& grid) {
  cv::Request r = site_request(request, request.sites[site]);
  const cv::Grid own = cv::make_grid(terrain, r);
  const auto [oc, orow] = lattice_origin(terrain, own);
  const auto [gc, grow] = lattice_origin(terrain, grid);
  return {std::move(r), oc - gc, orow - grow, own.width, own.height};
}

// A site's map over a window of the network grid: the site's values, in received power too
// unless that is the quantity, over [x0, x1) x [y0, y1), the cells of the grid it meets.
struct SiteWindow {
  cv::Map map;
  std::optional<cv::Map> power;
  long long x0, x1, y0, y1;
};

std::optional<SiteWindow> site_window(TerrainSource& terrain, const SitePlace& place, const cv::Window& window) {
  const auto [x0, x1, y0, y1] = place.cells_in(window);
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  cv::Request r = place.request;
  r.window = cv::Window{int(x0 - place.dc), int(y0 - place.dr), int(x1 - x0), int(y1 - y0)};
  SiteWindow w{cv::compute(terrain, r), std::nullopt, x0, x1, y0, y1};
  if (r.quantity != cv::Quantity::received_power) {
    cv::Request in_power = r;
    in_power.quantity = cv::Quantity::received_power;
    in_power.rx_sensitivity_dbm.reset();
    w.power = cv::compute(terrain, in_power);
  }
  return w;
}

// The site tile's arrays over its cells, no value anywhere.
void allocate(SiteTile& t) {
  const coverage::Window c = t.cells();
  const std::size_t cells = std::size_t(c.width) * std::size_t(c.height);
  t.value.assign(cells, std::numeric_limits<float>::quiet_NaN());
  t.power_dbm.assign(cells, std::numeric_limits<float>::quiet_NaN());
  t.warning.assign(cells, 0);
}

// The window's values into the site tile's cells (the window lies within them).
void put(const SiteWindow& w, SiteTile& out) {
  for (long long y = w.y0; y < w.y1; ++y)
    for (long long x = w.x0; x < w.x1; ++x) {
      const std::size_t in_map = std::size_t(y - w.y0) * std::size_t(w.x1 - w.x0) + std::size_t(x - w.x0);
      const float v = w.map.value[in_map];
      if (v == cv::kNodata) continue;
      const std::size_t i = *out.index_of(x, y);
      out.value[i] = v;
      const float p = w.power ? w.power->value[in_map] : v;
      if (p != cv::kNodata) out.power_dbm[i] = p;
      out.warning[i] = static_cast<std::uint8_t>(w.map.warning[in_map]);
    }
}

}  // namespace

SiteTile compute_site_tile(TerrainSource& terrain, const Request& request, std::size_t site,
                           const cv::Grid& grid, const cv::Window& tile) {
  SiteTile out;
  out.site = site;
  out.tile = tile;
  const std::optional<SiteWindow> w = site_window(terrain, site_place(terrain, request, site, grid), tile);
  if (!w) return out;
  out.reach = cv::Window{int(w->x0), int(w->y0), int(w->x1 - w->x0), int(w->y1 - w->y0)};
  allocate(out);
  put(*w, out);
  return out;
}

std::array<double, 2> cell_size_m(const TerrainSource& terrain, const cv::Grid& grid) {
  const double mx = grid.origin_x + grid.width * grid.cell_x / 2, my = grid.origin_y - grid.height * grid.cell_y / 2;
  const auto side_m = [&](double dx, double dy) {
    const GeoPoint a = terrain.to_geographic(mx - dx / 2, my - dy / 2);
    const GeoPoint b = terrain.to_geographic(mx + dx / 2, my + dy / 2);
    double s = 0;
    GeographicLib::Geodesic::WGS84().Inverse(a.lat_deg, a.lon_deg, b.lat_deg, b.lon_deg, s);
    return s;
  };
  return {side_m(grid.cell_x, 0), side_m(0, grid.cell_y)};
}

namespace {

// A site's tile into its GeoTIFF in request.keep_site_maps, created at its first tile.
void write_site_tile(const Request& request, const cv::Grid& grid, const std::string& crs_wkt, const SiteTile& t) {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  const std::string path =
      request.keep_site_maps + "/site-" + std::to_string(request.sites[t.site].row) + ".tif";
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::unique_ptr<GDALDataset> d(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
  if (!d) {
    CPLStringList options;
    options.AddNameValue("TILED", "YES");
    options.AddNameValue("BIGTIFF", "IF_SAFER");
    d.reset(GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), grid.width, grid.height, 2,
                                                                     GDT_Float32, options.List()));
    if (d) {
      std::array<double, 6> gt = grid.geotransform();
      d->SetGeoTransform(gt.data());
      if (!crs_wkt.empty()) d->SetProjection(crs_wkt.c_str());
      for (int b = 1; b <= 2; ++b) {
        d->GetRasterBand(b)->SetNoDataValue(static_cast<double>(cv::kNodata));
        d->GetRasterBand(b)->Fill(static_cast<double>(cv::kNodata));
      }
      d->GetRasterBand(1)->SetDescription(std::string(cv::quantity_name(request.base.quantity)).c_str());
      d->GetRasterBand(2)->SetDescription("warning");
    }
  }
  CPLPopErrorHandler();
  if (!d) throw cv::CoverageError("cannot write " + path);
  std::vector<float> value(t.value.size()), warning(t.value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const bool none = !std::isfinite(t.value[i]);
    value[i] = none ? cv::kNodata : t.value[i];
    warning[i] = none ? cv::kNodata : float(t.warning[i]);
  }
  const cv::Window w = t.cells();
  if (d->GetRasterBand(1)->RasterIO(GF_Write, w.column, w.row, w.width, w.height, value.data(), w.width, w.height,
                                    GDT_Float32, 0, 0) != CE_None ||
      d->GetRasterBand(2)->RasterIO(GF_Write, w.column, w.row, w.width, w.height, warning.data(), w.width, w.height,
                                    GDT_Float32, 0, 0) != CE_None)
    throw cv::CoverageError("cannot write " + path);
}

}  // namespace

NetworkMap compute(TerrainSource& terrain, const Request& request) {
  const auto start = std::chrono::steady_clock::now();
  const cv::Grid grid = network_grid(terrain, request);
  Composer composer(request, grid, terrain.crs_wkt());
  const std::vector<cv::Window> tiles = tiles_of(grid, request.tile_size);
  const unsigned threads = request.base.threads ? request.base.threads : std::max(1u, std::thread::hardware_concurrency());
  // Every site's map on one thread of its own, and each site's part of a tile in strips of
  // rows, so that the threads share a tile's work evenly however few sites meet it; the
  // values do not depend on how the work is shared.
  Request shared = request;
  shared.base.threads = 1;
  std::vector<std::size_t> sites;
  std::vector<SitePlace> places;
  for (std::size_t s = 0; s < request.sites.size(); ++s) {
    if (!request.sites[s].enabled) continue;
    sites.push_back(s);
    places.push_back(site_place(terrain, shared, s, grid));
  }
  struct Strip {
    std::size_t site;  // index into `sites`
    cv::Window window;
    std::size_t cells;
  };
  std::size_t done = 0;
  std::vector<TerrainSource> handles = handles_on(terrain, threads);
  for (const cv::Window& tile : tiles) {
    // Each site's part of the tile, [x0, x1) x [y0, y1) in the grid's cells, then its strips:
    // about four per thread over the tile, none smaller than kStripCells.
    std::vector<std::array<long long, 4>> parts;
    std::size_t tile_cells = 0;
    for (const SitePlace& place : places) {
      const auto [x0, x1, y0, y1] = parts.emplace_back(place.cells_in(tile));
      if (x0 < x1 && y0 < y1) tile_cells += std::size_t(x1 - x0) * std::size_t(y1 - y0);
    }
    const std::size_t strip_cells = std::max<std::size_t>(kStripCells, tile_cells / (4 * std::size_t(threads)));
    const long long strip_rows = std::max<long long>(1, (long long)(strip_cells) / tile.width);
    std::vector<Strip> strips;
    for (std::size_t k = 0; k < sites.size(); ++k) {
      const auto& [x0, x1, y0, y1] = parts[k];
      for (long long y = y0; x0 < x1 && y < y1; y += strip_rows) {
        const int rows = int(std::min<long long>(strip_rows, y1 - y));
        strips.push_back({k, {tile.column, int(y), tile.width, rows}, std::size_t(x1 - x0) * std::size_t(rows)});
      }
    }
    // The largest first, so that none is left to run alone at the end.
    std::stable_sort(strips.begin(), strips.end(), [](const Strip& a, const Strip& b) { return a.cells > b.cells; });
    std::vector<SiteTile> site_tiles(sites.size());
    for (std::size_t k = 0; k < sites.size(); ++k) site_tiles[k].site = sites[k], site_tiles[k].tile = tile;
    std::vector<std::mutex> allocating(sites.size());
    for_each_parallel(handles, strips.size(), [&](TerrainSource& handle, std::size_t n) {
      const Strip& strip = strips[n];
      const std::optional<SiteWindow> w = site_window(handle, places[strip.site], strip.window);
      if (!w) return;
      SiteTile& whole = site_tiles[strip.site];
      {
        std::lock_guard lock(allocating[strip.site]);
        if (whole.empty()) {
          const auto& [x0, x1, y0, y1] = parts[strip.site];
          whole.reach = cv::Window{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
          allocate(whole);
        }
      }
      // The strip's rows are its own part of the tile: no other strip writes them.
      put(*w, whole);
    });
    if (!request.keep_site_maps.empty())
      for (const SiteTile& t : site_tiles)
        if (!t.empty()) write_site_tile(request, grid, terrain.crs_wkt(), t);
    // Each handle keeps its own posts for the next tile, not GDAL's blocks behind them.
    for (TerrainSource& handle : handles) handle.release_raster_blocks();
    composer.add_tile(tile, site_tiles);
    done += std::size_t(tile.width) * std::size_t(tile.height);
    if (request.base.progress) request.base.progress(done, grid.cell_count());
  }
  NetworkMap map = composer.finish();
  map.bounds_deg = cv::corner_bounds_deg(terrain, grid);
  const std::array<double, 2> size = cell_size_m(terrain, grid);
  map.cell_width_m = size[0];
  map.cell_height_m = size[1];
  map.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return map;
}

std::vector<ReceiverLink> links_to_receiver(TerrainSource& terrain, const Request& request,
                                            GeoPoint receiver) {
  std::vector<ReceiverLink> links;
  const cv::Request& base = request.base;
  const Levels time = Levels::percent({base.time_percent});
  const Levels location = Levels::percent({base.location_percent});
  const Levels confidence = Levels::percent({base.confidence_percent});
  for (std::size_t s = 0; s < request.sites.size(); ++s) {
    const Site& site = request.sites[s];
    if (!site.enabled) continue;
    ReceiverLink link;
    link.site = s;
    const cv::Request r = site_request(request, site);
    // The receiver as a site of the request's receiving gain and sensitivity.
    Site receiver_site;
    receiver_site.rx_gain_dbi = base.rx_gain_dbi;
    receiver_site.rx_sensitivity_dbm = base.rx_sensitivity_dbm;
    try {
      const CoordinateLinkResult result =
          predict_link(terrain, site.position, site.tx_height_agl_m, receiver, base.rx_height_agl_m, r.system,
                       base.variability, time, location, confidence, base.profile, link_budget(site, receiver_site));
      const BudgetResult& b = *result.link.budget;
      switch (base.quantity) {
        case cv::Quantity::basic_loss: link.value = result.link.loss.at(0, 0, 0); break;
        case cv::Quantity::field_strength: link.value = b.field_dbuv_m.at(0); break;
        case cv::Quantity::received_power: link.value = b.rx_power_dbm.at(0); break;
        case cv::Quantity::margin: link.value = b.margin_db.at(0); break;
      }
      link.received_dbm = static_cast<double>(b.rx_power_dbm.at(0));
    } catch (const TerrainError& e) {
      link.failure = e.what();
    }
    links.push_back(std::move(link));
  }
  return links;
}

std::vector<ReceiverRow> receiver_table(const Request& request, const std::vector<ReceiverLink>& links) {
  const cv::Quantity q = request.base.quantity;
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < links.size(); ++k)
    if (links[k].value) order.push_back(k);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return stronger(q, *links[a].value, *links[b].value);
  });
  std::vector<ReceiverRow> rows(links.size());
  for (std::size_t k = 0; k < links.size(); ++k) rows[k].link = k;
  for (std::size_t k = 0; k < order.size(); ++k) rows[order[k]].rank = long(k) + 1;
  const std::vector<std::size_t> channel = channel_numbers(request.sites);
  for (std::size_t k = 0; k < links.size(); ++k) {
    if (!links[k].received_dbm) continue;
    std::vector<double> interferers;
    for (std::size_t j = 0; j < links.size(); ++j)
      if (j != k && links[j].received_dbm && channel[links[j].site] == channel[links[k].site])
        interferers.push_back(*links[j].received_dbm);
    rows[k].c_over_i_db = carrier_over_interference_db(*links[k].received_dbm, interferers, std::nullopt);
  }
  return rows;
}

}  // namespace vtprop::network
