// The pictures of a map (Cairo): the colour scale, the map image for the KML overlay, the
// legend, and the preview over shaded relief.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

#include <cairo.h>

#include "pictures.hpp"
#include "vtprop/coverage.hpp"

namespace vtprop::coverage {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

Surface image_surface(int width, int height) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy);
  // Cairo reports a failure through the surface's status and not by a null pointer, so the status
  // is what has to be tested. A new surface starts fully transparent.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw CoverageError("cannot make a " + std::to_string(width) + " x " + std::to_string(height) +
                        " picture: " + cairo_status_to_string(cairo_surface_status(s.get())));
  return s;
}

// Flushes pending drawing before the file is written, and turns a failed write into a
// CoverageError that names the path.
void save_png(cairo_surface_t* surface, const std::string& path) {
  cairo_surface_flush(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS)
    throw CoverageError("cannot write " + path + ": " + cairo_status_to_string(status));
}

// From weak to strong signal: dark blue through cyan, green and yellow to red.
Rgba ramp(double t) {
  static constexpr Rgba keys[] = {{48, 18, 59, 255},   {65, 105, 225, 255}, {40, 180, 230, 255},
                                  {50, 205, 120, 255}, {190, 230, 50, 255}, {250, 190, 40, 255},
                                  {240, 90, 30, 255},  {170, 15, 15, 255}};
  constexpr int last = int(std::size(keys)) - 1;
  // Places t on the seven intervals between the eight keys. For t = 0.5 this is 3.5, halfway
  // between keys 3 and 4, which gives (120, 218, 85).
  t = std::clamp(t, 0.0, 1.0) * last;
  // At t = 1 the index would be 7 and keys[i + 1] would lie past the end; holding it at 6 makes
  // the fraction 1, which is exactly the last key.
  const int i = std::min(int(t), last - 1);
  const double f = t - i;
  // The difference is taken in int, so a channel that falls from one key to the next gives a
  // negative step and not a wrapped one.
  const auto mix = [f](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(a + (b - a) * f)); };
  return {mix(keys[i].r, keys[i + 1].r), mix(keys[i].g, keys[i + 1].g), mix(keys[i].b, keys[i + 1].b), 255};
}

// Rounds up to 1, 2 or 5 times a power of ten: 0.37 has the decade 0.1 and gives 0.5. Zero,
// negative and NaN input give 1, so callers can divide by the result.
double nice_step_at_least(double raw) {
  if (!(raw > 0)) return 1.0;
  // The tolerance in the loop below keeps a value that rounding left a hair above a nice step from
  // jumping to the next one.
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * decade >= raw * (1 - 1e-12)) return m * decade;
  return 10.0 * decade;
}

std::string number(double v) {
  char text[32];
  // Class bounds are computed as an anchor plus multiples of a step, which can leave a tiny
  // remainder where zero is meant; such values print as 0, and so does negative zero.
  std::snprintf(text, sizeof text, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
  return text;
}

// Multiplies the colour's own alpha by the given one, so a transparent colour stays transparent.
void set_colour(cairo_t* cr, Rgba c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha * c.a / 255.0);
}

// The legend's size at the scale's class count.
constexpr double kLegendWidth = 200, kLegendRow = 20, kLegendHead = 48;
// Four classes need 48 + 80 + 10 = 138 pixels. write_legend_png and the preview size their
// pictures with this, so a change to draw_legend's layout must be matched here.
double legend_height(const ColourScale& scale) {
  return kLegendHead + kLegendRow * double(scale.colours.size()) + 10;
}

