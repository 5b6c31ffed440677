// The irregularity removes the trend line from its samples with the line's heights taken
// without their chain of additions wherever those are exact; these tests hold it, bit for
// bit, to the loop that subtracts and adds one sample at a time, over lines that stay in
// one binade, cross into the next one up or down, cross zero, start at a binade's edge,
// have steps halfway between two floats of the line, and values that are not numbers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "running_line.hpp"

namespace {

void expect_same_line(const std::vector<float>& values, float start, float step,
                      const char* what) {
  std::vector<float> expected = values;
  float f = start;
  for (float& v : expected) {
    v = v - f;
    f = f + step;
  }
  std::vector<float> actual = values;
  vt::running_line::subtract(actual.data(), static_cast<std::int32_t>(actual.size()), start, step);
  for (std::size_t j = 0; j < values.size(); ++j) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(actual[j]), std::bit_cast<std::uint32_t>(expected[j]))
        << what << ": sample " << j << " of " << values.size() << ", start " << start
        << ", step " << step << ": " << actual[j] << " instead of " << expected[j];
  }
}

std::vector<float> heights(std::mt19937& random, std::size_t n, float around) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& h : v) h = around + 300.0f * unit(random);
  return v;
}

TEST(RunningLine, EqualsTheSampleBySampleLoopOnChosenLines) {
  // u is the spacing of the floats from 1024 to 2048: 2^-13.
  constexpr float u = 0x1p-13f;
  const struct {
    float start, step;
    const char* what;
  } cases[] = {
      {1500.0f, 0.37f, "a line inside one binade"},
      {1900.0f, 1.3f, "a line rising across 2048"},
      {2200.0f, -1.3f, "a line falling across 2048"},
      {1024.0f, -0.001f, "a line falling from the lower edge of its binade"},
      {1024.0f + u, -0.3f * u, "a step below half a unit from next to the lower edge"},
      {1024.0f, -0.3f * u, "a step below half a unit down from the lower edge"},
      {1024.0f + 3.0f * u, -1.3f * u, "falling steps rounded onto the lower edge"},
      {2048.0f - u, 0.7f * u, "a line rising from the last float of its binade"},
      {12.0f, -0.1f, "a line falling across zero"},
      {-1500.0f, -0.37f, "a line below zero"},
      {-1900.0f, -1.3f, "a line below zero, across -2048"},
      {1500.0f, 0.0f, "a level line"},
      {1500.0f, -0.0f, "a level line with a step of minus zero"},
      {1500.0f, 1.0e-10f, "a step far below a unit"},
      {1500.0f, 0.5f * u, "a step of half a unit, a tie every time"},
      {1500.0f, 3.5f * u, "a step of three and a half units"},
      {1500.0f + u, -2.5f * u, "a falling step of two and a half units"},
      {1500.0f, 0.6f * u, "a step rounded up to one unit"},
      {1500.0f, 1.0e30f, "a step far beyond the line"},
      {0.0f, 0.37f, "a line from zero"},
      {-0.0f, 0.37f, "a line from minus zero"},
      {1.0e-40f, 1.0e-41f, "a line from a subnormal"},
      {0x1p-100f, 0x1p-110f, "a line from the smallest start taken in runs"},
      {0x1p100f, 0x1p80f, "a line from beyond the largest start taken in runs"},
      {3.0e38f, 3.0e37f, "a line that overflows"},
      {1500.0f, INFINITY, "an infinite step"},
      {NAN, 0.37f, "a start that is not a number"},
      {1500.0f, NAN, "a step that is not a number"},
  };
  std::mt19937 random(8128u);
  for (const auto& c : cases) {
    for (const std::size_t n : {1u, 2u, 7u, 35u, 245u}) {
      expect_same_line(heights(random, n, 1500.0f), c.start, c.step, c.what);
    }
  }
  // The samples themselves may be infinite or not numbers.
  std::vector<float> odd = heights(random, 245, 1500.0f);
  odd[3] = NAN;
  odd[100] = INFINITY;
  odd[200] = -INFINITY;
  expect_same_line(odd, 1900.0f, 1.3f, "samples that are not numbers");
}

TEST(RunningLine, EqualsTheSampleBySampleLoopOnRandomLines) {
  std::mt19937 random(4242u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> scale(-30, 30);
  for (int trial = 0; trial < 4000; ++trial) {
    // Starts of every magnitude, steps from far below the start's spacing to far above
    // it, some of them whole multiples of half a unit of the start.
    const float start = std::ldexp(unit(random), scale(random));
    float step = std::ldexp(unit(random), scale(random));
    if (trial % 4 == 0) {
      const float half_unit = std::ldexp(1.0f, std::ilogb(start) - 24);
      step = std::round(step / half_unit) * half_unit;
    }
    const std::size_t n = 1 + static_cast<std::size_t>(trial % 245);
    expect_same_line(heights(random, n, start), start, step, "random line");
  }
}

}  // namespace
