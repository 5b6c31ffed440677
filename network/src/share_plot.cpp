// The plot of site selection: covered share against the number of sites.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "vtprop/network.hpp"

namespace vtprop::network {

// Draws the curve as a PNG at `path`. Entry n of share_percent is the share in percent with n
// sites chosen, so entry 0 is the starting state. An empty vector still gives the frame, the grid
// and the labels.
void write_share_plot(const std::vector<double>& share_percent, const std::string& title,
                      const std::string& path) {
  constexpr double width = 720, height = 440, left = 70, right = 30, top = 50, bottom = 60;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)), &cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> holder(cairo_create(surface.get()), &cairo_destroy);
  cairo_t* cr = holder.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const double plot_w = width - left - right, plot_h = height - top - bottom;
  // The number of intervals along the x axis, one fewer than the points. It is kept at 1 or more
  // because px divides by it, and the empty case is split off because size() - 1 would wrap round.
  const std::size_t steps = share_percent.empty() ? 1 : std::max<std::size_t>(1, share_percent.size() - 1);
  const auto px = [&](double n) { return left + plot_w * n / double(steps); };
  // Cairo's y grows downward, hence 1 - share / 100. With plot_h = 440 - 50 - 60 = 330, 100 %
  // lands at y = 50, 50 % at 215 and 0 % at 380.
  const auto py = [&](double share) { return top + plot_h * (1 - share / 100.0); };

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, left, 30);
  cairo_show_text(cr, title.c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  // Grid lines every 10 % and at every site count (every few when there are many).
  cairo_set_line_width(cr, 1);
  char label[32];
  for (int s = 0; s <= 100; s += 10) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    // The half keeps a line one unit wide inside a single pixel row; on a whole coordinate it
    // would be smeared over two.
    cairo_move_to(cr, left, std::round(py(s)) + 0.5);
    cairo_line_to(cr, left + plot_w, std::round(py(s)) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    std::snprintf(label, sizeof label, "%d %%", s);
    cairo_move_to(cr, left - 40, py(s) + 4);
    cairo_show_text(cr, label);
  }
  // Integer division: up to 39 steps give a label at every count, 40 to 59 at every second one, so
  // there are at most 40 labels.
  const std::size_t every = std::max<std::size_t>(1, steps / 20);
  for (std::size_t n = 0; n <= steps; n += every) {
    std::snprintf(label, sizeof label, "%zu", n);
    cairo_move_to(cr, px(double(n)) - 3, top + plot_h + 16);
    cairo_show_text(cr, label);
  }
  cairo_move_to(cr, left + plot_w / 2 - 90, height - 18);
  cairo_show_text(cr, "sites chosen (0: the existing sites alone)");
  cairo_save(cr);
  cairo_move_to(cr, 18, top + plot_h / 2 + 40);
  // The rotation turns the text to read upward from the point just set; the restore below brings
  // back the upright axes for the frame and the curve.
  cairo_rotate(cr, -M_PI / 2);
  cairo_show_text(cr, "covered share of the cells");
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_rectangle(cr, left + 0.5, top + 0.5, plot_w, plot_h);
  cairo_stroke(cr);
  // The curve and its points.
  cairo_set_source_rgb(cr, 0.1, 0.35, 0.75);
  cairo_set_line_width(cr, 2);
  for (std::size_t n = 0; n < share_percent.size(); ++n) {
    if (n == 0) cairo_move_to(cr, px(0), py(share_percent[0]));
    else cairo_line_to(cr, px(double(n)), py(share_percent[n]));
  }
  cairo_stroke(cr);
  for (std::size_t n = 0; n < share_percent.size(); ++n) {
    // Each fill clears the path, so the next arc is not joined to this one by a line. With a
    // single entry, this dot is all that shows of the curve.
    cairo_arc(cr, px(double(n)), py(share_percent[n]), 3.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  cairo_surface_flush(surface.get());
  if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS)
    throw coverage::CoverageError("cannot write " + path);
}

}  // namespace vtprop::network
