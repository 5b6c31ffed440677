// A network over a synthetic hilly elevation model: each site's values are those of its map
// alone, bit for bit, whatever the tiles; the composites do not depend on the tiling; the
// grid is the union of the sites' grids, and the composites do not depend on the threads
// either; site cells and links to a receiver.
#include <gtest/gtest.h>

#include <cmath>

#include "../coverage/dem_fixture.hpp"
#include "vtprop/network.hpp"

namespace cv = vtprop::coverage;
namespace nw = vtprop::network;
using vtprop::GeoPoint;

namespace {

constexpr double kWest = -105.125, kNorth = 40.125, kPixel = 1.0 / 1200;

class HillyNetwork : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = coverage_test::scratch_directory("network-hills");
    coverage_test::write_dem((dir_ / "hills.tif").string(), 200, 200, kWest, kNorth, kPixel, [](int c, int r) {
      return 1500.0f + 120.0f * std::sin(float(c) / 9.0f) * std::cos(float(r) / 13.0f);
    });
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static nw::Request request() {
    nw::Request r;
    r.base.rx_height_agl_m = 10.0f;
    r.base.quantity = cv::Quantity::field_strength;
    r.base.threshold = 40.0;
    r.base.threads = 2;
    const GeoPoint at[3] = {{kNorth - 80.5 * kPixel, kWest + 70.5 * kPixel},
                            {kNorth - 95.5 * kPixel, kWest + 100.5 * kPixel},
                            {kNorth - 60.5 * kPixel, kWest + 130.5 * kPixel}};
    for (int k = 0; k < 3; ++k) {
      nw::Site s;
      s.id = "S" + std::to_string(k + 1);
      s.row = k + 1;
      s.position = at[k];
      s.frequency_mhz = k == 2 ? 450.0f : 300.0f;
      s.power = cv::Power{k == 1 ? 100.0 : 50.0, cv::PowerUnit::watt, cv::PowerReference::erp};
      s.radius_m = k == 1 ? 1800.0 : 2500.0;
      r.sites.push_back(s);
    }
    return r;
  }

  static std::filesystem::path dir_;
};
std::filesystem::path HillyNetwork::dir_;

TEST_F(HillyNetwork, SiteValuesAreTheSiteMapAloneWhateverTheTiles) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "hills.tif").string());
  const nw::Request r = request();
  const cv::Grid grid = nw::network_grid(dem, r);
  for (std::size_t s = 0; s < r.sites.size(); ++s) {
    // The site's map as `vtprop coverage --method per-cell --quantity field` makes it.
    cv::Request alone = nw::site_request(r, r.sites[s]);
    alone.quantity = r.base.quantity;
    const cv::Map map = cv::compute(dem, alone);
    const long long dc = std::llround((map.grid.origin_x - grid.origin_x) / grid.cell_x);
    const long long dr = std::llround((grid.origin_y - map.grid.origin_y) / grid.cell_y);
    std::size_t compared = 0;
    for (const cv::Window& tile : nw::tiles_of(grid, 23)) {
      const nw::SiteTile t = nw::compute_site_tile(dem, r, s, grid, tile);
      for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x) {
          const long long mc = tile.column + x - dc, mr = tile.row + y - dr;
          const bool inside = mc >= 0 && mr >= 0 && mc < map.grid.width && mr < map.grid.height;
          const float expected = inside ? map.at(int(mc), int(mr)) : cv::kNodata;
          const std::optional<std::size_t> at = t.index_of(tile.column + x, tile.row + y);
          const float v = at ? t.value[*at] : NAN;
          if (!at) {
            ASSERT_EQ(expected, cv::kNodata) << "a value outside the site tile's reach";
          }
          const float got = std::isfinite(v) ? v : cv::kNodata;
          ASSERT_EQ(got, expected) << "site " << s << " cell " << mc << ", " << mr;
          compared += expected != cv::kNodata;
        }
    }
    EXPECT_EQ(compared, map.summary.cells_computed);
  }
}

