// The pair of deciles of the irregularity selects its second rank only among the values
// the first selection left behind; these tests hold it, bit for bit, to two whole-array
// selections on arrays with many ties, zeros of both signs, infinities and values that
// are not numbers, at the ranks the irregularity uses and at others.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vt/model.hpp"

namespace {

void expect_same_pair(std::vector<float> values, std::int32_t ka, std::int32_t kb,
                      const char* what) {
  const auto n = static_cast<std::int32_t>(values.size());
  std::vector<float> copy = values;
  const float upper = vt::QTILE(n, copy.data(), ka);
  const float lower = vt::QTILE(n, copy.data(), kb);
  float pair_upper = 0.0f;
  float pair_lower = 0.0f;
  vt::QTILE_PAIR(n, values.data(), ka, kb, pair_upper, pair_lower);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(pair_upper), std::bit_cast<std::uint32_t>(upper))
      << what << ", n " << n << ", ranks " << ka << " and " << kb;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(pair_lower), std::bit_cast<std::uint32_t>(lower))
      << what << ", n " << n << ", ranks " << ka << " and " << kb;
}

TEST(QuantilePair, EqualsTwoSelectionsOfTheWholeArray) {
  std::mt19937 random(2718u);
  for (int kind = 0; kind < fixtures::kValueKinds; ++kind) {
    // The irregularity's sizes and ranks: n = 10 ka - 5, the ka-th largest and smallest.
    for (std::int32_t ka = 4; ka <= 25; ++ka) {
      const std::int32_t n = 10 * ka - 5;
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<float> values(static_cast<std::size_t>(n));
        for (float& v : values) v = fixtures::draw_value(random, kind);
        expect_same_pair(values, ka, n - ka + 1, "decile ranks");
      }
    }
    // Other sizes and ranks, including the first and the last, equal and crossed ranks.
    for (int trial = 0; trial < 400; ++trial) {
      const auto n = static_cast<std::int32_t>(1 + random() % 260);
      std::vector<float> values(static_cast<std::size_t>(n));
      for (float& v : values) v = fixtures::draw_value(random, kind);
      const auto ka = static_cast<std::int32_t>(random() % (n + 2)) - 1;
      const auto kb = static_cast<std::int32_t>(random() % (n + 2)) - 1;
      expect_same_pair(values, ka, kb, "any ranks");
      expect_same_pair(values, 1, n, "first and last");
    }
  }
}

}  // namespace
