// The composites from given site values: the ratios' worked value and their summation order,
// best server and its ties, second best, overlap, warning, and the per-site table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vtprop/network.hpp"

namespace cv = vtprop::coverage;
namespace nw = vtprop::network;

namespace {

TEST(CarrierOverInterference, WorkedValueAndNoiseFloor) {
  const double interferers[] = {-80.0, -83.0};
  const std::optional<float> ci = nw::carrier_over_interference_db(-70.0, interferers, std::nullopt);
  const std::optional<float> sinr = nw::carrier_over_interference_db(-70.0, interferers, -90.0);
  ASSERT_TRUE(ci && sinr);
  EXPECT_EQ(std::round(*ci * 100.0f) / 100.0f, 8.24f);
  EXPECT_EQ(std::round(*sinr * 100.0f) / 100.0f, 7.96f);
  // Rounded once from the double sum: the value of the whole formula in double.
  EXPECT_EQ(*ci, static_cast<float>(-70.0 - 10.0 * std::log10(std::pow(10.0, -8.0) + std::pow(10.0, -8.3))));
  // Nothing to sum: no ratio; the noise floor alone gives the SNR.
  EXPECT_FALSE(nw::carrier_over_interference_db(-70.0, {}, std::nullopt));
  EXPECT_EQ(*nw::carrier_over_interference_db(-70.0, {}, -90.0), 20.0f);
}

TEST(CarrierOverInterference, SummedInTheOrderGiven) {
  // One large and many tiny interferers: summing in another order changes the last bit,
  // and the result must be the one of the given order.
  std::vector<double> order{-60.0};
  for (int k = 0; k < 50; ++k) order.push_back(-140.0 - 0.37 * k);
  double sum = 0;
  for (const double i : order) sum += std::pow(10.0, i / 10.0);
  EXPECT_EQ(*nw::carrier_over_interference_db(-50.0, order, std::nullopt),
            static_cast<float>(-50.0 - 10.0 * std::log10(sum)));
}

TEST(WeightedPercentile, NearestRankByArea) {
  // Areas 1, 1, 8: the 10th percentile is reached at the first value already (1 >= 1).
  EXPECT_EQ(*nw::weighted_percentile({{5.0f, 8.0}, {1.0f, 1.0}, {3.0f, 1.0}}, 10.0), 1.0f);
  // Areas 0.5 and 9.5: 10 % of 10 is 1, past the first value's 0.5.
  EXPECT_EQ(*nw::weighted_percentile({{1.0f, 0.5}, {7.0f, 9.5}}, 10.0), 7.0f);
  EXPECT_EQ(*nw::weighted_percentile({{4.0f, 2.0}}, 10.0), 4.0f);
  EXPECT_FALSE(nw::weighted_percentile({}, 10.0));
}

// Three sites over a grid of one row of cells, with the values given per cell as basic
// transmission loss; the quantity is received power with 0 dBW EIRP (30 dBm) and 0 dBi.
struct Fixture {
  nw::Request request;
  cv::Grid grid{0, 0, 1.0 / 1200, 1.0 / 1200, 4, 1};

  Fixture() {
    request.base.quantity = cv::Quantity::received_power;
    request.base.threshold = -80.0;
    for (int k = 0; k < 4; ++k) {
      nw::Site site;
      site.id = "S" + std::to_string(k + 1);
      site.row = k + 1;
      site.power = cv::Power{0.0, cv::PowerUnit::dbw, cv::PowerReference::eirp};
      site.channel = k == 2 ? "B" : "A";
      request.sites.push_back(site);
    }
  }

