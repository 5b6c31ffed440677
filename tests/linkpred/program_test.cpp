// The whole program on in-memory streams.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "generated_input.hpp"
#include "run_deck.hpp"

namespace {

using linkpred_test::kHillRun;
using linkpred_test::Outcome;
using linkpred_test::run;
using linkpred_test::run_stream;

TEST(RunDeck, EachCallStartsFromTheDefaults) {
  // The first deck changes the frequency and the climate; a second call must not see it.
  const Outcome changed = run(" 717      250\n 8\n\n", vt::Variant::linkpred, true);
  const Outcome fresh = run(" 8\n\n", vt::Variant::linkpred, true);
  const Outcome again = run(" 8\n\n", vt::Variant::linkpred, true);
  EXPECT_EQ(changed.status, 0);
  EXPECT_NE(changed.out.find("FREQUENCY       250.0 MHZ"), std::string::npos);
  EXPECT_NE(fresh.out.find("FREQUENCY       100.0 MHZ"), std::string::npos);
  EXPECT_EQ(fresh.out, again.out);
}

TEST(RunDeck, ClosingLineOnlyOnANormalEnd) {
  EXPECT_EQ(run("\n", vt::Variant::linkpred, true).out, "Stop - Program terminated.\n");
  EXPECT_EQ(run("\n", vt::Variant::standard, false).out, "");
  const Outcome failed = run(" 8\n", vt::Variant::linkpred, true);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out.find("Stop"), std::string::npos);
  EXPECT_EQ(failed.out.substr(failed.out.size() - 38), "     ERRORS--ANALYSIS CANNOT CONTINUE\n");
  EXPECT_EQ(failed.err, "linkpred: line 2: input ended before an END record\n");
  EXPECT_EQ(run(" 8\n", vt::Variant::standard, false).err,
            "linkpred32: line 2: input ended before an END record\n");
}

TEST(RunDeck, OutputThatFailedStopsTheRunAtOnceWithTheReason) {
  // A full disk under a deck of 100 000 runs: once a report cannot be written, no more
  // of the deck is read than the input buffer already holds.
  test_support::GeneratedInput deck("", " 8\n", 100'000, "\n");
  std::FILE* in = deck.open();
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  const Outcome o = run_stream(in, vt::Variant::linkpred, true, full);
  std::fclose(in);
  std::fclose(full);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "linkpred: the reports could not be written to standard output: " +
                       std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_LE(deck.bytes_read(), 1 << 16);
}

TEST(RunDeck, InputThatCannotBeReadIsAFailureAndTheReportsStay) {
  for (const bool closing : {true, false}) {
    const vt::Variant variant = closing ? vt::Variant::linkpred : vt::Variant::standard;
    const std::string program = closing ? "linkpred" : "linkpred32";
    SCOPED_TRACE(program);
    // The hill's report as a deck that ends normally gives it, without the closing line.
    std::string report = run(kHillRun + "\n", variant, closing).out;
    if (closing) report.resize(report.size() - std::string("Stop - Program terminated.\n").size());

    // The read after the run fails, where line 6 would be.
    test_support::GeneratedInput deck(kHillRun, "", 0, "", EIO);
    std::FILE* in = deck.open();
    const Outcome o = run_stream(in, variant, closing);
    std::fclose(in);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, report);
    EXPECT_EQ(o.err, program + ": line 6: the input could not be read: " +
                         std::string(std::strerror(EIO)) + "\n");
  }
}

struct NonFiniteDeck {
  const char* name;
  std::string parameters;  // the record after the hill's parameters
  std::string profile;     // the hill's profile, or one of its own
};

// Finite inputs whose whole loss table is NaN: the report says the results are out of
// range, and prints NaN where the model gives it.
class NonFiniteLosses : public ::testing::TestWithParam<NonFiniteDeck> {};

TEST_P(NonFiniteLosses, TheReportCarriesTheOutOfRangeWarning) {
  const NonFiniteDeck& c = GetParam();
  const std::string hill_parameters = kHillRun.substr(0, kHillRun.find('\n') + 1);
  const std::string hill_profile =
      kHillRun.substr(hill_parameters.size(), kHillRun.size() - hill_parameters.size() - 3);
  const std::string deck = hill_parameters + c.parameters +
                           (c.profile.empty() ? hill_profile : c.profile) + " 8\n\n";
  const Outcome o = run(deck, vt::Variant::standard, false);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("\n         50.0       NaN     NaN     NaN\n"
                       "         90.0       NaN     NaN     NaN\n"
                       "         10.0       NaN     NaN     NaN\n"
                       "\n"
                       "  **WARNING- SOME PARAMETERS ARE OUT OF RANGE.                  \n"
                       "    RESULTS ARE PROBABLY INVALID.                               \n"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(o.out.ends_with("    RESULTS ARE PROBABLY INVALID.                               \n"));
}

INSTANTIATE_TEST_SUITE_P(
    Decks, NonFiniteLosses,
    ::testing::Values(
        // Vertical polarization over ground of permittivity 8e6.
        NonFiniteDeck{"permittivity",
                      " 71                                                                8E6     0.005\n", ""},
        NonFiniteDeck{"conductivity",
                      " 71                                                                 15      1E30\n", ""},
        // An elevation of 3e38 m under terminal 1.
        NonFiniteDeck{"elevation", "",
                      " 2                20         1\n"
                      "015   3E38  160  171  190  214  241  268  291  305  298  276  250  231  220  214\n"
                      "1 6    209  200  193  188  184  181\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
