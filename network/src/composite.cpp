// The composites of a network, cell by cell from the sites' values: best server, second
// best, overlap, C/I and SINR, the best server's warning level, and the per-site table.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <thread>

#include <ogr_spatialref.h>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

// Powers add in milliwatts, not in dB, so each level is converted before summing. A carrier of -70
// dBm against two interferers of -90 dBm each faces 2e-9 mW, or about -87 dBm, which gives about
// 17 dB. With neither interferers nor a noise floor there is nothing to divide by, and the result
// is empty.
std::optional<float> carrier_over_interference_db(double carrier_dbm,
                                                  std::span<const double> interferers_dbm,
                                                  std::optional<double> noise_floor_dbm) {
  if (interferers_dbm.empty() && !noise_floor_dbm) return std::nullopt;
  double sum_mw = 0;
  for (const double i : interferers_dbm) sum_mw += std::pow(10.0, i / 10.0);
  if (noise_floor_dbm) sum_mw += std::pow(10.0, *noise_floor_dbm / 10.0);
  return static_cast<float>(carrier_dbm - 10.0 * std::log10(sum_mw));
}

// A lower basic loss is the stronger one; for the other quantities the higher value is. The
// comparison is strict, so equal values are not stronger either way round, which the tie rule in
// add_tile needs.
bool stronger(cv::Quantity quantity, float a, float b) {
  return quantity == cv::Quantity::basic_loss ? a < b : a > b;
}

// Takes its values by copy because it sorts them. It returns the first value at which the running
// weight reaches the wanted share: for 3, 5 and 9 with weights 1, 1 and 2, the 50th percentile
// wants a weight of 2 and gives 5. There is no interpolation between values.
std::optional<float> weighted_percentile(std::vector<std::pair<float, double>> values, double percent) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  double total = 0;
  for (const auto& v : values) total += v.second;
  const double wanted = total * percent / 100.0;
  double sum = 0;
  for (const auto& v : values) {
    sum += v.second;
    if (sum >= wanted) return v.first;
  }
  // Reached only when rounding leaves the sum just below the wanted weight.
  return values.back().first;
}

std::vector<std::size_t> channel_numbers(std::span<const Site> sites) {
  std::map<std::pair<std::string, float>, std::size_t> channels;
  std::vector<std::size_t> numbers;
  for (const Site& site : sites) {
    // A named channel is keyed with frequency 0, so sites sharing the name are co-channel whatever
    // their frequencies; an unnamed one is keyed by its exact frequency. Sites with channels A,
    // none and A get the numbers 0, 1 and 0.
    const std::pair<std::string, float> key{site.channel, site.channel.empty() ? site.frequency_mhz : 0.0f};
    numbers.push_back(channels.emplace(key, channels.size()).first->second);
  }
  return numbers;
}

Composer::Composer(const Request& request, const cv::Grid& grid, std::string crs_wkt)
    : request_(request) {
  map_.grid = grid;
  map_.crs_wkt = std::move(crs_wkt);
  map_.quantity = request.base.quantity;
  map_.threshold = request.base.threshold;
  map_.noise_floor_dbm = request.noise_floor_dbm;
  const std::size_t cells = grid.cell_count();
  Bands& b = map_.bands;
  // Everything starts as no-data, so add_tile writes only where it has a value and cells of tiles
  // that are not added stay no-data.
  for (std::vector<float>* band :
       {&b.best_server, &b.best, &b.second, &b.overlap, &b.c_over_i_db, &b.sinr_db, &b.warning})
    band->assign(cells, cv::kNodata);
  row_area_km2_ = cv::row_cell_areas_km2(grid, map_.crs_wkt);
  OGRSpatialReference srs;
  // Without a CRS, or with one that cannot be read, the grid is taken as geographic.
  map_.geographic = map_.crs_wkt.empty() || srs.importFromWkt(map_.crs_wkt.c_str()) != OGRERR_NONE ||
                    srs.IsGeographic() != 0;
  const std::size_t n = request.sites.size();
  map_.sites.resize(n);
  c_over_i_.resize(n);
  covered_cells_.assign(n, std::vector<std::uint32_t>(std::size_t(grid.height), 0));
  best_server_cells_.assign(n, std::vector<std::uint32_t>(std::size_t(grid.height), 0));
  channel_ = channel_numbers(request.sites);
}

