// The irregularity sampling takes the number of whole intervals a sample moves on at
// once instead of one interval at a time, and the samples at exact positions one or eight
// at a time; these tests hold both widths, bit for bit, to the
// interval-by-interval walk over stretches inside, across and beyond the ends of the
// profile, with few and many samples per interval and with values that are not numbers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "irregularity.hpp"
#include "processor.hpp"
#include "vt/model.hpp"

namespace {

// The terrain irregularity with the samples taken one interval step at a time.
float interval_by_interval(const std::vector<float>& profile, float x1, float x2) {
  const auto np = static_cast<std::int32_t>(profile[0]);
  const float xi = profile[1];
  const float* z = profile.data() + 2;
  float xa = x1 / xi;
  const float xb = x2 / xi;
  if (xb - xa < 2.0f) return 0.0f;
  const float tenth = 0.1f * (xb - xa + 8.0f);
  const std::int32_t ka = !(tenth >= 4.0f) ? 4 : (tenth > 25.0f ? 25 : static_cast<std::int32_t>(tenth));
  const std::int32_t n = 10 * ka - 5;
  const std::int32_t kb = n - ka + 1;
  const float sn = static_cast<float>(n - 1);
  std::vector<float> work(static_cast<std::size_t>(n) + 2);
  work[0] = sn;
  work[1] = 1.0f;
  float* samples = work.data() + 2;
  const float step = (xb - xa) / sn;
  const float first = xa + 1.0f;
  std::int32_t k = !(first >= 1.0f) ? 1 : (first > static_cast<float>(np) ? np : static_cast<std::int32_t>(first));
  xa = xa - static_cast<float>(k);
  for (std::int32_t j = 0; j < n; ++j) {
    while (xa > 0.0f && k < np) {
      xa = xa - 1.0f;
      k = k + 1;
    }
    samples[j] = z[k] + (z[k] - z[k - 1]) * xa;
    xa = xa + step;
  }
  float fa = 0.0f;
  float fb = 0.0f;
  vt::ZLSQ1(work.data(), 0.0f, sn, fa, fb);
  const float slope = (fb - fa) / sn;
  for (std::int32_t j = 0; j < n; ++j) {
    samples[j] = samples[j] - fa;
    fa = fa + slope;
  }
  const float upper = vt::QTILE(n, samples, ka);
  const float lower = vt::QTILE(n, samples, kb);
  return (upper - lower) / (1.0f - 0.8f * std::exp(-(x2 - x1) / 50000.0f));
}

// DLTHX as it runs here, and its samples taken one at a time and eight at a time (where
// the processor has the vectors for it).
void expect_same(const std::vector<float>& profile, float x1, float x2) {
  const float expected = interval_by_interval(profile, x1, x2);
  const auto same = [&](float actual, const char* how) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected))
        << how << ", np " << profile[0] << ", interval " << profile[1] << ", stretch " << x1
        << " .. " << x2 << ": " << actual << " instead of " << expected;
  };
  same(vt::DLTHX(profile.data(), x1, x2), "DLTHX");
  same(vt::irregularity::measure(profile.data(), x1, x2, false), "one lane");
  if (vt::processor::has_256_bit_vectors()) {
    same(vt::irregularity::measure(profile.data(), x1, x2, true), "eight lanes");
  }
}

TEST(IrregularitySampling, EqualsTheIntervalByIntervalWalk) {
  std::mt19937 random(1912u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const int np : {2, 3, 10, 24, 100, 244, 245, 246, 600, 3000}) {
    for (int trial = 0; trial < 60; ++trial) {
      const float interval = 30.0f + 97.0f * static_cast<float>(trial);
      std::vector<float> z(static_cast<std::size_t>(np) + 1);
      for (auto& h : z) h = 400.0f * unit(random) - 100.0f;
      const auto profile = fixtures::make_profile(interval, z);
      const float length = static_cast<float>(np) * interval;
      // Inside, from and to the ends, reaching past either end, and beyond the profile.
      const float starts[] = {0.0f, 0.1f * length, -0.3f * length, 0.5f * length * unit(random)};
      const float ends[] = {length, 0.9f * length, 1.4f * length, length * (0.5f + unit(random))};
      for (const float x1 : starts) {
        for (const float x2 : ends) expect_same(profile, x1, x2);
      }
    }
  }
}

TEST(IrregularitySampling, EqualsTheWalkOnValuesThatAreNotNumbers) {
  std::vector<float> z(301, 50.0f);
  for (std::size_t k = 0; k < z.size(); ++k) z[k] = static_cast<float>(k % 17) * 9.0f;
  const auto profile = fixtures::make_profile(100.0f, z);
  const float stretches[][2] = {
      {0.0f, NAN}, {NAN, 30000.0f}, {0.0f, INFINITY}, {-INFINITY, 30000.0f},
      {0.0f, 3.0e38f}, {-3.0e38f, 30000.0f}, {0.0f, 1.0e12f}, {5.0e11f, 1.0e12f},
  };
  for (const auto& s : stretches) expect_same(profile, s[0], s[1]);
  for (const float bad : {3.0e38f, INFINITY, NAN}) {
    auto spoilt = profile;
    spoilt[2 + 150] = bad;
    expect_same(spoilt, 0.0f, 30000.0f);
  }
}

}  // namespace