// The legend with its upper-left corner at (x, y): title, unit, strongest class on top.
void draw_legend(cairo_t* cr, const ColourScale& scale, double x, double y) {
  const double h = legend_height(scale);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.92);
  cairo_rectangle(cr, x, y, kLegendWidth, h);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_set_line_width(cr, 1);
  // The half-pixel offset centres the one-pixel line on a row or column of pixels, which keeps it
  // sharp.
  cairo_rectangle(cr, x + 0.5, y + 0.5, kLegendWidth - 1, h - 1);
  cairo_stroke(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, x + 10, y + 20);
  cairo_show_text(cr, scale.title.c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, x + 10, y + 38);
  cairo_show_text(cr, scale.unit.c_str());
  const std::size_t n = scale.colours.size();
  // Categories in their order; ranges with strong signal on top: the highest class for
  // field strength and power, the lowest for loss.
  const bool categories = !scale.labels.empty();
  // Loss is recognised by the unit's text alone, so a scale with ranges in another unit is listed
  // from its highest class down.
  const bool loss = scale.unit == "dB";
  for (std::size_t row = 0; row < n; ++row) {
    // Bounds rise with the index, so with three classes the top row shows class 2 for a signal and
    // class 0 for a loss.
    const std::size_t i = categories || loss ? row : n - 1 - row;
    const double ry = y + kLegendHead + kLegendRow * double(row);
    set_colour(cr, scale.colours[i]);
    cairo_rectangle(cr, x + 10, ry, 28, kLegendRow - 3);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The outer classes are labelled as open because colour_of puts every value beyond the bounds
    // into them. Class i spans bounds[i] to bounds[i + 1], so there is one bound more than there
    // are colours.
    std::string label;
    if (categories) label = scale.labels[i];
    else if (n == 1) label = number(scale.bounds[0]) + " to " + number(scale.bounds[1]);
    else if (i == 0) label = "below " + number(scale.bounds[1]);
    else if (i + 1 == n) label = number(scale.bounds[i]) + " and above";
    else label = number(scale.bounds[i]) + " to " + number(scale.bounds[i + 1]);
    cairo_move_to(cr, x + 46, ry + 13);
    cairo_show_text(cr, label.c_str());
  }
}

// Lambertian shading of the relief, light from the north-west at 45 degrees: 0..1.
std::vector<float> hillshade(const std::vector<float>& elevation, int width, int height, double dx_m,
                             double dy_m) {
  // Cells whose slope cannot be computed keep this even shade, the same one the preview uses when
  // it has no relief at all.
  std::vector<float> shade(elevation.size(), 0.85f);
  const double zenith = std::numbers::pi / 4, azimuth = 315.0 * std::numbers::pi / 180.0;
  const auto at = [&](int c, int r) {
    // A neighbour outside the grid is replaced by the nearest cell on the border.
    c = std::clamp(c, 0, width - 1), r = std::clamp(r, 0, height - 1);
    return double(elevation[std::size_t(r) * std::size_t(width) + std::size_t(c)]);
  };
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const double dzdx = (at(c + 1, r) - at(c - 1, r)) / (2 * dx_m);  // eastwards
      const double dzdy = (at(c, r - 1) - at(c, r + 1)) / (2 * dy_m);  // northwards
      // One non-finite neighbour is enough to leave the cell at the even shade, so gaps in the
      // elevation do not spread NaN into the picture.
      if (!std::isfinite(dzdx) || !std::isfinite(dzdy)) continue;
      const double slope = std::atan(std::hypot(dzdx, dzdy));
      // The direction the slope faces (downhill), clockwise from north.
      const double aspect = std::atan2(-dzdx, -dzdy);
      // Flat ground gets cos 45, about 0.71. A 45 degree slope facing north-west gets 1, and the
      // same slope facing south-east gets 0.
      const double light = std::cos(zenith) * std::cos(slope) +
                           std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect);
      shade[std::size_t(r) * std::size_t(width) + std::size_t(c)] = static_cast<float>(std::clamp(light, 0.0, 1.0));
    }
  return shade;
}

}  // namespace

Rgba ColourScale::colour_of(double value) const {
  // Only the inner bounds are searched. With bounds 0, 10, 20, 30 the value 10 belongs to class 1,
  // -5 to class 0 and 35 to class 2. The scale needs at least two bounds.
  const auto it = std::upper_bound(bounds.begin() + 1, bounds.end() - 1, value);
  return colours[std::size_t(it - (bounds.begin() + 1))];
}