TEST_F(HillyNetwork, GridIsTheUnionAndCompositesDoNotDependOnTheTiles) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "hills.tif").string());
  nw::Request r = request();
  const cv::Grid grid = nw::network_grid(dem, r);
  double west = 1e9, east = -1e9, north = -1e9, south = 1e9;
  for (const nw::Site& s : r.sites) {
    const cv::Grid g = cv::make_grid(dem, nw::site_request(r, s));
    west = std::min(west, g.origin_x), north = std::max(north, g.origin_y);
    east = std::max(east, g.origin_x + g.width * g.cell_x), south = std::min(south, g.origin_y - g.height * g.cell_y);
  }
  EXPECT_EQ(grid.origin_x, west);
  EXPECT_EQ(grid.origin_y, north);
  EXPECT_NEAR(grid.origin_x + grid.width * grid.cell_x, east, 1e-9);
  EXPECT_NEAR(grid.origin_y - grid.height * grid.cell_y, south, 1e-9);

  // One tile on one thread is the reference; other tilings and thread counts share the
  // sites' strips and the composition's rows out differently.
  r.tile_size = 1000;
  r.base.threads = 1;
  const nw::NetworkMap whole = nw::compute(dem, r);
  const nw::Bands& a = whole.bands;
  for (const auto& [tile_size, threads] : {std::pair{1000, 7u}, std::pair{17, 2u}, std::pair{17, 5u}}) {
    SCOPED_TRACE("tiles of " + std::to_string(tile_size) + " on " + std::to_string(threads) + " threads");
    r.tile_size = tile_size;
    r.base.threads = threads;
    const nw::NetworkMap other = nw::compute(dem, r);
    const nw::Bands& b = other.bands;
    EXPECT_EQ(a.best_server, b.best_server);
    EXPECT_EQ(a.best, b.best);
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(a.overlap, b.overlap);
    EXPECT_EQ(a.c_over_i_db, b.c_over_i_db);
    EXPECT_EQ(a.warning, b.warning);
    EXPECT_EQ(whole.site_values, other.site_values);
    for (std::size_t s = 0; s < r.sites.size(); ++s) {
      // Areas are counted per row, so no order of the cells changes them.
      EXPECT_EQ(whole.sites[s].covered_area_km2, other.sites[s].covered_area_km2);
      EXPECT_EQ(whole.sites[s].best_server_area_km2, other.sites[s].best_server_area_km2);
      EXPECT_EQ(whole.sites[s].c_over_i_p10_db, other.sites[s].c_over_i_p10_db);
      ASSERT_EQ(whole.sites[s].mean_c_over_i_db.has_value(), other.sites[s].mean_c_over_i_db.has_value());
      if (!whole.sites[s].mean_c_over_i_db) continue;
      // The mean sums its cells in tile order: exact on the same tiles, whatever the threads.
      if (tile_size == 1000)
        EXPECT_EQ(*whole.sites[s].mean_c_over_i_db, *other.sites[s].mean_c_over_i_db);
      else
        EXPECT_NEAR(*whole.sites[s].mean_c_over_i_db, *other.sites[s].mean_c_over_i_db, 1e-9);
    }
  }
  // Every site serves somewhere; S1 and S2 share 300 MHz and interfere, S3 is on its own.
  std::size_t served[4] = {};
  std::size_t with_ci = 0;
  for (std::size_t i = 0; i < grid.cell_count(); ++i) {
    served[std::size_t(a.best_server[i])]++;
    if (a.c_over_i_db[i] != cv::kNodata) {
      ++with_ci;
      EXPECT_NE(a.best_server[i], 3.0f);
    }
  }
  EXPECT_GT(served[1] * served[2] * served[3], 0u);
  EXPECT_GT(with_ci, 0u);

  // The covered cells of site selection are the cells the site covers in its map.
  const nw::SiteCells cells = nw::site_cells(dem, r, 0, grid);
  double covered_km2 = 0;
  const std::vector<double> area = cv::row_cell_areas_km2(grid, dem.crs_wkt());
  for (std::size_t i = 0; i < grid.cell_count(); ++i)
    if (cells.covered.test(i)) covered_km2 += area[i / std::size_t(grid.width)];
  EXPECT_NEAR(covered_km2, whole.sites[0].covered_area_km2, 1e-9);
}

