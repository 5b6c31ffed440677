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

std::optional<float> carrier_over_interference_db(double carrier_dbm,
                                                  std::span<const double> interferers_dbm,
                                                  std::optional<double> noise_floor_dbm) {
  if (interferers_dbm.empty() && !noise_floor_dbm) return std::nullopt;
  double sum_mw = 0;
  for (const double i : interferers_dbm) sum_mw += std::pow(10.0, i / 10.0);
  if (noise_floor_dbm) sum_mw += std::pow(10.0, *noise_floor_dbm / 10.0);
  return static_cast<float>(carrier_dbm - 10.0 * std::log10(sum_mw));
}

bool stronger(cv::Quantity quantity, float a, float b) {
  return quantity == cv::Quantity::basic_loss ? a < b : a > b;
}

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
  return values.back().first;
}

std::vector<std::size_t> channel_numbers(std::span<const Site> sites) {
  std::map<std::pair<std::string, float>, std::size_t> channels;
  std::vector<std::size_t> numbers;
  for (const Site& site : sites) {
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
  for (std::vector<float>* band :
       {&b.best_server, &b.best, &b.second, &b.overlap, &b.c_over_i_db, &b.sinr_db, &b.warning})
    band->assign(cells, cv::kNodata);
  row_area_km2_ = cv::row_cell_areas_km2(grid, map_.crs_wkt);
  OGRSpatialReference srs;
  map_.geographic = map_.crs_wkt.empty() || srs.importFromWkt(map_.crs_wkt.c_str()) != OGRERR_NONE ||
                    srs.IsGeographic() != 0;
  const std::size_t n = request.sites.size();
  map_.sites.resize(n);
  c_over_i_.resize(n);
  covered_cells_.assign(n, std::vector<std::uint32_t>(std::size_t(grid.height), 0));
  best_server_cells_.assign(n, std::vector<std::uint32_t>(std::size_t(grid.height), 0));
  channel_ = channel_numbers(request.sites);
}

void Composer::add_tile(const cv::Window& tile, std::span<const SiteTile> site_tiles) {
  std::vector<const SiteTile*> present;
  for (const SiteTile& t : site_tiles)
    if (!t.empty() && request_.sites[t.site].enabled) present.push_back(&t);
  std::sort(present.begin(), present.end(),
            [](const SiteTile* a, const SiteTile* b) { return a->site < b->site; });
  const cv::Quantity quantity = map_.quantity;
  const std::size_t k = present.size();
  Bands& b = map_.bands;
  // Every cell is its own; what a site gathers over cells is counted per row (the area
  // follows from the row's cell area at the end) or kept per band of rows and joined in
  // the bands' order, so the result does not depend on how the bands are shared out.
  constexpr int kBandRows = 8;
  const std::size_t bands = std::size_t((tile.height + kBandRows - 1) / kBandRows);
  std::vector<std::vector<std::vector<std::pair<float, double>>>> band_c_over_i(bands);
  std::vector<std::size_t> band_values(bands, 0);
  const auto compose_band = [&](std::size_t band) {
    std::vector<float> value(k);
    std::vector<double> power_dbm(k);
    std::vector<std::uint8_t> has(k);
    std::vector<double> interferers;
    std::vector<std::vector<std::pair<float, double>>>& c_over_i = band_c_over_i[band];
    c_over_i.resize(k);
    std::size_t values = 0;
    const int r_end = std::min(tile.height, int(band + 1) * kBandRows);
    for (int r = int(band) * kBandRows; r < r_end; ++r) {
      const int row = tile.row + r;
      const double area = row_area_km2_[std::size_t(row)];
      for (int c = 0; c < tile.width; ++c) {
        const std::size_t in_tile = std::size_t(r) * std::size_t(tile.width) + std::size_t(c);
        const std::size_t cell = std::size_t(row) * std::size_t(map_.grid.width) + std::size_t(tile.column + c);
        // The strongest and second-strongest site in site order: a later site replaces the
        // best only when strictly stronger, so ties go to the lowest row number.
        std::optional<std::size_t> best, second;
        int overlap = 0;
        for (std::size_t j = 0; j < k; ++j) {
          const SiteTile& t = *present[j];
          value[j] = t.value[in_tile];
          has[j] = std::isfinite(value[j]) && std::isfinite(t.power_dbm[in_tile]);
          if (!has[j]) continue;
          ++values;
          power_dbm[j] = static_cast<double>(t.power_dbm[in_tile]);
          if (map_.threshold && cv::is_covered(quantity, static_cast<double>(value[j]), *map_.threshold)) {
            ++overlap;
            ++covered_cells_[t.site][std::size_t(row)];
          }
          if (!best || stronger(quantity, value[j], value[*best])) {
            second = best;
            best = j;
          } else if (!second || stronger(quantity, value[j], value[*second])) {
            second = j;
          }
        }
        // Cells no site reaches have no overlap count either.
        if (map_.threshold && best) b.overlap[cell] = float(overlap);
        if (!best) {
          b.best_server[cell] = 0.0f;
          continue;
        }
        const std::size_t best_site = present[*best]->site;
        b.best_server[cell] = float(request_.sites[best_site].row);
        b.best[cell] = value[*best];
        if (second) b.second[cell] = value[*second];
        b.warning[cell] = float(present[*best]->warning[in_tile]);
        ++best_server_cells_[best_site][std::size_t(row)];
        interferers.clear();
        for (std::size_t j = 0; j < k; ++j)
          if (j != *best && has[j] && channel_[present[j]->site] == channel_[best_site])
            interferers.push_back(power_dbm[j]);
        if (!interferers.empty()) {
          const float ci = *carrier_over_interference_db(power_dbm[*best], interferers, std::nullopt);
          b.c_over_i_db[cell] = ci;
          c_over_i[*best].emplace_back(ci, area);
        }
        if (const auto sinr = carrier_over_interference_db(power_dbm[*best], interferers,
                                                           map_.noise_floor_dbm))
          b.sinr_db[cell] = *sinr;
      }
    }
    band_values[band] = values;
  };
  const unsigned threads = request_.base.threads ? request_.base.threads : std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t band; (band = next.fetch_add(1)) < bands;) compose_band(band);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, bands); ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  for (std::size_t band = 0; band < bands; ++band) {
    map_.site_values += band_values[band];
    for (std::size_t j = 0; j < k; ++j) {
      auto& from = band_c_over_i[band][j];
      auto& to = c_over_i_[present[j]->site];
      to.insert(to.end(), from.begin(), from.end());
    }
  }
}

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
    for (const auto& [v, a] : values) sum += static_cast<double>(v) * a, area += a;
    map_.sites[s].mean_c_over_i_db = sum / area;
    map_.sites[s].c_over_i_p10_db = weighted_percentile(std::move(values), 10.0);
    values = {};
  }
  return std::move(map_);
}

}  // namespace vtprop::network