// Takes the range of the finite predicted values. With none, lo stays above hi, which the other
// overload replaces by 0 to 10.
ColourScale make_colour_scale(const Map& map) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const float v : map.value)
    if (v != kNodata && std::isfinite(v)) lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
  return make_colour_scale(map.quantity, map.threshold, lo, hi);
}

// Builds at most 12 equal classes on a round step, counted from the threshold so that it falls on
// a bound. With threshold 43 and values 12 to 97, the step is 10 and the bounds run from 3 to 103
// in ten classes.
ColourScale make_colour_scale(Quantity quantity, std::optional<double> threshold, double lo, double hi) {
  ColourScale scale;
  scale.unit = std::string(quantity_unit(quantity));
  scale.title = std::string(quantity_title(quantity));
  if (!(lo <= hi)) lo = 0, hi = 10;
  const double anchor = threshold.value_or(0.0);
  // Includes the threshold in the range even when no value reaches it.
  if (threshold) lo = std::min(lo, anchor), hi = std::max(hi, anchor);
  double step = nice_step_at_least((hi - lo) / 12);
  double first = 0, last = 0;
  // Rounding the ends outwards can add a class. Without a threshold, 5 to 125 gives step 10 and 13
  // classes from 0 to 130, so the step grows to 20 and leaves 7.
  for (;;) {
    first = anchor + std::floor((lo - anchor) / step) * step;
    last = anchor + std::ceil((hi - anchor) / step) * step;
    // When the whole range is one value lying on a bound, both ends coincide; one step is added so
    // that a class exists.
    if (last <= first) last = first + step;
    if (std::lround((last - first) / step) <= 12) break;
    // Half as much again is past the present step, so the rounding picks the next one: 1, 2, 5,
    // 10.
    step = nice_step_at_least(step * 1.5);
  }
  const long classes = std::lround((last - first) / step);
  // Each bound is computed from the first one, so rounding errors do not add up along the scale.
  for (long i = 0; i <= classes; ++i) scale.bounds.push_back(first + double(i) * step);
  for (long i = 0; i < classes; ++i) {
    // A single class would divide by zero, so it takes the end of the ramp directly.
    const double t = classes == 1 ? 1.0 : double(i) / double(classes - 1);
    // Low loss means a strong signal, so the ramp runs backwards for loss and the lowest class is
    // red.
    scale.colours.push_back(ramp(quantity == Quantity::basic_loss ? 1.0 - t : t));
  }
  return scale;
}

// The picture is exactly the legend's size, drawn from its corner. The surface starts transparent
// and the legend's background is not quite opaque, so what lies under an overlay shows through
// slightly.
void write_legend_png(const ColourScale& scale, const std::string& path) {
  Surface surface = image_surface(int(kLegendWidth), int(std::ceil(legend_height(scale))));
  Context cr(cairo_create(surface.get()), &cairo_destroy);
  draw_legend(cr.get(), scale, 0, 0);
  save_png(surface.get(), path);
}

namespace detail {

// Scales by ground size, not by cell count, and never gives more pixels than cells. For longest =
// 1000, 4000 x 1000 square cells give 1000 x 250, while 100 x 50 cells stay 100 x 50.
std::pair<int, int> picture_size(int width, int height, double ground_w, double ground_h, int longest) {
  const double px_per_m = longest / std::max(ground_w, ground_h);
  return {std::clamp(int(std::lround(ground_w * px_per_m)), 1, width),
          std::clamp(int(std::lround(ground_h * px_per_m)), 1, height)};
}

// Nodata must be caught before the lookup, which would otherwise give it the colour of an ordinary
// class.
Rgba map_colour(const ColourScale& scale, float value) {
  return value == kNodata ? Rgba{0, 0, 0, 0} : scale.colour_of(static_cast<double>(value));
}

namespace {

// Text drawn from (x, y) and wrapped at ", " to lines of at most `width` pixels; returns
// the y below the last line.
double wrapped_text(cairo_t* cr, const std::string& text, double x, double y, double width, double line) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0;;) {
    const std::size_t comma = text.find(", ", begin);
    // A part keeps its comma but loses the space after it; the space returns when parts are joined
    // on one line.
    parts.push_back(text.substr(begin, comma == std::string::npos ? comma : comma + 1 - begin));
    if (comma == std::string::npos) break;
    begin = comma + 2;
  }
  std::string current;
  const auto flush = [&] {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, current.c_str());
    y += line;
    current.clear();
  };
  for (const std::string& part : parts) {
    const std::string candidate = current.empty() ? part : current + " " + part;
    cairo_text_extents_t extents;
    // The width is measured with the font now selected on the context, so the caller has to set
    // the font first.
    cairo_text_extents(cr, candidate.c_str(), &extents);
    // A part wider than the line is drawn whole on a line of its own, since text breaks only
    // between parts.
    if (!current.empty() && extents.x_advance > width) {
      flush();
      current = part;
    } else {
      current = candidate;
    }
  }
  // Draws the last line. Empty text draws nothing and returns y unchanged.
  if (!current.empty()) flush();
  return y;
}

}  // namespace

