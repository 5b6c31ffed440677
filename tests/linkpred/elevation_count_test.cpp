// A profile of more elevations than a 32-bit count holds, read from a stream made up as
// it is read: 2^31 elevations and more take about 570 MB of deck. Slow on purpose.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "generated_input.hpp"
#include "run_deck.hpp"

namespace {

using linkpred_test::kHillRun;

TEST(ElevationCount, BeyondTheRangeOfA32BitCountGivesTheErrorFormAndTheRunGoesOn) {
  // A profile of 10 km with a run requested, then records of 15 elevations that go on:
  // 143 165 577 of them are 2 147 483 655 elevations, more than 2^31 - 1; a last record
  // of one more, then the hill and its run.
  constexpr std::int64_t kRecords = 143'165'577;
  static_assert(kRecords * 15 > 2'147'483'647);
  test_support::GeneratedInput input("12                10\n", "015\n", kRecords,
                                     "1 1    100\n" + kHillRun + "\n");
  std::FILE* in = input.open();
  const linkpred_test::Outcome o = linkpred_test::run_stream(in, vt::Variant::linkpred, true);
  std::fclose(in);
  // Every byte of the deck was read.
  EXPECT_EQ(input.bytes_read(),
            21 + 4 * kRecords + 11 + static_cast<std::int64_t>(kHillRun.size()) + 1);

  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // The count does not fit the four digits of NP; the interval derived from 10 km over
  // more than 2e9 intervals prints as 0.000 km.
  const std::string error_form_end =
      "            DISTANCE        10.0 KM\n"
      "           FREQUENCY       100.0 MHZ\n"
      "     ANTENNA HEIGHTS     3.0     3.0 M\n"
      "\n"
      "  PROFILE- NP=****, XI= 0.000 KM\n"
      "     ERRORS--ANALYSIS CANNOT CONTINUE\n";
  // The report of the hill follows as it would alone.
  const std::string following = linkpred_test::run(kHillRun + "\n", vt::Variant::linkpred, true).out;
  ASSERT_GT(o.out.size(), following.size());
  const std::string first = o.out.substr(0, o.out.size() - following.size());
  EXPECT_EQ(first.front(), '\f');
  EXPECT_TRUE(first.ends_with(error_form_end)) << first;
  EXPECT_EQ(o.out.substr(first.size()), following);
}

}  // namespace
