// The deciles of the irregularity are selected among the values beyond two thresholds;
// these tests hold that selection, with the portable code and with vectors, bit for bit
// to two whole-array selections, and check that it declines what it cannot vouch for
// (NaNs, zeros, too few values beyond a threshold) and leaves the array as it was.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "rank_selection.hpp"
#include "vt/model.hpp"

namespace {

using vt::rank_selection::Kernel;
using vt::rank_selection::select_beyond_thresholds;

std::vector<Kernel> kernels() {
  std::vector<Kernel> all = {Kernel::portable};
  if (vt::rank_selection::fastest_kernel() == Kernel::avx2) all.push_back(Kernel::avx2);
  return all;
}

// Selects with the thresholds; where it answers, the answer must be the two QTILE calls'
// and the array must be untouched. Returns whether it answered.
bool expect_same_or_declined(const std::vector<float>& values, std::int32_t ka, std::int32_t kb,
                             Kernel kernel) {
  const auto n = static_cast<std::int32_t>(values.size());
  std::vector<float> copy = values;
  const float upper = vt::QTILE(n, copy.data(), ka);
  const float lower = vt::QTILE(n, copy.data(), kb);
  float got_upper = 0.0f;
  float got_lower = 0.0f;
  const std::vector<float> before = values;
  const bool answered =
      select_beyond_thresholds(n, values.data(), ka, kb, got_upper, got_lower, kernel);
  EXPECT_TRUE(std::equal(values.begin(), values.end(), before.begin(), [](float x, float y) {
    return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
  }));
  if (answered) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got_upper), std::bit_cast<std::uint32_t>(upper))
        << "n " << n << ", rank " << ka;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got_lower), std::bit_cast<std::uint32_t>(lower))
        << "n " << n << ", rank " << kb;
  }
  return answered;
}

TEST(RankSelection, AnswersAsTwoWholeArraySelectionsOrDeclines) {
  for (const Kernel kernel : kernels()) {
    std::mt19937 random(4242u);
    for (int kind = 0; kind < fixtures::kValueKinds; ++kind) {
      // The irregularity's sizes and ranks, n = 10 ka - 5, and other sizes and ranks.
      for (std::int32_t ka = 4; ka <= 25; ++ka) {
        const std::int32_t n = 10 * ka - 5;
        for (int trial = 0; trial < 30; ++trial) {
          std::vector<float> values(static_cast<std::size_t>(n));
          for (float& v : values) v = fixtures::draw_value(random, kind);
          expect_same_or_declined(values, ka, n - ka + 1, kernel);
        }
      }
      for (int trial = 0; trial < 300; ++trial) {
        const auto n = static_cast<std::int32_t>(1 + random() % 260);
        std::vector<float> values(static_cast<std::size_t>(n));
        for (float& v : values) v = fixtures::draw_value(random, kind);
        const auto ka = static_cast<std::int32_t>(random() % (n + 2)) - 1;
        const auto kb = static_cast<std::int32_t>(random() % (n + 2)) - 1;
        expect_same_or_declined(values, ka, kb, kernel);
      }
    }
  }
}

TEST(RankSelection, AnswersForOrderedAndShuffledDistinctValues) {
  for (const Kernel kernel : kernels()) {
    for (const std::int32_t ka : {7, 12, 25}) {
      const std::int32_t n = 10 * ka - 5;
      std::vector<float> rising(static_cast<std::size_t>(n));
      for (std::int32_t i = 0; i < n; ++i) rising[static_cast<std::size_t>(i)] = 0.5f + static_cast<float>(i);
      std::vector<float> falling(rising.rbegin(), rising.rend());
      std::vector<float> shuffled = rising;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7u));
      for (const auto& values : {rising, falling, shuffled}) {
        EXPECT_TRUE(expect_same_or_declined(values, ka, n - ka + 1, kernel)) << "n " << n;
      }
    }
  }
}

TEST(RankSelection, DeclinesNaNsZerosAndThinTails) {
  for (const Kernel kernel : kernels()) {
    const std::int32_t n = 245;
    std::vector<float> spread(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) spread[static_cast<std::size_t>(i)] = static_cast<float>(i % 61) - 30.5f;
    // A NaN away from the probes, in the vector part and in the tail left over.
    for (const std::size_t at : {std::size_t{3}, std::size_t{243}}) {
      auto spoilt = spread;
      spoilt[at] = NAN;
      EXPECT_FALSE(expect_same_or_declined(spoilt, 25, n - 24, kernel)) << "NaN at " << at;
    }
    // The 25th largest a zero: its sign is set by the order of QTILE's partitions.
    auto zeros = spread;
    for (std::size_t i = 0; i < zeros.size(); ++i) zeros[i] = i < 60 ? 5.0f : (i % 2 ? 0.0f : -0.0f);
    std::shuffle(zeros.begin(), zeros.end(), std::mt19937(11u));
    EXPECT_FALSE(expect_same_or_declined(zeros, 61, n - 24, kernel));
    // Every probe equal but a few larger values between them: too few beyond the threshold
    // is declined, never answered wrongly.
    std::vector<float> thin(static_cast<std::size_t>(n), 1.0f);
    for (std::int32_t i = 1; i < n; i += 7) thin[static_cast<std::size_t>(i)] = 2.0f + static_cast<float>(i);
    expect_same_or_declined(thin, 25, n - 24, kernel);
  }
}

TEST(RankSelection, SortingNetworkOrdersSixtyFourValues) {
  if (vt::rank_selection::fastest_kernel() != Kernel::avx2) GTEST_SKIP() << "no 256-bit vectors";
  std::mt19937 random(99u);
  for (int kind = 0; kind < fixtures::kValueKinds; ++kind) {
    if (kind == 5) continue;  // the network takes no NaN
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<float> values(64);
      for (float& v : values) v = fixtures::draw_value(random, kind);
      std::vector<float> expected = values;
      std::sort(expected.begin(), expected.end(), std::greater<float>());
      vt::rank_selection::sort_descending_64(values.data());
      // Equal values may trade places, a zero with a negative zero among them.
      EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin()))
          << "kind " << kind << ", trial " << trial;
    }
  }
}

}  // namespace