// Lays out the sheet from the title's height, colours one pixel per picture cell, then paints from
// back to front: map, threshold edge, lines, markers, north arrow, scale bar, legend and note. The
// cell values come from the picture; the header supplies the grid, texts and marks.
void write_preview_png(const Map& header, const Summary& summary, const ColourScale& scale,
                       const Picture& picture, const std::string& path) {
  const Grid& g = header.grid;
  // The map keeps its proportions on the ground, at most kLongestPreview pixels on its
  // long side.
  const double ground_w = g.width * header.cell_width_m, ground_h = g.height * header.cell_height_m;
  const double px_per_m = kLongestPreview / std::max(ground_w, ground_h);
  // A very long and narrow map still gets a side of at least one pixel.
  const double map_w = std::max(1.0, std::round(ground_w * px_per_m));
  const double map_h = std::max(1.0, std::round(ground_h * px_per_m));
  const double margin = 20, panel = kLegendWidth + 2 * margin;
  // The canvas is at least 640 pixels wide, which leaves room for the title and the note beside a
  // narrow map.
  const double canvas_w = std::max(margin + map_w + panel, 640.0);

  // The title first, to know how many lines it takes.
  Surface probe = image_surface(1, 1);
  // Only the returned height matters here, so a one-pixel surface will do. Font, size and width
  // must equal those of the real title below, or the lines would break differently and the title
  // could run into the map.
  Context probe_cr(cairo_create(probe.get()), &cairo_destroy);
  cairo_select_font_face(probe_cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(probe_cr.get(), 15);
  const double top = wrapped_text(probe_cr.get(), header.title, margin, 30, canvas_w - 2 * margin, 19) + 4;
  // The taller side decides: the map with the note under it, or the legend with the threshold's
  // key under it.
  const double canvas_h = std::max(top + map_h + 60, top + legend_height(scale) + 90);

  // One pixel per picture cell: relief in grey, the map's colours over it; with a
  // threshold, the covered cells strong and the others faint.
  const bool threshold = header.threshold.has_value();
  const auto covered = [&](float v) {
    // The order of the tests matters: the threshold is read only when there is one, and nodata is
    // not covered for any quantity.
    return v != kNodata && threshold && is_covered(header.quantity, static_cast<double>(v), *header.threshold);
  };
  Surface cells = image_surface(picture.width, picture.height);
  {
    // Shading needs one elevation per cell and at least one finite value among them; otherwise the
    // background is an even grey.
    const bool relief = picture.elevation.size() == picture.value.size() &&
                        std::any_of(picture.elevation.begin(), picture.elevation.end(),
                                    [](float e) { return std::isfinite(e); });
    // Metres per picture cell, not per map cell: the picture may be coarser than the grid, and
    // slopes computed with the grid's size would then be too steep.
    const double dx = ground_w / picture.width, dy = ground_h / picture.height;
    const std::vector<float> shade = relief ? hillshade(picture.elevation, picture.width, picture.height, dx, dy)
                                            : std::vector<float>(picture.value.size(), 0.85f);
    // Cairo wants a flush before its pixels are written directly and mark_dirty afterwards, so
    // that it does not go on using an older copy.
    cairo_surface_flush(cells.get());
    unsigned char* data = cairo_image_surface_get_data(cells.get());
    const int stride = cairo_image_surface_get_stride(cells.get());
    for (int r = 0; r < picture.height; ++r) {
      // Rows are found through the stride, which Cairo chooses and which may exceed four bytes per
      // pixel.
      auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(r) * std::size_t(stride));
      for (int c = 0; c < picture.width; ++c) {
        const std::size_t i = std::size_t(r) * std::size_t(picture.width) + std::size_t(c);
        // Shade 0 to 1 becomes grey 60 to 255, so the darkest slopes stay well above black.
        const double grey = 60 + 195 * double(shade[i]);
        double red = grey, green = grey, blue = grey;
        const float v = picture.value[i];
        if (v != kNodata) {
          const Rgba colour = scale.colour_of(static_cast<double>(v));
          // Without a threshold all predicted cells are strong. A channel of 250 over grey 200
          // becomes 232.5 at 0.65 and 215 at 0.3.
          const double opacity = !threshold || covered(v) ? 0.65 : 0.3;
          red = opacity * colour.r + (1 - opacity) * grey;
          green = opacity * colour.g + (1 - opacity) * grey;
          blue = opacity * colour.b + (1 - opacity) * grey;
        }
        // Alpha is the top byte of the native 32-bit word. The pixels are opaque, so the colours
        // need no premultiplying.
        row[c] = 0xff000000u | (std::uint32_t(std::lround(red)) << 16) |
                 (std::uint32_t(std::lround(green)) << 8) | std::uint32_t(std::lround(blue));
      }
    }
    cairo_surface_mark_dirty(cells.get());
  }

  Surface surface = image_surface(int(canvas_w), int(canvas_h));
  Context holder(cairo_create(surface.get()), &cairo_destroy);
  cairo_t* cr = holder.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // Title.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  cairo_set_source_rgb(cr, 0, 0, 0);
  wrapped_text(cr, header.title, margin, 30, canvas_w - 2 * margin, 19);

  // The map.
  const double sx = map_w / picture.width, sy = map_h / picture.height;
  // The clip and the scaling hold only up to the restore; what follows is again drawn in canvas
  // pixels.
  cairo_save(cr);
  cairo_rectangle(cr, margin, top, map_w, map_h);
  cairo_clip(cr);
  cairo_translate(cr, margin, top);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, cells.get(), 0, 0);
  // Nearest keeps the cells' edges hard; a smoothing filter would blend neighbours into colours
  // that belong to no class.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);

  // The threshold's edge: a line between covered cells and the others.
  if (threshold) {
    cairo_save(cr);
    cairo_translate(cr, margin, top);
    // Positions outside the picture count as not covered, so the line also closes along the map's
    // border where covered cells touch it.
    const auto at = [&](int c, int r) {
      return c >= 0 && r >= 0 && c < picture.width && r < picture.height &&
             covered(picture.value[std::size_t(r) * std::size_t(picture.width) + std::size_t(c)]);
    };
    // Both loops go one past the last cell to reach the right and bottom borders. Each cell is
    // compared only with its left and upper neighbour, so a shared edge is drawn once.
    for (int r = 0; r <= picture.height; ++r)
      for (int c = 0; c <= picture.width; ++c) {
        const bool here = at(c, r);
        if (here != at(c - 1, r)) {
          cairo_move_to(cr, c * sx, r * sy);
          cairo_line_to(cr, c * sx, (r + 1) * sy);
        }
        if (here != at(c, r - 1)) {
          cairo_move_to(cr, c * sx, r * sy);
          cairo_line_to(cr, (c + 1) * sx, r * sy);
        }
      }
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.6);
    // Each edge is a separate segment; square caps extend the ends so that corners close without a
    // notch.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    // All segments are collected in one path and stroked together.
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, margin - 0.5, top - 0.5, map_w + 1, map_h + 1);
  cairo_stroke(cr);

  // Lines, then the transmitter or the markers: a triangle on each position with its name,
  // a dot for an unnamed one.
  const auto at = [&](const std::array<double, 2>& xy) {
    // Turns grid coordinates into canvas pixels. With origin 1030, 30 m cells and 100 columns on
    // 1000 pixels, x = 1330 is 10 cells in, hence 100 pixels plus the margin of 20. The y
    // difference is reversed because y falls as rows go down.
    return std::array<double, 2>{margin + (xy[0] - g.origin_x) / g.cell_x * (map_w / g.width),
                                 top + (g.origin_y - xy[1]) / g.cell_y * (map_h / g.height)};
  };
  cairo_save(cr);
  // Lines may end outside the map and are cut at its frame. The markers are drawn after the
  // restore and are not cut.
  cairo_rectangle(cr, margin, top, map_w, map_h);
  cairo_clip(cr);
  cairo_set_line_width(cr, 2.5);
  for (const MapLine& line : header.lines) {
    const auto a = at(line.from), b = at(line.to);
    cairo_set_source_rgba(cr, line.rgb[0] / 255.0, line.rgb[1] / 255.0, line.rgb[2] / 255.0, 0.9);
    cairo_move_to(cr, a[0], a[1]);
    cairo_line_to(cr, b[0], b[1]);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  std::vector<MapMarker> markers = header.markers;
  // Without markers of its own, the map shows its transmitter under the name "Tx".
  if (markers.empty()) markers.push_back({header.transmitter_xy, "Tx"});
  for (const MapMarker& marker : markers) {
    const auto [tx, ty] = at(marker.xy);
    if (marker.name.empty()) {
      cairo_arc(cr, tx, ty, 2.5, 0, 2 * std::numbers::pi);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      continue;
    }
    // The triangle surrounds the position, from 9 pixels above it to 6 below, rather than standing
    // on it.
    cairo_move_to(cr, tx, ty - 9);
    cairo_line_to(cr, tx + 8, ty + 6);
    cairo_line_to(cr, tx - 8, ty + 6);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, tx + 10, ty + 4);
    // The name is drawn as a path so that a wide white outline can go under the black fill, which
    // keeps it readable on any colour. The preserve call keeps the path for the fill.
    cairo_text_path(cr, marker.name.c_str());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
  }

  // North arrow, upper right of the map (the grid's rows run east-west).
  {
    const double nx = margin + map_w - 24, ny = top + 22;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_arc(cr, nx, ny + 16, 15, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_move_to(cr, nx, ny + 4);
    cairo_line_to(cr, nx + 6, ny + 26);
    cairo_line_to(cr, nx, ny + 21);
    cairo_line_to(cr, nx - 6, ny + 26);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    // Only the size is set: the bold face is still selected from the title or from a marker's
    // name.
    cairo_set_font_size(cr, 11);
    cairo_move_to(cr, nx - 4, ny + 2);
    cairo_show_text(cr, "N");
  }

  // Scale bar: a round length near a quarter of the map's width, lower left.
  {
    const double raw = ground_w / 4;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    // Takes the largest of 1, 2 and 5 times the decade that does not exceed a quarter of the
    // width. A map 30 km wide gives 7500 m, hence a bar of 5 km.
    double length_m = decade;
    for (const double m : {2.0, 5.0})
      if (m * decade <= raw) length_m = m * decade;
    const double bar = length_m * px_per_m;
    const double bx = margin + 12, by = top + map_h - 16;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, bx - 6, by - 20, bar + 12, 28);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // The left half is filled and the outline covers the full length, so the bar also shows half
    // its distance.
    cairo_rectangle(cr, bx, by - 4, bar / 2, 6);
    cairo_fill(cr);
    cairo_rectangle(cr, bx + 0.5, by - 3.5, bar - 1, 5);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    char label[32];
    if (length_m >= 1000) std::snprintf(label, sizeof label, "%g km", length_m / 1000);
    else std::snprintf(label, sizeof label, "%g m", length_m);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    cairo_move_to(cr, bx, by - 8);
    cairo_show_text(cr, label);
  }

  const double legend_x = margin + map_w + margin;
  // The legend is level with the map's top, in the panel that canvas_w reserved to the right of
  // the map.
  draw_legend(cr, scale, legend_x, top);
  if (threshold) {
    // The edge's key under the legend.
    const double ky = top + legend_height(scale) + 18;
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_line_width(cr, 1.6);
    cairo_move_to(cr, legend_x + 10, ky - 4);
    cairo_line_to(cr, legend_x + 38, ky - 4);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, legend_x + 46, ky);
    // The sign follows the quantity as in summary_text: loss is covered at or below the threshold,
    // the others at or above it.
    const std::string key = std::string("covered: ") + (header.quantity == Quantity::basic_loss ? "<= " : ">= ") +
                            number(*header.threshold) + " " + scale.unit;
    cairo_show_text(cr, key.c_str());
    if (summary.covered_area_km2) {
      char area[64];
      std::snprintf(area, sizeof area, "%.2f km2, strong colours", *summary.covered_area_km2);
      cairo_move_to(cr, legend_x + 46, ky + 16);
      cairo_show_text(cr, area);
    }
  }

  // A line under the map: the method, what the grey means and the counts.
  {
    char counts[240];
    std::snprintf(counts, sizeof counts,
                  "Method: %s. Grey: shaded relief, no prediction. %zu cells computed, %zu nodata.",
                  header.method == Method::per_cell ? "per-cell (each cell the link to its centre)"
                                                    : "radial (a preview)",
                  summary.cells_computed, summary.cells_nodata);
    // A note in the header replaces the method and counts entirely.
    const std::string note = header.note.empty() ? counts : header.note;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_move_to(cr, margin, top + map_h + 22);
    cairo_show_text(cr, note.c_str());
  }
  save_png(surface.get(), path);
}

}  // namespace detail

