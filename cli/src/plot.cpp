#include "plot.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <cstdio>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace vtprop::cli {

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 450;
constexpr double kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;

// A step of 1, 2 or 5 times a power of ten giving about `target` ticks over `span`.
double tick_step(double span, int target) {
  const double raw = span / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10.0 * power;
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// A white picture of width x height pixels to draw on.
struct Canvas {
  Canvas(int width, int height)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy),
        context(cairo_create(surface.get()), cairo_destroy) {
    cairo_set_source_rgb(context.get(), 1, 1, 1);
    cairo_paint(context.get());
  }
  Surface surface;
  Context context;
};

// Writes the PNG and lets the drawing go.
void finish_picture(const std::string& path, Canvas& canvas) {
  cairo_surface_flush(canvas.surface.get());
  const bool written = cairo_surface_write_to_png(canvas.surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
  canvas.context.reset();
  canvas.surface.reset();
  // The text drawing filled Cairo's and fontconfig's process-wide font caches; one picture
  // is all a run draws, so they are released here and a leak checker sees a clean exit.
  cairo_debug_reset_static_data();
  FcFini();
  if (!written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

double earth_bulge_m(double x_km, double length_km, double k) {
  return 1000.0 * x_km * (length_km - x_km) / (2.0 * k * kEarthRadiusKm);
}

void write_profile_plot(const std::string& path, const ProfilePlot& p) {
  const std::size_t n = p.elevation_m.size();
  if (n < 2 || p.distance_km.size() != n) throw std::runtime_error("no profile to draw");
  const double length = p.distance_km.back();

  // Heights on the drawing: the ground raised by the bulge of the effective earth over
  // the chord between the ends, standing on a curved base a little below the lowest point.
  const auto [lowest_at, highest_at] = std::minmax_element(p.elevation_m.begin(), p.elevation_m.end());
  const auto lowest = static_cast<double>(*lowest_at);
  const auto highest = static_cast<double>(*highest_at);
  const double base = lowest - 0.1 * (highest - lowest) - 10.0;
  std::vector<double> ground(n);
  std::vector<double> sea(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double bulge = earth_bulge_m(p.distance_km[i], length, p.earth_radius_factor);
    sea[i] = base + bulge;
    ground[i] = static_cast<double>(p.elevation_m[i]) + bulge;
  }
  const double tx_top = ground.front() + static_cast<double>(p.tx_height_agl_m);
  const double rx_top = ground.back() + static_cast<double>(p.rx_height_agl_m);
  const double low = base;
  double high = std::max({*std::max_element(ground.begin(), ground.end()), tx_top, rx_top});
  // The first Fresnel zone about the line of sight, when drawn: its upper and lower edge.
  const bool fresnel = p.fresnel_frequency_mhz.has_value();
  std::vector<double> zone_m(fresnel ? n : 0);
  const auto sight_m = [&](std::size_t i) {
    return tx_top + (rx_top - tx_top) * p.distance_km[i] / length;
  };
  for (std::size_t i = 0; i < zone_m.size(); ++i) {
    zone_m[i] = fresnel_radius_m(*p.fresnel_frequency_mhz, 1000.0 * p.distance_km[i], 1000.0 * length);
    high = std::max(high, sight_m(i) + zone_m[i]);
  }
  high += 0.05 * (high - low) + 1.0;

  const double plot_w = kWidth - kLeft - kRight;
  const double plot_h = kHeight - kTop - kBottom;
  const auto x_of = [&](double km) { return kLeft + plot_w * km / length; };
  const auto y_of = [&](double m) { return kTop + plot_h * (high - m) / (high - low); };

  Canvas canvas(kWidth, kHeight);
  cairo_t* cr = canvas.context.get();

  // Grid and axes.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_set_line_width(cr, 1);
  const double x_step = tick_step(length, 10);
  for (double km = 0; km <= length + 1e-9; km += x_step) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, x_of(km), kTop);
    cairo_line_to(cr, x_of(km), kTop + plot_h);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x_of(km) - 8, kTop + plot_h + 16);
    cairo_show_text(cr, number_text(km).c_str());
  }
  const double y_step = tick_step(high - low, 8);
  for (double m = std::ceil(low / y_step) * y_step; m <= high; m += y_step) {
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_move_to(cr, kLeft, y_of(m));
    cairo_line_to(cr, kLeft + plot_w, y_of(m));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, 8, y_of(m) + 4);
    cairo_show_text(cr, number_text(m + 0.0).c_str());
  }
  cairo_move_to(cr, kLeft + plot_w / 2 - 40, kHeight - 12);
  cairo_show_text(cr, "distance, km");
  cairo_move_to(cr, 8, kTop - 10);
  cairo_show_text(cr, "height, m");
  cairo_set_font_size(cr, 14);
  cairo_move_to(cr, kLeft, 22);
  cairo_show_text(cr, p.title.c_str());

  // The effective earth's curvature: the curve the ground stands on.
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
  cairo_set_line_width(cr, 1.5);
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0) cairo_move_to(cr, x_of(p.distance_km[i]), y_of(sea[i]));
    else cairo_line_to(cr, x_of(p.distance_km[i]), y_of(sea[i]));
  }
  cairo_stroke(cr);

  // The ground, filled down to the sea-level curve.
  cairo_move_to(cr, x_of(p.distance_km[0]), y_of(sea[0]));
  for (std::size_t i = 0; i < n; ++i) cairo_line_to(cr, x_of(p.distance_km[i]), y_of(ground[i]));
  for (std::size_t i = n; i-- > 0;) cairo_line_to(cr, x_of(p.distance_km[i]), y_of(sea[i]));
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.62, 0.52, 0.38);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.35, 0.27, 0.17);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  if (fresnel) {
    // The zone as a pale band, its 0.6 line below the line of sight, and the point of the
    // smallest clearance ratio on the ground.
    cairo_new_path(cr);
    for (std::size_t i = 0; i < n; ++i) cairo_line_to(cr, x_of(p.distance_km[i]), y_of(sight_m(i) + zone_m[i]));
    for (std::size_t i = n; i-- > 0;) cairo_line_to(cr, x_of(p.distance_km[i]), y_of(sight_m(i) - zone_m[i]));
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.2, 0.6, 0.3, 0.18);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.2, 0.6, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const double sixty_dashes[] = {2.0, 3.0};
    cairo_set_dash(cr, sixty_dashes, 2, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_new_path(cr);
    for (std::size_t i = 0; i < n; ++i) cairo_line_to(cr, x_of(p.distance_km[i]), y_of(sight_m(i) - 0.6 * zone_m[i]));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    if (std::isfinite(p.fresnel_worst.ratio)) {
      const double worst_km = static_cast<double>(p.fresnel_worst.worst_km);
      std::size_t at = 0;
      for (std::size_t i = 1; i < n; ++i) {
        if (std::fabs(p.distance_km[i] - worst_km) < std::fabs(p.distance_km[at] - worst_km)) at = i;
      }
      const double x = x_of(p.distance_km[at]);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_set_line_width(cr, 1);
      cairo_move_to(cr, x, y_of(ground[at]));
      cairo_line_to(cr, x, y_of(sight_m(at)));
      cairo_stroke(cr);
      cairo_new_path(cr);
      cairo_arc(cr, x, y_of(ground[at]), 5, 0, 2 * std::numbers::pi);
      cairo_set_source_rgb(cr, 0.95, 0.75, 0.1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_stroke(cr);
      char text[96];
      std::snprintf(text, sizeof text, "worst clearance %.2f of the zone at %.2f km",
                    static_cast<double>(p.fresnel_worst.ratio), worst_km);
      cairo_text_extents_t e;
      cairo_set_font_size(cr, 12);
      cairo_text_extents(cr, text, &e);
      const double left = std::clamp(x - e.x_advance / 2, kLeft + 2.0, kLeft + plot_w - e.x_advance - 2);
      const double base_y = std::min(y_of(ground[at]) + 22, kTop + plot_h - 6);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
      cairo_rectangle(cr, left - 3, base_y - e.height - 3, e.x_advance + 6, e.height + 7);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_move_to(cr, left, base_y);
      cairo_show_text(cr, text);
    }
  }

  // Antennas and the line of sight between their tops.
  cairo_set_line_width(cr, 3);
  cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  cairo_move_to(cr, x_of(0), y_of(ground.front()));
  cairo_line_to(cr, x_of(0), y_of(tx_top));
  cairo_move_to(cr, x_of(length), y_of(ground.back()));
  cairo_line_to(cr, x_of(length), y_of(rx_top));
  cairo_stroke(cr);
  // A mast of a few metres is shorter than a pixel over a range of hills: each antenna's
  // top is also marked by a dot and named with its height.
  cairo_set_font_size(cr, 12);
  const auto mark = [&](double x, double top, const char* name, float height_m, bool right) {
    cairo_arc(cr, x, y_of(top), 4, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    const std::string label = std::string(name) + " " + number_text(static_cast<double>(height_m)) + " m";
    cairo_text_extents_t extents;
    cairo_text_extents(cr, label.c_str(), &extents);
    // Dark text on a pale box, above the dot, readable over ground and line alike.
    const double left = right ? x - extents.x_advance - 10 : x + 10;
    const double base = y_of(top) - 12;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, left - 3, base - extents.height - 3, extents.x_advance + 6,
                    extents.height + 7);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_move_to(cr, left, base);
    cairo_show_text(cr, label.c_str());
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  };
  cairo_set_line_width(cr, 1.5);
  const double dashes[] = {6.0, 4.0};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, x_of(0), y_of(tx_top));
  cairo_line_to(cr, x_of(length), y_of(rx_top));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  mark(x_of(0), tx_top, "tx", p.tx_height_agl_m, false);
  mark(x_of(length), rx_top, "rx", p.rx_height_agl_m, true);

  // Legend.
  cairo_set_font_size(cr, 12);
  const double legend_x = kLeft + plot_w - 330;
  const auto legend = [&](double y, double r, double g, double b, bool dashed, const std::string& text) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_set_line_width(cr, 2);
    if (dashed) cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, legend_x, y);
    cairo_line_to(cr, legend_x + 24, y);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, legend_x + 30, y + 4);
    cairo_show_text(cr, text.c_str());
  };
  char k_text[64];
  std::snprintf(k_text, sizeof k_text, "earth curvature, k = %.3g", p.earth_radius_factor);
  legend(14, 0.2, 0.4, 0.8, false, k_text);
  legend(30, 0.8, 0.1, 0.1, true, "line of sight between the antennas");
  if (fresnel) {
    char zone_text[64];
    std::snprintf(zone_text, sizeof zone_text, "first Fresnel zone at %g MHz, and its 0.6 line",
                  static_cast<double>(*p.fresnel_frequency_mhz));
    legend(46, 0.2, 0.6, 0.3, false, zone_text);
  }

  finish_picture(path, canvas);
}

