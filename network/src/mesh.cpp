// Every ordered pair of a network's sites with the link budget.
#include <algorithm>
#include <thread>

#include <GeographicLib/Geodesic.hpp>

#include "vtprop/network.hpp"

namespace vtprop::network {

namespace cv = vtprop::coverage;

// Builds the budget for one direction, tx to rx: the transmit side comes from tx and the receive
// side from rx, so swapping the arguments gives the reverse link. A parsed antenna pattern
// replaces the plain gain figure, which is used only for the omni fallback. A missing azimuth or
// tilt becomes 0 degrees.
LinkBudget link_budget(const Site& tx, const Site& rx) {
  LinkBudget b;
  if (tx.tx_antenna.parsed) b.tx.pattern = *tx.tx_antenna.parsed;
  else b.tx.pattern = antenna::Pattern::omni(tx.tx_gain_dbi);
  b.tx.pointing = {tx.tx_antenna.azimuth_deg.value_or(0.0), tx.tx_antenna.mech_tilt_deg.value_or(0.0)};
  if (rx.rx_antenna.parsed) b.rx.pattern = *rx.rx_antenna.parsed;
  else b.rx.pattern = antenna::Pattern::omni(rx.rx_gain_dbi);
  b.rx.pointing = {rx.rx_antenna.azimuth_deg.value_or(0.0), rx.rx_antenna.mech_tilt_deg.value_or(0.0)};
  b.power_dbw = cv::power_dbw(tx.power.value, tx.power.unit);
  switch (tx.power.reference) {
    case cv::PowerReference::eirp: b.power_reference = PowerReference::eirp; break;
    case cv::PowerReference::erp: b.power_reference = PowerReference::erp; break;
    case cv::PowerReference::conducted: b.power_reference = PowerReference::tx; break;
  }
  b.tx_line_loss_db = static_cast<float>(tx.tx_line_loss_db);
  // Left unset when the receiving site has no sensitivity.
  if (rx.rx_sensitivity_dbm) b.rx_sensitivity_dbm = static_cast<float>(*rx.rx_sensitivity_dbm);
  b.fresnel = true;
  return b;
}

// Lists the pairs first, in order of transmitter then receiver, and then fills in the results in
// parallel. Three enabled sites give 6 links.
std::vector<MeshLink> mesh(TerrainSource& terrain, const Request& request, unsigned threads) {
  std::vector<MeshLink> links;
  const std::vector<Site>& sites = request.sites;
  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  for (std::size_t t = 0; t < sites.size(); ++t)
    for (std::size_t r = 0; r < sites.size(); ++r) {
      // Indices refer to request.sites, disabled entries included, so link.tx and link.rx can be
      // used on that list directly.
      if (t == r || !sites[t].enabled || !sites[r].enabled) continue;
      MeshLink link;
      link.tx = t;
      link.rx = r;
      double s = 0;
      geod.Inverse(sites[t].position.lat_deg, sites[t].position.lon_deg, sites[r].position.lat_deg,
                   sites[r].position.lon_deg, s);
      link.distance_km = s / 1000.0;
      links.push_back(std::move(link));
    }
  const cv::Request& base = request.base;
  // One level of each kind, so a link asks for a single time, location and confidence combination.
  const Levels time = Levels::percent({base.time_percent});
  const Levels location = Levels::percent({base.location_percent});
  const Levels confidence = Levels::percent({base.confidence_percent});
  // hardware_concurrency may return 0, hence the floor of one thread.
  const unsigned count = std::max(1u, threads ? threads : std::thread::hardware_concurrency());
  // Each index goes to one thread, which writes only links[k]; the vector must not grow or shrink
  // while this runs.
  for_each_parallel(terrain, links.size(), count, [&](TerrainSource& handle, std::size_t k) {
    MeshLink& link = links[k];
    const Site& tx = sites[link.tx];
    const Site& rx = sites[link.rx];
    // A copy per link, because frequency and polarization are those of the transmitting site.
    SystemParameters system = base.system;
    system.frequency_mhz = tx.frequency_mhz;
    system.polarization = tx.polarization;
    try {
      // Both ends stand at their site's tx_height_agl_m; the base request's receiver height is not
      // used here.
      link.result = predict_link(handle, tx.position, tx.tx_height_agl_m, rx.position, rx.tx_height_agl_m, system,
                                 base.variability, time, location, confidence, base.profile, link_budget(tx, rx))
                        .link;
    } catch (const TerrainError& e) {
      // A terrain error stays with its own link and the others go on. Any other exception ends the
      // run and is rethrown by for_each_parallel.
      link.failure = e.what();
    }
  });
  return links;
}

}  // namespace vtprop::network
