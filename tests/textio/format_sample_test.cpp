// The exact fixed-point writer against the C library's conversion on a seeded sample of
// ten million values for every field format the programs print: random bit patterns over
// the range the writer converts itself (below 2^40), values spread over the printed magnitudes, and values within a
// few units in the last place of a decimal tie, where a rounding fault would show.
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "field_formats.hpp"
#include "textio/format.hpp"

namespace {

constexpr int kSamples = 10'000'000;

float sample(std::mt19937_64& random, int decimals) {
  const std::uint64_t r = random();
  switch (r & 3u) {
    case 0: {  // any bit pattern below 2^40 (larger values go to the C library itself)
      auto bits = static_cast<std::uint32_t>(r >> 32);
      if (((bits >> 23) & 0xffu) > 127u + 39u) bits &= 0x9fffffffu;
      return std::bit_cast<float>(bits);
    }
    case 1: {  // a magnitude from 1e-4 to 1e9, either sign
      const double exponent = -4.0 + 13.0 * static_cast<double>(r >> 11 & 0xfffffu) / 0x100000;
      const auto value = static_cast<float>(std::pow(10.0, exponent));
      return (r & 4u) ? -value : value;
    }
    default: {  // near the tie (k + 1/2) / 10^decimals, k below 10^7
      const auto k = static_cast<double>((r >> 8) % 10'000'000u);
      const auto tie = static_cast<float>((k + 0.5) / std::pow(10.0, decimals));
      const auto steps = static_cast<std::int32_t>((r >> 40) % 7u) - 3;
      const auto bits = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(tie)) + steps;
      const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
      return (r & 4u) ? -value : value;
    }
  }
}

class FieldFormatSample : public ::testing::TestWithParam<field_formats::Format> {};

TEST_P(FieldFormatSample, MatchesTheCLibraryOnTenMillionValues) {
  const field_formats::Format format = GetParam();
  std::mt19937_64 random(20261222u + static_cast<unsigned>(format.decimals));
  std::string fast;
  std::string reference;
  int mismatches = 0;
  for (int i = 0; i < kSamples && mismatches < 10; ++i) {
    const float value = sample(random, format.decimals);
    for (const int width : format.widths) {
      fast.clear();
      reference.clear();
      textio::append_fixed(fast, value, width, format.decimals);
      textio::append_fixed_by_c_library(reference, value, width, format.decimals);
      if (fast != reference) {
        ++mismatches;
        ADD_FAILURE() << "value " << std::hexfloat << value << " F" << width << "."
                      << format.decimals << ": \"" << fast << "\" instead of \"" << reference
                      << "\"";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UsedFormats, FieldFormatSample,
                         ::testing::ValuesIn(field_formats::kUsed),
                         [](const auto& info) {
                           return "decimals_" + std::to_string(info.param.decimals);
                         });

}  // namespace
