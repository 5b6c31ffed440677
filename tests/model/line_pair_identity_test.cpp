// The trans-horizon geometry fits its two foreground lines side by side in one loop; these
// tests hold the pair, bit for bit, to two separate fits over stretches that overlap, lie
// apart, lie one inside the other, shrink to one point, reach past the ends of the
// profile or are not numbers, and over random profiles and stretches.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

struct Limits {
  float x1, x2, x3, x4;
};

void expect_same_lines(const std::vector<float>& profile, const Limits& l, const char* what) {
  float z0[2] = {0.0f, 0.0f};
  float zn[2] = {0.0f, 0.0f};
  vt::ZLSQ1(profile.data(), l.x1, l.x2, z0[0], zn[0]);
  vt::ZLSQ1(profile.data(), l.x3, l.x4, z0[1], zn[1]);
  float pair_z0[2] = {1.0f, 1.0f};
  float pair_zn[2] = {1.0f, 1.0f};
  vt::ZLSQ1_PAIR(profile.data(), l.x1, l.x2, l.x3, l.x4, pair_z0[0], pair_zn[0], pair_z0[1],
                 pair_zn[1]);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pair_z0[j]), std::bit_cast<std::uint32_t>(z0[j]))
        << what << ": line " << j + 1 << " at point 0, np " << profile[0] << ", stretches "
        << l.x1 << " .. " << l.x2 << " and " << l.x3 << " .. " << l.x4;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(pair_zn[j]), std::bit_cast<std::uint32_t>(zn[j]))
        << what << ": line " << j + 1 << " at point np, np " << profile[0] << ", stretches "
        << l.x1 << " .. " << l.x2 << " and " << l.x3 << " .. " << l.x4;
  }
}

std::vector<float> rough(std::mt19937& random, int np, float spread) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> z(static_cast<std::size_t>(np) + 1);
  for (auto& h : z) h = 1500.0f + spread * unit(random);
  return z;
}

TEST(LinePair, EqualsTwoFitsOnChosenStretches) {
  // 40 intervals of 100 m: limits in metres, point k at 100 k.
  std::mt19937 random(1618u);
  const auto profile = fixtures::make_profile(100.0f, rough(random, 40, 300.0f));
  const struct {
    Limits limits;
    const char* what;
  } cases[] = {
      {{300.0f, 2500.0f, 1500.0f, 3700.0f}, "overlapping stretches"},
      {{1500.0f, 3700.0f, 300.0f, 2500.0f}, "overlapping, the later one first"},
      {{250.0f, 1210.0f, 2890.0f, 3800.0f}, "stretches apart, limits between points"},
      {{200.0f, 3900.0f, 1700.0f, 2300.0f}, "the second inside the first"},
      {{1700.0f, 2300.0f, 200.0f, 3900.0f}, "the first inside the second"},
      {{300.0f, 2500.0f, 300.0f, 2500.0f}, "the same stretch twice"},
      {{1200.0f, 1200.0f, 800.0f, 3300.0f}, "a stretch at one point, widened to two intervals"},
      {{800.0f, 3300.0f, 1250.0f, 1260.0f}, "a stretch inside one interval"},
      {{0.0f, 0.0f, 4000.0f, 4000.0f}, "one point at each end"},
      {{-900.0f, 1800.0f, 2600.0f, 5200.0f}, "stretches reaching past both ends"},
      {{-5000.0f, 9000.0f, -10.0f, 1.0e9f}, "both stretches the whole profile"},
      {{2600.0f, 1800.0f, 500.0f, 3500.0f}, "limits in reverse order"},
      {{NAN, 1800.0f, 500.0f, 3500.0f}, "a first limit that is not a number"},
      {{500.0f, 3500.0f, 1800.0f, NAN}, "a last limit that is not a number"},
      {{-INFINITY, 1800.0f, 500.0f, INFINITY}, "infinite limits"},
  };
  for (const auto& c : cases) expect_same_lines(profile, c.limits, c.what);

  // Two, one and no intervals: the stretches cannot but meet.
  for (const int np : {2, 1, 0}) {
    const auto tiny = fixtures::make_profile(100.0f, rough(random, np, 50.0f));
    for (const auto& c : cases) expect_same_lines(tiny, c.limits, c.what);
  }
}

TEST(LinePair, EqualsTwoFitsOnUnusualHeightsAndCounts) {
  const Limits limits[] = {{300.0f, 2500.0f, 1500.0f, 3700.0f},
                           {200.0f, 3900.0f, 1700.0f, 2300.0f},
                           {1200.0f, 1200.0f, -900.0f, 5200.0f}};
  struct Heights {
    float value;    // every height, and at one point the odd value
    float odd;
    const char* what;
  };
  const Heights heights[] = {
      {-0.0f, -0.0f, "heights of minus zero keep their sign"},
      {0.0f, -0.0f, "one minus zero among zeros"},
      {3.0e38f, 3.0e38f, "sums that overflow"},
      {100.0f, INFINITY, "an infinite height"},
      {100.0f, NAN, "a height that is not a number"},
  };
  for (const Heights& h : heights) {
    for (const Limits& l : limits) {
      std::vector<float> z(41, h.value);
      z[17] = h.odd;
      expect_same_lines(fixtures::make_profile(100.0f, z), l, h.what);
    }
  }

  // A count with a fraction: the last point is the count's whole part, the lines are
  // evaluated at the count itself, and the offsets from a stretch's middle are not
  // multiples of a half.
  std::mt19937 random(5u);
  auto profile = fixtures::make_profile(100.0f, rough(random, 41, 200.0f));
  profile[0] = 40.37f;
  for (const Limits& l : limits) expect_same_lines(profile, l, "a count with a fraction");
}

TEST(LinePair, EqualsTwoFitsOnRandomProfilesAndStretches) {
  std::mt19937 random(31415u);
  for (const int np : {3, 4, 5, 8, 9, 31, 257, 600, 1500}) {
    for (const float interval : {100.0f, 30000.0f / 599.0f}) {
      for (int trial = 0; trial < 40; ++trial) {
        const auto profile =
            fixtures::make_profile(interval, rough(random, np, 10.0f + 50.0f * trial));
        // Limits from a fifth of the path before its start to a fifth beyond its end.
        const float distance = static_cast<float>(np) * interval;
        std::uniform_real_distribution<float> at(-0.2f * distance, 1.2f * distance);
        expect_same_lines(profile, {at(random), at(random), at(random), at(random)},
                          "random stretches");
      }
    }
  }
}

}  // namespace