  nw::SiteTile tile(std::size_t site, std::vector<float> loss) const {
    nw::SiteTile t;
    t.site = site;
    t.tile = {0, 0, grid.width, 1};
    // With 0 dBW EIRP and 0 dBi, the received power is 30 dBm less the loss.
    t.warning.assign(loss.size(), std::uint8_t(site + 1));
    for (const float l : loss) t.value.push_back(30.0f - l);
    t.power_dbm = t.value;
    return t;
  }
};

constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

TEST(Composer, BandsCellByCell) {
  Fixture f;
  f.request.sites[3].enabled = false;
  // Cell 0: S1 100 dB (-70 dBm), S2 110 (-80), S3 113 (-83, channel B); S1 best, S2 its
  //         only co-channel interferer.
  // Cell 1: S3 strongest, alone on channel B; S1 and S2 equal behind it.
  // Cell 2: S2 alone; cell 3: no site (S4, disabled, is left out).
  const std::vector<nw::SiteTile> tiles{
      f.tile(3, {50, 50, 50, 50}), f.tile(1, {110, 105, 120, kNone}),
      f.tile(0, {100, 105, kNone, kNone}), f.tile(2, {113, 90, kNone, kNone})};
  nw::Composer composer(f.request, f.grid, "");
  composer.add_tile({0, 0, 4, 1}, tiles);
  const nw::NetworkMap map = composer.finish();
  const nw::Bands& b = map.bands;
  const float nd = cv::kNodata;
  EXPECT_EQ(b.best_server, (std::vector<float>{1, 3, 2, 0}));
  EXPECT_EQ(b.best, (std::vector<float>{-70, -60, -90, nd}));
  EXPECT_EQ(b.second, (std::vector<float>{-80, -75, nd, nd}));
  EXPECT_EQ(b.overlap, (std::vector<float>{2, 3, 0, nd}));
  EXPECT_EQ(b.warning, (std::vector<float>{1, 3, 2, nd}));
  EXPECT_EQ(b.c_over_i_db[0], 10.0f);
  EXPECT_EQ(b.c_over_i_db[1], nd);  // S3 has no other site on channel B
  EXPECT_EQ(b.c_over_i_db[2], nd);
  EXPECT_EQ(b.sinr_db, b.c_over_i_db);  // without a noise floor, SINR is C/I
}

TEST(Composer, TiesGoToTheLowestRowAndDisabledSitesKeepTheirNumbers) {
  Fixture f;
  f.request.sites[0].enabled = false;
  f.request.noise_floor_dbm = -90.0;
  const std::vector<nw::SiteTile> tiles{f.tile(2, {100, 100, 100, 100}), f.tile(1, {100, 101, 99, kNone}),
                                        f.tile(0, {1, 1, 1, 1})};
  nw::Composer composer(f.request, f.grid, "");
  composer.add_tile({0, 0, 4, 1}, tiles);
  const nw::NetworkMap map = composer.finish();
  EXPECT_EQ(map.bands.best_server, (std::vector<float>{2, 3, 2, 3}));  // a tie to row 2
  EXPECT_EQ(map.bands.second[0], -70.0f);
  EXPECT_EQ(map.bands.sinr_db[3], 20.0f);  // S3 alone on B: the noise floor only
  EXPECT_EQ(map.bands.c_over_i_db[3], cv::kNodata);
}

TEST(Composer, PerSiteTableOverTilesInAnyOrder) {
  Fixture f;
  f.request.sites.resize(2);
  f.grid.width = 2;
  f.grid.height = 2;
  f.grid.origin_y = 60.0;
  // Two tiles of one row each, given bottom row first. S1 serves everything: C/I 10 and
  // 20 dB over the cells where S2 has a value.
  nw::Composer composer(f.request, f.grid, "");
  const auto row_tile = [&](int row, std::size_t site, std::vector<float> loss) {
    nw::SiteTile t = f.tile(site, std::move(loss));
    t.tile = {0, row, 2, 1};
    return t;
  };
  composer.add_tile({0, 1, 2, 1}, std::vector{row_tile(1, 0, {100, 100}), row_tile(1, 1, {kNone, 120})});
  composer.add_tile({0, 0, 2, 1}, std::vector{row_tile(0, 0, {100, 100}), row_tile(0, 1, {110, 110})});
  const nw::NetworkMap map = composer.finish();
  const std::vector<double> area = cv::row_cell_areas_km2(f.grid, "");
  const nw::SiteStatistics& s1 = map.sites[0];
  const nw::SiteStatistics& s2 = map.sites[1];
  EXPECT_DOUBLE_EQ(s1.best_server_area_km2, 2 * area[0] + 2 * area[1]);
  EXPECT_DOUBLE_EQ(s1.covered_area_km2, 2 * area[0] + 2 * area[1]);
  EXPECT_DOUBLE_EQ(s2.covered_area_km2, 2 * area[0]);  // -80 dBm meets the threshold
  EXPECT_EQ(s2.best_server_area_km2, 0);
  EXPECT_NEAR(*s1.mean_c_over_i_db, (10 * 2 * area[0] + 20 * area[1]) / (2 * area[0] + area[1]), 1e-9);
  EXPECT_EQ(*s1.c_over_i_p10_db, 10.0f);
  EXPECT_FALSE(s2.mean_c_over_i_db);
  // The ellipsoid's cells are smaller away from the equator: the rows differ.
  EXPECT_LT(area[0], area[1]);
}

TEST(SiteColours, StableAndDistinct) {
  std::vector<nw::Site> sites(30);
  for (std::size_t k = 0; k < sites.size(); ++k) sites[k].id = "site " + std::to_string(k);
  const auto same = [](cv::Rgba a, cv::Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  const std::vector<cv::Rgba> all = nw::site_colours(sites);
  // No two of the first 24 enabled sites share a colour.
  for (std::size_t i = 0; i < 24; ++i)
    for (std::size_t j = i + 1; j < 24; ++j) EXPECT_FALSE(same(all[i], all[j])) << i << " and " << j;
  // A site keeps its colour when later sites change, and alone it has its id's own.
  const std::vector<cv::Rgba> first = nw::site_colours({sites.begin(), sites.begin() + 5});
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(same(first[i], all[i]));
  EXPECT_TRUE(same(nw::site_colours({sites[7]})[0], nw::site_colours({sites[7], sites[3]})[0]));
}

}  // namespace
