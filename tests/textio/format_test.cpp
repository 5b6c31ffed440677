/*
 * Pins the exact text of printed fields and records by comparing whole strings, so padding, signs
 * and line breaks all count. Real-number fields run from a table, one test per row, while integers
 * and print records have their own tests with literal expectations. No state passes between the
 * tests.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "textio/format.hpp"
#include "textio/records.hpp"

namespace {

// The strings are pointers that must outlive the registered cases; string literals do. The last
// one is shown only when the comparison fails.
struct FixedCase {
  float value;
  int width;
  int decimals;
  const char* expected;
  const char* why;
};

class FixedField : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedField, PrintsAsAnFEditDescriptor) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(textio::fixed(c.value, c.width, c.decimals), c.expected) << c.why;
}

const float inf = std::numeric_limits<float>::infinity();

// Ties depend on the stored binary value: 0.25f is exactly halfway and goes to the even digit,
// 0.2, while 0.35f is stored slightly low and gives 0.3, not 0.4. Width limits come in pairs:
// 123456.7 takes all 8 columns, so its minus sign would need a ninth.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixedField,
    ::testing::Values(
        FixedCase{15.0f, 4, 0, " 15.", "no decimals: the point ends the number"},
        FixedCase{0.0f, 3, 0, " 0.", "zero with no decimals"},
        FixedCase{-0.4f, 4, 0, " -0.", "rounds to zero but keeps its sign"},
        FixedCase{-0.04f, 5, 1, " -0.0", "minus sign on a value that rounds to zero"},
        FixedCase{-0.0f, 5, 1, " -0.0", "negative zero keeps its sign"},
        FixedCase{0.005f, 6, 3, " 0.005", "leading 0 kept when it fits"},
        FixedCase{0.5f, 2, 1, ".5", "leading 0 dropped as the only way to fit"},
        FixedCase{-0.5f, 3, 1, "-.5", "negative: leading 0 dropped"},
        FixedCase{-0.5f, 2, 1, "**", "does not fit even without the 0"},
        FixedCase{0.25f, 4, 1, " 0.2", "exact binary tie rounds to even"},
        FixedCase{0.75f, 4, 1, " 0.8", "exact binary tie rounds to even (up)"},
        FixedCase{2.5f, 3, 0, " 2.", "tie at d = 0 rounds to even"},
        FixedCase{3.5f, 3, 0, " 4.", "tie at d = 0 rounds to even (up)"},
        FixedCase{0.35f, 4, 1, " 0.3", "0.35f lies below 0.35 in binary"},
        FixedCase{1000.0f, 12, 0, "       1000.", "right-justified"},
        FixedCase{100.0f, 3, 0, "***", "too wide: asterisks"},
        FixedCase{123456.7f, 8, 1, "123456.7", "exactly fills the field"},
        FixedCase{-123456.7f, 8, 1, "********", "one too wide"},
        FixedCase{std::nanf(""), 7, 1, "    NaN", "NaN right-justified"},
        FixedCase{std::nanf(""), 2, 1, "**", "NaN too wide"},
        FixedCase{inf, 8, 1, "Infinity", "full word from 8 columns"},
        FixedCase{inf, 7, 1, "    Inf", "short form below 8 columns"},
        FixedCase{-inf, 9, 1, "-Infinity", "full word from 9 columns"},
        FixedCase{-inf, 8, 1, "    -Inf", "short form below 9 columns"},
        FixedCase{-inf, 3, 1, "***", "even the short form does not fit"}));

// The sign takes a column too: -5 needs two, so width 1 gives an asterisk where 5 fits.
TEST(IntegerField, RightJustifiedOrAsterisks) {
  EXPECT_EQ(textio::integer(-1, 4), "  -1");
  EXPECT_EQ(textio::integer(601, 4), " 601");
  EXPECT_EQ(textio::integer(12345, 4), "****");
  EXPECT_EQ(textio::integer(5, 1), "5");
  EXPECT_EQ(textio::integer(-5, 1), "*");
}

// All calls append to one string, so the breaks between records are checked as well. The first
// character of each text is consumed as control, which leaves "  TEXT" with one blank; "+OVER"
// still lands on its own line, and no line end follows the prompt.
TEST(PrintRecord, ControlCharactersShapeTheLines) {
  std::string out;
  textio::append_record(out, "1");
  textio::append_record(out, "0");
  textio::append_record(out, "  TEXT");
  textio::append_record(out, "+OVER");
  textio::append_prompt(out, "  prompt? ");
  EXPECT_EQ(out, "\f\n\n\n TEXT\nOVER\n prompt? ");
}

}  // namespace