// Composes the cells of one tile from the sites' values there. Counts and C/I samples pile up in
// the members until finish, so each cell may be given in one tile only, and calls must not run at
// the same time.
void Composer::add_tile(const cv::Window& tile, std::span<const SiteTile> site_tiles) {
  std::vector<const SiteTile*> present;
  for (const SiteTile& t : site_tiles)
    if (!t.empty() && request_.sites[t.site].enabled) present.push_back(&t);
  // Site order makes the tie rule below independent of the order in which the caller passes the
  // site tiles.
  std::sort(present.begin(), present.end(),
            [](const SiteTile* a, const SiteTile* b) { return a->site < b->site; });
  const cv::Quantity quantity = map_.quantity;
  const std::size_t k = present.size();
  Bands& b = map_.bands;
  // Every cell is its own; what a site gathers over cells is counted per row (the area
  // follows from the row's cell area at the end) or kept per band of rows and joined in
  // the bands' order, so the result does not depend on how the bands are shared out.
  constexpr int kBandRows = 8;
  // Rounded up, so a tile of 20 rows has 3 bands, the last with 4 rows.
  const std::size_t bands = std::size_t((tile.height + kBandRows - 1) / kBandRows);
  std::vector<std::vector<std::vector<std::pair<float, double>>>> band_c_over_i(bands);
  std::vector<std::size_t> band_values(bands, 0);
  // Where each site's values are, in the tile's rows and columns, and the arrays' index of
  // the tile's first cell (which may lie outside them: the index is only taken inside).
  struct Reach {
    int row0, row1, column0, column1;
    long long origin, width;
  };
  std::vector<Reach> reach(k);
  for (std::size_t j = 0; j < k; ++j) {
    const cv::Window w = present[j]->cells();
    // For a site window at row 10, column 20, 5 wide, and a tile at row 8, column 18, the origin
    // is -(2 * 5 + 2) = -12. The tile's cell (2, 2) then has index -12 + 2 * 5 + 2 = 0, the site's
    // first value. A site that misses the tile gets an empty range and is never looked up.
    reach[j] = {std::max(0, w.row - tile.row), std::min(tile.height, w.row + w.height - tile.row),
                std::max(0, w.column - tile.column), std::min(tile.width, w.column + w.width - tile.column),
                -(static_cast<long long>(w.row - tile.row) * w.width + (w.column - tile.column)), w.width};
  }
  // Runs on several threads without a lock: a band writes only to its own rows of the map and of
  // the per-row counts, and to its own slots of band_c_over_i and band_values. Anything gathered
  // across rows has to go into such a slot too.
  const auto compose_band = [&](std::size_t band) {
    std::vector<std::size_t> in_row;       // the sites whose reach holds the row, in site order
    std::vector<std::size_t> with_value;   // those with a value at the cell, in site order
    std::vector<double> interferers;
    std::vector<std::vector<std::pair<float, double>>>& c_over_i = band_c_over_i[band];
    c_over_i.resize(k);
    std::size_t values = 0;
    const int r_end = std::min(tile.height, int(band + 1) * kBandRows);
    for (int r = int(band) * kBandRows; r < r_end; ++r) {
      const int row = tile.row + r;
      const double area = row_area_km2_[std::size_t(row)];
      in_row.clear();
      for (std::size_t j = 0; j < k; ++j)
        if (r >= reach[j].row0 && r < reach[j].row1) in_row.push_back(j);
      for (int c = 0; c < tile.width; ++c) {
        const auto at = [&](std::size_t j) { return std::size_t(reach[j].origin + r * reach[j].width + c); };
        const std::size_t cell = std::size_t(row) * std::size_t(map_.grid.width) + std::size_t(tile.column + c);
        // The strongest and second-strongest site in site order: a later site replaces the
        // best only when strictly stronger, so ties go to the lowest row number.
        std::optional<std::size_t> best, second;
        int overlap = 0;
        with_value.clear();
        for (const std::size_t j : in_row) {
          if (c < reach[j].column0 || c >= reach[j].column1) continue;
          const SiteTile& t = *present[j];
          const float v = t.value[at(j)];
          // The power is needed as carrier or interferer whatever quantity is mapped, so a site
          // lacking either number does not take part in the cell at all.
          if (!std::isfinite(v) || !std::isfinite(t.power_dbm[at(j)])) continue;
          with_value.push_back(j);
          ++values;
          if (map_.threshold && cv::is_covered(quantity, static_cast<double>(v), *map_.threshold)) {
            ++overlap;
            ++covered_cells_[t.site][std::size_t(row)];
          }
          if (!best || stronger(quantity, v, present[*best]->value[at(*best)])) {
            // The displaced best is the new second. For values 5, 7 and 6 with higher being
            // better, 7 moves 5 to second and 6 then replaces it there.
            second = best;
            best = j;
          } else if (!second || stronger(quantity, v, present[*second]->value[at(*second)])) {
            second = j;
          }
        }
        // Cells no site reaches have no overlap count either.
        if (map_.threshold && best) b.overlap[cell] = float(overlap);
        if (!best) {
          // 0 marks a composed cell without a server, apart from no-data, so no site may have row
          // number 0.
          b.best_server[cell] = 0.0f;
          continue;
        }
        const SiteTile& server = *present[*best];
        const std::size_t best_site = server.site;
        b.best_server[cell] = float(request_.sites[best_site].row);
        b.best[cell] = server.value[at(*best)];
        if (second) b.second[cell] = present[*second]->value[at(*second)];
        b.warning[cell] = float(server.warning[at(*best)]);
        ++best_server_cells_[best_site][std::size_t(row)];
        interferers.clear();
        // Every co-channel site with a value interferes, including those below the coverage
        // threshold.
        for (const std::size_t j : with_value)
          if (j != *best && channel_[present[j]->site] == channel_[best_site])
            interferers.push_back(static_cast<double>(present[j]->power_dbm[at(j)]));
        const double carrier_dbm = static_cast<double>(server.power_dbm[at(*best)]);
        if (!interferers.empty()) {
          const float ci = *carrier_over_interference_db(carrier_dbm, interferers, std::nullopt);
          b.c_over_i_db[cell] = ci;
          // The sample is weighted by the cell's area for the mean and percentile in finish.
          c_over_i[*best].emplace_back(ci, area);
        }
        // With a noise floor each served cell gets a SINR; without one it equals C/I and is
        // missing where there are no interferers.
        if (const auto sinr = carrier_over_interference_db(carrier_dbm, interferers, map_.noise_floor_dbm))
          b.sinr_db[cell] = *sinr;
      }
    }
    band_values[band] = values;
  };
  // hardware_concurrency may return 0 when the count is unknown, hence the lower limit of 1.
  const unsigned threads = request_.base.threads ? request_.base.threads : std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands each band to exactly one thread.
    for (std::size_t band; (band = next.fetch_add(1)) < bands;) compose_band(band);
  };
  std::vector<std::thread> pool;
  // The calling thread works too, so one thread fewer is started, and never more than there are
  // bands: 3 bands with 8 threads start 2.
  for (unsigned t = 1; t < std::min<std::size_t>(threads, bands); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // Joined only after every thread has ended, and in band order, because a floating-point sum
  // depends on the order of its terms.
  for (std::size_t band = 0; band < bands; ++band) {
    map_.site_values += band_values[band];
    for (std::size_t j = 0; j < k; ++j) {
      auto& from = band_c_over_i[band][j];
      auto& to = c_over_i_[present[j]->site];
      to.insert(to.end(), from.begin(), from.end());
    }
  }
}

