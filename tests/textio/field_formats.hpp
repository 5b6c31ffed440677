// The fixed-point field formats the programs print, by decimals: every width each uses.
#pragma once

#include <array>
#include <span>

namespace field_formats {

struct Format {
  int decimals;
  std::span<const int> widths;
};

inline constexpr int kWholeWidths[] = {3, 4, 5, 8, 12};
inline constexpr int kOneDecimalWidths[] = {5, 7, 8, 9, 10, 12};
inline constexpr int kThreeDecimalWidths[] = {6, 8};

inline constexpr std::array<Format, 3> kUsed = {{
    {0, kWholeWidths},
    {1, kOneDecimalWidths},
    {3, kThreeDecimalWidths},
}};

}  // namespace field_formats