void write_antenna_plot(const std::string& path, const antenna::Pattern& pattern,
                        const std::string& title) {
  constexpr int width = 1000, height = 560;
  constexpr double radius = 200.0, centre_y = 300.0;
  const double centre_x[2] = {250.0, 750.0};
  // The rings: the gain relative to the main beam from 0 dB at the rim down to the
  // largest attenuation, rounded up to 10 dB.
  const double depth = std::max(10.0, 10.0 * std::ceil(pattern.attenuation_cap_db() / 10.0 - 1e-9));
  const auto radius_of = [&](double attenuation_db) {
    return radius * (1.0 - std::min(std::max(attenuation_db, 0.0), depth) / depth);
  };

  Canvas canvas(width, height);
  cairo_t* cr = canvas.context.get();
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 16);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, 30, 30);
  cairo_show_text(cr, title.c_str());
  cairo_set_font_size(cr, 13);
  char gain_text[96];
  std::snprintf(gain_text, sizeof gain_text, "gain %.2f dBi; rings: dB relative to the main beam",
                pattern.gain_dbi());
  cairo_move_to(cr, 30, 52);
  cairo_show_text(cr, gain_text);

  // A point of a cut: `screen_deg` clockwise from the panel's top.
  const auto at = [&](int panel, double screen_deg, double r, double& x, double& y) {
    const double a = screen_deg * std::numbers::pi / 180.0;
    x = centre_x[panel] + r * std::sin(a);
    y = centre_y - r * std::cos(a);
  };
  const char* names[2] = {"horizontal cut (seen from above)", "vertical cut (seen from the side)"};
  for (int panel = 0; panel < 2; ++panel) {
    // Rings every 10 dB, and the 3 dB ring dashed.
    cairo_set_line_width(cr, 1);
    for (double a = 0.0; a <= depth + 1e-9; a += 10.0) {
      cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
      cairo_new_path(cr);
      cairo_arc(cr, centre_x[panel], centre_y, std::max(radius_of(a), 0.5), 0, 2 * std::numbers::pi);
      cairo_stroke(cr);
    }
    const double dashes[] = {4.0, 3.0};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_new_path(cr);
    cairo_arc(cr, centre_x[panel], centre_y, radius_of(3.0), 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    // Spokes every 30 degrees with their angle in the cut's own terms.
    cairo_set_font_size(cr, 11);
    for (int k = 0; k < 12; ++k) {
      const double screen = 30.0 * k;
      double x = 0, y = 0;
      at(panel, screen, radius, x, y);
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      cairo_move_to(cr, centre_x[panel], centre_y);
      cairo_line_to(cr, x, y);
      cairo_stroke(cr);
      // The vertical panel has the horizon (0) at the right and 90 (down) at the bottom.
      const double label = panel == 0 ? screen : std::fmod(screen + 270.0, 360.0);
      const std::string text = number_text(label);
      cairo_text_extents_t e;
      cairo_text_extents(cr, text.c_str(), &e);
      at(panel, screen, radius + 14, x, y);
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
      cairo_move_to(cr, x - e.x_advance / 2, y + e.height / 2);
      cairo_show_text(cr, text.c_str());
    }
    // Ring labels along the spoke just right of the top.
    for (double a = 0.0; a < depth - 1e-9; a += 10.0) {
      double x = 0, y = 0;
      at(panel, 15.0, radius_of(a), x, y);
      const std::string text = a == 0.0 ? std::string("0 dB") : number_text(-a);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
      cairo_rectangle(cr, x - 2, y - 10, 7.0 * static_cast<double>(text.size()) + 4, 13);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      cairo_move_to(cr, x, y);
      cairo_show_text(cr, text.c_str());
    }
    // The cut, every quarter degree.
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    cairo_set_line_width(cr, 2);
    cairo_new_path(cr);
    for (int step = 0; step <= 1440; ++step) {
      const double screen = 0.25 * step;
      const double attenuation = panel == 0 ? pattern.horizontal_db(screen)
                                            : pattern.vertical_db(screen - 90.0);
      double x = 0, y = 0;
      at(panel, screen, radius_of(attenuation), x, y);
      if (step == 0) {
        cairo_move_to(cr, x, y);
      } else {
        cairo_line_to(cr, x, y);
      }
    }
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_text_extents_t e;
    cairo_text_extents(cr, names[panel], &e);
    cairo_move_to(cr, centre_x[panel] - e.x_advance / 2, centre_y + radius + 42);
    cairo_show_text(cr, names[panel]);
  }
  finish_picture(path, canvas);
}

}  // namespace vtprop::cli