TEST_F(HillyNetwork, CompositionLooksOnlyWhereEachSiteReachesAndLosesNothing) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "hills.tif").string());
  nw::Request r = request();
  r.noise_floor_dbm = -100.0;
  r.tile_size = 29;
  const nw::NetworkMap network = nw::compute(dem, r);
  // The same site tiles over their whole tiles, as values from elsewhere come: the composer
  // looks at every site in every cell.
  const cv::Grid grid = nw::network_grid(dem, r);
  nw::Composer composer(r, grid, dem.crs_wkt());
  for (const cv::Window& tile : nw::tiles_of(grid, r.tile_size)) {
    std::vector<nw::SiteTile> tiles;
    for (std::size_t s = 0; s < r.sites.size(); ++s) {
      nw::SiteTile t = nw::compute_site_tile(dem, r, s, grid, tile);
      ASSERT_TRUE(t.empty() || t.reach);
      nw::SiteTile whole{t.site, tile, std::nullopt, {}, {}, {}};
      if (!t.empty()) {
        const std::size_t cells = std::size_t(tile.width) * std::size_t(tile.height);
        whole.value.assign(cells, NAN);
        whole.power_dbm.assign(cells, NAN);
        whole.warning.assign(cells, 0);
        for (int y = 0; y < tile.height; ++y)
          for (int x = 0; x < tile.width; ++x)
            if (const auto at = t.index_of(tile.column + x, tile.row + y)) {
              const std::size_t i = std::size_t(y) * std::size_t(tile.width) + std::size_t(x);
              whole.value[i] = t.value[*at];
              whole.power_dbm[i] = t.power_dbm[*at];
              whole.warning[i] = t.warning[*at];
            }
      }
      tiles.push_back(std::move(whole));
    }
    composer.add_tile(tile, tiles);
  }
  const nw::NetworkMap everywhere = composer.finish();
  for (std::size_t b = 0; b < 7; ++b) {
    const auto band = [b](const nw::Bands& x) -> const std::vector<float>& {
      const std::vector<float>* all[7] = {&x.best_server, &x.best, &x.second, &x.overlap,
                                          &x.c_over_i_db, &x.sinr_db, &x.warning};
      return *all[b];
    };
    EXPECT_EQ(band(network.bands), band(everywhere.bands)) << nw::kBandNames[b];
  }
  EXPECT_EQ(network.site_values, everywhere.site_values);
  for (std::size_t s = 0; s < r.sites.size(); ++s) {
    EXPECT_EQ(network.sites[s].covered_area_km2, everywhere.sites[s].covered_area_km2);
    EXPECT_EQ(network.sites[s].best_server_area_km2, everywhere.sites[s].best_server_area_km2);
    EXPECT_EQ(network.sites[s].mean_c_over_i_db, everywhere.sites[s].mean_c_over_i_db);
  }
}

// A site's map in windows of eight rows from every row: each cell is the whole map's, to
// the bit. The model and the site are those of a 200-site network where a window's own
// origin once gave one cell a centre a bit off, and so a value a bit off (-83.5312881 dBm
// for -83.5313034).
TEST(SiteMapWindows, HoldTheWholeMapsCellsToTheBit) {
  const auto dir = coverage_test::scratch_directory("network-windows");
  const std::string path = (dir / "waves.tif").string();
  coverage_test::write_dem(path, 2900, 2650, -110.0, 40.0, 1.0 / 1200, [](int c, int r) {
    return 1500.0f + 300.0f * std::sin(float(c) / 61.0f) * std::cos(float(r) / 47.0f) +
           80.0f * std::sin(float(c + 3 * r) / 13.0f);
  });
  vtprop::TerrainSource dem = vtprop::TerrainSource::open(path);
  nw::Request r;
  r.base.quantity = cv::Quantity::received_power;
  r.base.threads = 1;
  nw::Site s;
  s.id = "S172";
  s.row = 1;
  s.position = {37.879792674295146, -107.68352675893814};
  s.frequency_mhz = 450.0f;
  s.power = cv::Power{50.0, cv::PowerUnit::watt, cv::PowerReference::erp};
  s.radius_m = 5000.0;
  r.sites.push_back(s);
  const cv::Request alone = nw::site_request(r, s);
  const cv::Map whole = cv::compute(dem, alone);
  std::size_t compared = 0;
  for (int first = 0; first < whole.grid.height; ++first) {
    cv::Request part = alone;
    part.window = cv::Window{0, first, whole.grid.width, std::min(8, whole.grid.height - first)};
    const cv::Map window = cv::compute(dem, part);
    for (int y = 0; y < part.window->height; ++y)
      for (int x = 0; x < whole.grid.width; ++x) {
        ASSERT_EQ(window.at(x, y), whole.at(x, first + y)) << "cell " << x << ", " << first + y << " in the window from row " << first;
        ++compared;
      }
  }
  EXPECT_GT(compared, whole.grid.cell_count());
  std::filesystem::remove_all(dir);
}

TEST_F(HillyNetwork, LinksToOneReceiverAreTheMapCellsAtItsCentre) {
  vtprop::TerrainSource dem = vtprop::TerrainSource::open((dir_ / "hills.tif").string());
  nw::Request r = request();
  r.sites[1].enabled = false;
  const cv::Grid grid = nw::network_grid(dem, r);
  const int col = grid.width / 2, row = grid.height / 2;
  const GeoPoint rx{grid.centre_y(row), grid.centre_x(col)};
  const std::vector<nw::ReceiverLink> links = nw::links_to_receiver(dem, r, rx);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].site, 0u);
  EXPECT_EQ(links[1].site, 2u);
  for (const nw::ReceiverLink& link : links) {
    const cv::Window tile{col, row, 1, 1};
    const nw::SiteTile t = nw::compute_site_tile(dem, r, link.site, grid, tile);
    ASSERT_FALSE(t.empty());
    ASSERT_TRUE(link.value);
    EXPECT_EQ(*link.value, t.value[0]);
  }
}

}  // namespace
