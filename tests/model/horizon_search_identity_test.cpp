// The horizon search computes the heights above the rays four or eight points at a time;
// these tests hold both widths, bit for bit, to the point-by-point search over profiles
// chosen to make every path through it happen: rays raised in the first, middle and last
// point of a group, many raisings in a row, groups cut by the end of a block, profiles
// too short for a group, and values that overflow or are not numbers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "horizon_search.hpp"
#include "processor.hpp"
#include "vt/model.hpp"

namespace {

// The search one point at a time, as the model defines it.
void point_by_point(vt::PropagationPath& path, const std::vector<float>& profile) {
  const auto np = static_cast<std::int32_t>(profile[0]);
  const float xi = profile[1];
  const float* z = profile.data() + 2;
  const float za = z[0] + path.antenna_height[0];
  const float zb = z[np] + path.antenna_height[1];
  const float qc = 0.5f * path.effective_curvature;
  float q = qc * path.distance;
  path.horizon_elevation[1] = (zb - za) / path.distance;
  path.horizon_elevation[0] = path.horizon_elevation[1] - q;
  path.horizon_elevation[1] = -q - path.horizon_elevation[1];
  path.horizon_distance[0] = path.distance;
  path.horizon_distance[1] = path.distance;
  if (np < 2) return;
  float xa = 0.0f;
  float xb = path.distance;
  bool found = false;
  for (std::int32_t i = 1; i < np; ++i) {
    xa = xa + xi;
    xb = xb - xi;
    q = z[i] - (qc * xa + path.horizon_elevation[0]) * xa - za;
    if (q > 0.0f) {
      path.horizon_elevation[0] = path.horizon_elevation[0] + q / xa;
      path.horizon_distance[0] = xa;
      found = true;
    }
    if (found) {
      q = z[i] - (qc * xb + path.horizon_elevation[1]) * xb - zb;
      if (q > 0.0f) {
        path.horizon_elevation[1] = path.horizon_elevation[1] + q / xb;
        path.horizon_distance[1] = xb;
      }
    }
  }
}

// Four lanes everywhere, eight where the processor has 256-bit vectors.
std::vector<bool> lane_widths() {
  std::vector<bool> eight = {false};
  if (vt::processor::has_256_bit_vectors()) eight.push_back(true);
  return eight;
}

void expect_same_horizons(const std::vector<float>& profile, float h1, float h2,
                          float curvature, const char* what, float distance = NAN) {
  for (const bool lanes_of_eight : lane_widths()) {
    vt::Model model(vt::Variant::standard);
    model.path.antenna_height[0] = h1;
    model.path.antenna_height[1] = h2;
    model.path.effective_curvature = curvature;
    model.path.distance = std::isnan(distance) ? profile[0] * profile[1] : distance;
    vt::PropagationPath expected = model.path;
    point_by_point(expected, profile);
    vt::horizon_search::search(model, profile.data(), lanes_of_eight);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(model.path.horizon_elevation[j]),
                std::bit_cast<std::uint32_t>(expected.horizon_elevation[j]))
          << what << ", terminal " << j + 1 << ", np " << profile[0]
          << (lanes_of_eight ? ", eight lanes" : ", four lanes");
      EXPECT_EQ(std::bit_cast<std::uint32_t>(model.path.horizon_distance[j]),
                std::bit_cast<std::uint32_t>(expected.horizon_distance[j]))
          << what << ", terminal " << j + 1 << ", np " << profile[0]
          << (lanes_of_eight ? ", eight lanes" : ", four lanes");
    }
  }
}