// Turns the counts and samples into the per-site statistics and moves the map out, so it is called
// once, after the last add_tile.
NetworkMap Composer::finish() {
  for (std::size_t s = 0; s < map_.sites.size(); ++s)
    for (std::size_t row = 0; row < row_area_km2_.size(); ++row) {
      map_.sites[s].covered_area_km2 += double(covered_cells_[s][row]) * row_area_km2_[row];
      map_.sites[s].best_server_area_km2 += double(best_server_cells_[s][row]) * row_area_km2_[row];
    }
  for (std::size_t s = 0; s < c_over_i_.size(); ++s) {
    auto& values = c_over_i_[s];
    if (values.empty()) continue;
    double sum = 0, area = 0;
    // The mean is taken over the dB values themselves, weighted by area: 10 dB over 1 km2 and 20
    // dB over 3 km2 give 17.5 dB.
    for (const auto& [v, a] : values) sum += static_cast<double>(v) * a, area += a;
    map_.sites[s].mean_c_over_i_db = sum / area;
    // A tenth of the site's sampled area has a C/I at or below this value. The samples are moved
    // into the call, so the mean has to be worked out first.
    map_.sites[s].c_over_i_p10_db = weighted_percentile(std::move(values), 10.0);
    values = {};
  }
  return std::move(map_);
}

}  // namespace vtprop::network