// Writes one pixel per map cell, with nothing around them, so that the image fills the box given
// in the KML overlay.
void write_map_png(const Map& map, const ColourScale& scale, const std::string& path) {
  Surface surface = image_surface(map.grid.width, map.grid.height);
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int r = 0; r < map.grid.height; ++r) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(r) * std::size_t(stride));
    for (int c = 0; c < map.grid.width; ++c) {
      const Rgba colour = detail::map_colour(scale, map.at(c, r));
      // Cairo's format holds colours multiplied by alpha. Nodata is therefore written as a plain
      // zero, and the ramp's colours have alpha 255, for which nothing changes.
      row[c] = colour.a == 0 ? 0u
                             : (std::uint32_t(colour.a) << 24) | (std::uint32_t(colour.r) << 16) |
                                   (std::uint32_t(colour.g) << 8) | std::uint32_t(colour.b);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  save_png(surface.get(), path);
}

// Reduces the map to the preview's size and leaves the drawing to detail::write_preview_png,
// passing the map itself as the header.
void write_preview_png(const Map& map, const ColourScale& scale, const std::vector<float>& elevation_m,
                       const std::string& path) {
  // The map's cells at the preview's size, nearest-neighbour.
  const Grid& g = map.grid;
  const auto [w, h] = detail::picture_size(g.width, g.height, g.width * map.cell_width_m,
                                           g.height * map.cell_height_m, kLongestPreview);
  detail::Picture picture;
  picture.width = w;
  picture.height = h;
  picture.value.resize(std::size_t(w) * std::size_t(h));
  // Elevations are used only with one value per map cell; any other count leaves them empty, and
  // the preview falls back to even grey.
  const bool relief = elevation_m.size() == g.cell_count();
  if (relief) picture.elevation.resize(picture.value.size());
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // Value and elevation are taken from the same map cell, so relief and colours stay aligned.
      // Values are picked and not averaged, so nodata does not mix into its neighbours.
      const std::size_t cell = std::size_t(detail::Picture::cell_of(j, h, g.height)) * std::size_t(g.width) +
                               std::size_t(detail::Picture::cell_of(i, w, g.width));
      picture.value[std::size_t(j) * std::size_t(w) + std::size_t(i)] = map.value[cell];
      if (relief) picture.elevation[std::size_t(j) * std::size_t(w) + std::size_t(i)] = elevation_m[cell];
    }
  detail::write_preview_png(map, map.summary, scale, picture, path);
}

}  // namespace vtprop::coverage