std::vector<float> shaped(std::mt19937& random, int np, int shape) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> z(static_cast<std::size_t>(np) + 1);
  for (int k = 0; k <= np; ++k) {
    const float x = static_cast<float>(k) / static_cast<float>(np);
    float h = 0.0f;
    switch (shape) {
      case 0: h = 300.0f * unit(random); break;                        // rough
      case 1: h = 2000.0f * x * x + 5.0f * unit(random); break;        // rising: many raisings
      case 2: h = 2000.0f * (1.0f - x) * (1.0f - x); break;            // falling
      case 3: h = 100.0f; break;                                       // flat
      case 4: h = (k % 7 == 3) ? 800.0f * unit(random) : 10.0f; break;  // spikes
      case 5: h = 500.0f * std::sin(40.0f * x) + 500.0f; break;        // ridges
      default: h = 1.0e4f * unit(random) - 5.0e3f; break;              // wild
    }
    z[static_cast<std::size_t>(k)] = h;
  }
  return z;
}

TEST(HorizonSearch, EqualsThePointByPointSearchOnManyProfiles) {
  std::mt19937 random(4711u);
  const int lengths[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  16,  17,  18,
                         255, 256, 257, 258, 260, 264, 265, 511, 512, 513, 600, 1500};
  for (const int np : lengths) {
    for (int shape = 0; shape < 7; ++shape) {
      for (int trial = 0; trial < 20; ++trial) {
        // Whole intervals make every running distance exact; a third of one does not.
        const float whole = 10.0f + 200.0f * static_cast<float>(trial);
        for (const float interval : {whole, whole / 3.0f}) {
          const auto profile = fixtures::make_profile(interval, shaped(random, np, shape));
          const float h1 = 1.0f + static_cast<float>(trial % 5) * 40.0f;
          const float h2 = 3.0f + static_cast<float>(trial % 3) * 100.0f;
          expect_same_horizons(profile, h1, h2, fixtures::kCurvature301, "shaped profile");
        }
      }
    }
  }
}

TEST(HorizonSearch, EqualsThePointByPointSearchOnValuesThatAreNotNumbers) {
  struct Case {
    float value;
    const char* what;
  };
  const Case cases[] = {
      {3.0e38f, "an elevation that overflows the ray height"},
      {INFINITY, "an infinite elevation"},
      {-INFINITY, "a minus infinite elevation"},
      {NAN, "a NaN elevation"},
  };
  for (const Case& c : cases) {
    for (const int where : {1, 2, 3, 4, 5, 150, 298}) {
      std::vector<float> z(301, 50.0f);
      z[static_cast<std::size_t>(where)] = c.value;
      expect_same_horizons(fixtures::make_profile(100.0f, z), 10.0f, 10.0f,
                           fixtures::kCurvature301, c.what);
    }
  }
  // Intervals at the edges of exact running distances: an odd significand times np just
  // below and at 2^24, the smallest and largest normal intervals, a path distance that is
  // not np intervals, and intervals that are not numbers or not positive.
  struct Interval {
    float xi;
    float distance;  // NaN: np xi
    const char* what;
  };
  const Interval intervals[] = {
      {55923.0f, NAN, "odd significand times np below 2^24"},
      {55925.0f, NAN, "odd significand times np above 2^24"},
      {0.1f * 1000.0f, NAN, "a deck's 0.1 km"},
      {1000.0f * 60.0f / 299.0f, NAN, "a distance over the count"},
      {1.17549435e-38f, NAN, "the smallest normal interval"},
      {3.0e38f / 300.0f, NAN, "an interval near the largest"},
      {100.0f, 29999.998f, "a distance short of np intervals"},
      {100.0f, 30000.004f, "a distance beyond np intervals"},
      {0.0f, NAN, "a zero interval"},
      {-100.0f, NAN, "a negative interval"},
      {INFINITY, NAN, "an infinite interval"},
      {NAN, NAN, "a NaN interval"},
  };
  std::mt19937 random(99u);
  for (const Interval& i : intervals) {
    for (const int shape : {0, 1, 5}) {
      expect_same_horizons(fixtures::make_profile(i.xi, shaped(random, 300, shape)), 10.0f,
                           20.0f, fixtures::kCurvature301, i.what, i.distance);
    }
  }

  // A NaN curvature makes every ray height NaN.
  expect_same_horizons(fixtures::make_profile(100.0f, std::vector<float>(301, 50.0f)), 10.0f,
                       10.0f, NAN, "a NaN curvature");
}

}  // namespace
