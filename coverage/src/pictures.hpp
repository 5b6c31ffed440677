// Inside the coverage component: the preview drawn from a map's picture cells.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vtprop/coverage.hpp"

namespace vtprop::coverage::detail {

// Cells of a map taken nearest-neighbour at a picture's size: pixel (i, j) is the cell
// (column_of(i), row_of(j)); value kNodata where none, elevation NaN where none (or no
// relief).
struct Picture {
  int width = 0, height = 0;
  std::vector<float> value, elevation;
  // The map's column (row) under pixel i (j) of a picture `size` pixels across `cells`.
  static int cell_of(int pixel, int size, int cells) {
    return int((2 * std::int64_t(pixel) + 1) * cells / (2 * std::int64_t(size)));
  }
};

// The picture's size for a map of `width` x `height` cells drawn at most `longest` pixels
// on its longer side keeping the ground proportions `ground_w` : `ground_h`; never more
// pixels than cells on either side.
std::pair<int, int> picture_size(int width, int height, double ground_w, double ground_h, int longest);

// The PNG colour (RGBA, not premultiplied) of a value; transparent for kNodata.
Rgba map_colour(const ColourScale& scale, float value);

void write_preview_png(const Map& header, const Summary& summary, const ColourScale& scale,
                       const Picture& picture, const std::string& path);

}  // namespace vtprop::coverage::detail
