// The whole program on in-memory streams.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "linkpred/linkpred.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome run(std::string deck, vt::Variant variant, bool closing_line) {
  std::FILE* in = deck.empty() ? std::tmpfile() : fmemopen(deck.data(), deck.size(), "r");
  char* out_data = nullptr;
  char* err_data = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  Outcome o;
  o.status = linkpred::run_deck(in, out, err, variant, closing_line);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  o.out.assign(out_data, out_size);
  o.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return o;
}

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

TEST(RunDeck, ReportsThatCannotBeWrittenAreAFailure) {
  // A full disk: every write fails. The run still reads the whole deck.
  std::string deck = " 8\n\n";
  std::FILE* in = fmemopen(deck.data(), deck.size(), "r");
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  char* err_data = nullptr;
  std::size_t err_size = 0;
  std::FILE* err = open_memstream(&err_data, &err_size);
  const int status = linkpred::run_deck(in, full, err, vt::Variant::linkpred, true);
  std::fclose(in);
  std::fclose(full);
  std::fclose(err);
  const std::string message(err_data, err_size);
  std::free(err_data);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message, "linkpred: the reports could not be written to standard output\n");
}

}  // namespace
