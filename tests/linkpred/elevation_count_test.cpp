// A profile of more elevations than a 32-bit count holds, read from a stream made up as
// it is read: 2^31 elevations and more take about 570 MB of deck. Slow on purpose.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "generated_input.hpp"
#include "linkpred/linkpred.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::FILE* in) {
  char* out_data = nullptr;
  char* err_data = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  Outcome o;
  o.status = linkpred::run_deck(in, out, err, vt::Variant::linkpred, true);
  std::fclose(out);
  std::fclose(err);
  o.out.assign(out_data, out_size);
  o.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return o;
}

Outcome run(const std::string& deck) {
  test_support::GeneratedInput input(deck, "", 0, "");
  std::FILE* in = input.open();
  Outcome o = run(in);
  std::fclose(in);
  return o;
}

// A 20 km path over a hill and a run: a full report.
const std::string kHillRun =
    " 715             100        10        10       301                  15     0.005\n"
    " 2                20         1\n"
    "015    152  160  171  190  214  241  268  291  305  298  276  250  231  220  214\n"
    "1 6    209  200  193  188  184  181\n"
    " 8\n";

TEST(ElevationCount, BeyondTheRangeOfA32BitCountGivesTheErrorFormAndTheRunGoesOn) {
  // A profile of 10 km with a run requested, then records of 15 elevations that go on:
  // 143 165 577 of them are 2 147 483 655 elevations, more than 2^31 - 1; a last record
  // of one more, then the hill and its run.
  constexpr std::int64_t kRecords = 143'165'577;
  static_assert(kRecords * 15 > 2'147'483'647);
  test_support::GeneratedInput input("12                10\n", "015\n", kRecords,
                                     "1 1    100\n" + kHillRun + "\n");
  std::FILE* in = input.open();
  const Outcome o = run(in);
  std::fclose(in);
  EXPECT_EQ(input.bytes_read(), 21 + 4 * kRecords + 11 + static_cast<std::int64_t>(kHillRun.size()) + 1);

  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // The count does not fit the four digits of NP; the interval derived from 10 km over
  // more than 2e9 intervals is below half a metre.
  const std::string error_form_end =
      "            DISTANCE        10.0 KM\n"
      "           FREQUENCY       100.0 MHZ\n"
      "     ANTENNA HEIGHTS     3.0     3.0 M\n"
      "\n"
      "  PROFILE- NP=****, XI= 0.000 KM\n"
      "     ERRORS--ANALYSIS CANNOT CONTINUE\n";
  // The report of the hill follows as it would alone.
  const std::string following = run(kHillRun + "\n").out;
  ASSERT_GT(o.out.size(), following.size());
  const std::string first = o.out.substr(0, o.out.size() - following.size());
  EXPECT_EQ(first.front(), '\f');
  EXPECT_TRUE(first.ends_with(error_form_end)) << first;
  EXPECT_EQ(o.out.substr(first.size()), following);
}

}  // namespace
