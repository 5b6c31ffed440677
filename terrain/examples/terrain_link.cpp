// A point-to-point link between two positions on an elevation model: the terrain profile
// along the geodesic and the prediction on it.
//
//   terrain_link DEM TX_LAT TX_LON TX_HEIGHT_M RX_LAT RX_LON RX_HEIGHT_M FREQUENCY_MHZ
//
// Positions in degrees (WGS 84, north and east positive), antenna heights above ground.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "vtprop/terrain.hpp"

namespace {

// Accepts the text only if strtod consumes all of it. "12.5" passes, while "12.5m" stops at the m
// and an empty argument leaves end at the start, so both throw with the argument's name.
double number(const char* text, const char* what) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') {
    throw std::runtime_error(std::string(what) + ": not a number: " + text);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: terrain_link DEM TX_LAT TX_LON TX_HEIGHT_M RX_LAT RX_LON RX_HEIGHT_M "
                 "FREQUENCY_MHZ\n");
    return 2;
  }
  try {
    // Opened before any number is parsed, so an unreadable model is reported ahead of a malformed
    // argument. It is not const because sampling takes the source by non-const reference.
    vtprop::TerrainSource dem = vtprop::TerrainSource::open(argv[1]);
    const vtprop::GeoPoint tx{number(argv[2], "TX_LAT"), number(argv[3], "TX_LON")};
    const auto tx_height_m = static_cast<float>(number(argv[4], "TX_HEIGHT_M"));
    const vtprop::GeoPoint rx{number(argv[5], "RX_LAT"), number(argv[6], "RX_LON")};
    const auto rx_height_m = static_cast<float>(number(argv[7], "RX_HEIGHT_M"));
    // Only the frequency comes from the command line; the other members keep the values the struct
    // starts with.
    vtprop::SystemParameters system;
    system.frequency_mhz = static_cast<float>(number(argv[8], "FREQUENCY_MHZ"));
    // Three time levels with one location and one confidence level give three losses, read back
    // below as at(t, 0, 0).
    const vtprop::Levels time = vtprop::Levels::percent({50.0f, 90.0f, 99.0f});
    const vtprop::Levels location = vtprop::Levels::percent({50.0f});
    const vtprop::Levels confidence = vtprop::Levels::percent({50.0f});

    const vtprop::CoordinateLinkResult r =
        vtprop::predict_link(dem, tx, tx_height_m, rx, rx_height_m, system,
                             vtprop::kLinkpredVariability, time, location, confidence);
    const vtprop::TerrainProfile& p = r.profile;
    const std::vector<float>& z = p.profile.elevation_m;
    // The path is at least 1 m long, so there are two or more posts and the iterator can be
    // dereferenced. Among equal heights the one nearest the transmitter wins.
    const auto highest = std::max_element(z.begin(), z.end());
    // Post index times spacing gives metres from the transmitter: index 40 at 30 m is 1.2 km.
    const double highest_km =
        static_cast<double>(highest - z.begin()) * static_cast<double>(p.profile.spacing_m) / 1000.0;

    std::printf("elevation model  %d x %d posts, default spacing %.1f m\n", dem.width(),
                dem.height(), dem.default_spacing_m());
    // Posts outnumber intervals by one, so 101 elevations are printed as 100 intervals.
    std::printf("path             %.3f km, %zu intervals of %.2f m\n", p.length_m / 1000.0,
                z.size() - 1, static_cast<double>(p.profile.spacing_m));
    // The profile runs from transmitter to receiver, so its first and last posts are the ground
    // under each antenna.
    std::printf("ground           transmitter %.1f m, receiver %.1f m, highest %.1f m at %.2f km\n",
                static_cast<double>(z.front()), static_cast<double>(z.back()),
                static_cast<double>(*highest), highest_km);
    const vtprop::LinkResult& l = r.link;
    // The std::string copies give %s a terminated string and live until printf returns.
    std::printf("path type        %s, %s dominant\n",
                std::string(vtprop::path_type_name(l.path_type)).c_str(),
                std::string(vtprop::dominant_mode_name(l.dominant_mode)).c_str());
    // Index 0 is the transmitter and 1 the receiver in each of these two-element arrays.
    for (int i = 0; i < 2; ++i) {
      std::printf("%-16s horizon %.2f km away, %.2f mrad; effective height %.1f m\n",
                  i == 0 ? "transmitter" : "receiver",
                  static_cast<double>(l.horizon_distance_km[i]),
                  static_cast<double>(l.horizon_elevation_mrad[i]),
                  static_cast<double>(l.effective_height_m[i]));
    }
    std::printf("delta h          %.1f m\n", static_cast<double>(l.terrain_irregularity_m));
    std::printf("free-space loss  %.1f dB\n", static_cast<double>(l.free_space_loss_db));
    for (std::size_t t = 0; t < time.percent_values.size(); ++t) {
      std::printf("loss at %2.0f %%    %.1f dB\n", static_cast<double>(time.percent_values[t]),
                  static_cast<double>(l.loss.at(t, 0, 0)));
    }
    if (l.warning.level != vtprop::WarningLevel::none) {
      std::printf("warning          %s\n", std::string(l.warning.text()).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terrain_link: %s\n", e.what());
    return 1;
  }
  return 0;
}
