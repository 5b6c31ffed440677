/*
 * Drives the table editor EDGRP with scripted input and checks three things: the text it prints,
 * the value it returns and the cells it leaves in the parameter group. The edit helper feeds the
 * answers to a ScriptedConsole, runs one editing session and hands back result and output
 * together. The tests build an AreaParameters, pass one of its groups by reference and then read
 * the stored values through the accessors. A result of 0 means that a row was accepted, 1 that the
 * program is to end, either after the finished question or because the input ran out.
 */
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "areapred/editor.hpp"
#include "areapred/parameters.hpp"
#include "session.hpp"

namespace {

using areapred_test::row;

using areapred::AreaParameters;
using areapred::ParameterGroup;
using areapred_test::ScriptedConsole;

struct Edit {
  std::int32_t result;
  std::string shown;
};

// Changes the group in place, so callers inspect it afterwards. Running out of answers gives 1, so
// a test that expects 0 after a refused row has to supply one more line.
Edit edit(ParameterGroup& group, std::string_view answers) {
  ScriptedConsole console(answers);
  const std::int32_t result = areapred::EDGRP(console.console(), group);
  return {result, console.shown()};
}

// Goes through unsigned char so that a byte of 128 or more gives a positive code even where plain
// char is signed.
std::int32_t code(char c) { return static_cast<unsigned char>(c); }

// Ten columns for each field: two blanks, then the eight-character label, which puts a label one
// column to the right of its value.
const char* const system_labels = "   H1, m     H2, m     F, MHz     Pol      Sit1      Sit2   \n";
const char* const system_values = "|     3.0 |     3.0 |   100.0 |    V    |    R    |    R    |\n";

TEST(TableEditor, ShowsLabelsAboveValuesBetweenBars) {
  AreaParameters p;
  const Edit shown = edit(p.system, "\n");
  EXPECT_EQ(shown.result, 0);
  EXPECT_EQ(shown.shown, std::string(system_labels) + system_values);

  // Bars in columns 1, 11, 21, ...; each value in columns 2 to 9 of its field; each
  // label in columns 3 to 10.
  const std::string values = areapred_test::lines_of(shown.shown)[1];
  // Six fields need seven bars, at indexes 0 to 60, because the last field is closed as well.
  for (std::size_t bar = 0; bar <= 60; bar += 10) EXPECT_EQ(values[bar], '|') << bar + 1;
  // Field 3 has its bar at index 20, so its value takes indexes 21 to 28.
  EXPECT_EQ(values.substr(21, 8), "   100.0");
  EXPECT_EQ(values.substr(31, 8), "    V   ");
  EXPECT_EQ(areapred_test::lines_of(shown.shown)[0].substr(22, 8), " F, MHz ");
}

TEST(TableEditor, ShowsEachKindWithItsDecimals) {
  AreaParameters p;
  EXPECT_EQ(edit(p.environment, "\n").shown,
            "   DH, m      Ns       Clim       eps       sgm   \n"
            "|     90. |    301. |    C    |     15. |   0.005 |\n");
  EXPECT_EQ(edit(p.statistical, "\n").shown,
            "    Var      QT, %     QL, %      QC1       QC2       QC3       QC4   \n"
            "|    B    |    50.0 |    50.0 |    50.0 |    90.0 |    10.0 |     0.0 |\n");
  // Written without decimals but with its point, this number needs ten characters; the field is
  // then filled with asterisks, not cut.
  p.dh().set_real(123456789.0f);  // does not fit 8 columns
  p.ns().set_real(-0.4f);         // rounds to zero, keeps its sign
  EXPECT_EQ(areapred_test::lines_of(edit(p.environment, "\n").shown)[1],
            "|******** |     -0. |    C    |     15. |   0.005 |");
}

struct RowCase {
  std::string typed;
  float h1, h2, f;
  char pol, sit1, sit2;
  const char* why;
};

// GoogleTest finds PrintTo through the parameter's namespace when it describes a case; without it
// the struct would be printed as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.why; }

class SystemRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(SystemRow, StoresEachNonBlankField) {
  const RowCase& c = GetParam();
  AreaParameters p;
  const Edit result = edit(p.system, c.typed);
  EXPECT_EQ(result.result, 0) << c.why;
  // One display with the old values: an accepted row is not shown again, so the new values can be
  // seen only through the accessors.
  EXPECT_EQ(result.shown, std::string(system_labels) + system_values) << c.why;
  EXPECT_EQ(p.h1().real(), c.h1) << c.why;
  EXPECT_EQ(p.h2().real(), c.h2) << c.why;
  EXPECT_EQ(p.f().real(), c.f) << c.why;
  EXPECT_EQ(p.pol().code(), code(c.pol)) << c.why;
  EXPECT_EQ(p.sit1().code(), code(c.sit1)) << c.why;
  EXPECT_EQ(p.sit2().code(), code(c.sit2)) << c.why;
}

// Fields are told apart by column alone. A 7 after nine blanks stands in column 10 and goes to H1;
// one more blank puts it in column 11 and so in H2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemRow,
    ::testing::Values(
        RowCase{"\n", 3, 3, 100, 'V', 'R', 'R', "an empty line changes nothing"},
        RowCase{row({"      10.5", "      20.0", "     200.0", "    h", "    c", "    v"}), 10.5f,
                20, 200, 'H', 'C', 'V', "typed under the shown values, lower case raised"},
        RowCase{row({"5", "", "", "", "", "2"}), 5, 3, 100, 'V', 'R', '2',
                "blank fields keep their values; a digit in a code field stays a digit"},
        RowCase{row({"", "", "", "  xyz", "", ""}), 3, 3, 100, 'X', 'R', 'R',
                "the first non-blank character of a code field"},
        RowCase{"         7\n", 7, 3, 100, 'V', 'R', 'R', "column 10 is still field 1"},
        RowCase{"          7\n", 3, 7, 100, 'V', 'R', 'R', "column 11 is field 2"},
        RowCase{row({"", "", "", "", "", ""}), 3, 3, 100, 'V', 'R', 'R', "all blank"}));

TEST(TableEditor, RowLongerThanItsFieldsIgnoresTheRest) {
  AreaParameters p;
  const Edit result = edit(p.tabulation, row({"1", "2", "3", "4", "5"}) + "q\n");
  EXPECT_EQ(result.result, 0);
  const float expected[] = {1, 2, 3, 4, 5};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.tabulation.values[i].real(), expected[i]);
}

TEST(TableEditor, ShortRowLeavesTheMissingFields) {
  AreaParameters p;
  // The 1 ends in column 10 and the 200 in column 20. Fields 3 to 5 lie beyond the end of the line
  // and count as blank, so ds1 and d2 keep 10 and 500.
  const Edit result = edit(p.tabulation, "         1       200\n");
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(p.d0().real(), 1.0f);
  EXPECT_EQ(p.d1().real(), 200.0f);
  EXPECT_EQ(p.ds1().real(), 10.0f);
  EXPECT_EQ(p.d2().real(), 500.0f);
}

// The shift works on the byte's unsigned value: z is 122 and becomes 90, and 0xe9 is 233 and
// becomes 201.
TEST(TableEditor, CodeFieldsTakeBytesLessThirtyTwoFromNinetySixOn) {
  struct Case {
    std::string typed;
    std::int32_t stored;
  } cases[] = {
      {"_", 95},            // below 96: kept
      {"`", 64},            // 96 becomes 64
      {"z", 90},            // z becomes Z
      {"{", 91},            // every byte from 96 on, not only letters
      {"\xe9", 233 - 32},   // a byte beyond ASCII
      {"\t", 9},            // a tab is not a blank
  };
  for (const auto& c : cases) {
    // Fresh parameters for each byte, so that a code left by the case before cannot pass for this
    // one.
    AreaParameters p;
    EXPECT_EQ(edit(p.statistical, c.typed + "\n").result, 0);
    EXPECT_EQ(p.var().code(), c.stored) << static_cast<int>(static_cast<unsigned char>(c.typed[0]));
  }
}

TEST(TableEditor, GroupStartingWithACodeFieldNeverAsksFinished) {
  AreaParameters p;
  // The first field here is a code, for which q is a valid entry; in a group that starts with a
  // number the same q would bring up the finished question.
  const Edit result = edit(p.statistical, "q\n");
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(p.var().code(), code('Q'));
  EXPECT_EQ(result.shown.find("finished"), std::string::npos);
}

struct NumberCase {
  const char* typed;
  std::optional<float> value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class NumberField : public ::testing::TestWithParam<NumberCase> {};

// The second field of a row: a number is stored, anything else is refused with
// "no, no, ..." and the row is shown again.
TEST_P(NumberField, AcceptsOnlyWellFormedNumbers) {
  const NumberCase& c = GetParam();
  AreaParameters p;
  // The bad text goes into field 2 because in field 1 it would lead to the finished question. The
  // extra newline is the empty row that accepts the second display after a refusal; for a good
  // number it is left unread.
  const Edit result = edit(p.system, row({"", c.typed}) + "\n");
  EXPECT_EQ(result.result, 0);
  if (c.value) {
    EXPECT_EQ(p.h2().real(), *c.value) << c.typed;
    EXPECT_EQ(result.shown.find("no, no"), std::string::npos) << c.typed;
  } else {
    EXPECT_EQ(p.h2().real(), 3.0f) << c.typed;
    EXPECT_NE(result.shown.find("  no, no, ...\n"), std::string::npos) << c.typed;
  }
}

// Inf, NaN and 0x10 are forms that strtof would take, so that function alone is not a sufficient
// check. 1e39 is well formed but exceeds the largest float, about 3.4e38. D serves as an exponent
// letter like E.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberField,
    ::testing::Values(NumberCase{"5", 5.0f}, NumberCase{"  5  ", 5.0f}, NumberCase{".5", 0.5f},
                      NumberCase{"5.", 5.0f}, NumberCase{"+5", 5.0f}, NumberCase{"-2.5e1", -25.0f},
                      NumberCase{"1D2", 100.0f}, NumberCase{"1d-2", 0.01f},
                      NumberCase{"15", 15.0f},  // no implied decimals
                      NumberCase{"1 2", std::nullopt}, NumberCase{"Inf", std::nullopt},
                      NumberCase{"NaN", std::nullopt}, NumberCase{"+", std::nullopt},
                      NumberCase{".", std::nullopt}, NumberCase{"1e39", std::nullopt},
                      NumberCase{"5,0", std::nullopt}, NumberCase{"0x10", std::nullopt},
                      NumberCase{"1.5+2", std::nullopt}));

TEST(TableEditor, BadLaterFieldKeepsTheEarlierOnesAndAsksAgain) {
  AreaParameters p;
  // Fields are stored from left to right up to the first bad one: 5 reaches H1, q stops the row,
  // and 300 and H are dropped. The second display therefore differs from the first only in H1.
  const Edit result = edit(p.system, row({"5", "q", "300", "H"}) + "\n");
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.shown, std::string(system_labels) + system_values +
                              "  no, no, ...\n" + system_labels +
                              "|     5.0 |     3.0 |   100.0 |    V    |    R    |    R    |\n");
  EXPECT_EQ(p.h1().real(), 5.0f);
  EXPECT_EQ(p.f().real(), 100.0f) << "fields after the bad one keep their old values";
  EXPECT_EQ(p.pol().code(), code('V'));
}

struct FinishedCase {
  // What the console reads after the row, starting with the answer to the question.
  std::string after_question;
  std::int32_t result;
  int rows_shown;
  const char* why;
};

void PrintTo(const FinishedCase& c, std::ostream* os) { *os << c.why; }

class FirstFieldNotANumber : public ::testing::TestWithParam<FinishedCase> {};

TEST_P(FirstFieldNotANumber, AsksWhetherTheUserIsFinished) {
  const FinishedCase& c = GetParam();
  AreaParameters p;
  const Edit result = edit(p.system, row({"q", "7"}) + c.after_question);
  EXPECT_EQ(result.result, c.result) << c.why;
  std::string expected;
  for (int i = 0; i < c.rows_shown; ++i) {
    expected += std::string(system_labels) + system_values;
    // No newline follows the question in the output, since the typed answer is not part of the
    // shown text; a second display starts right behind it.
    if (i == 0) expected += "  finished? ";
  }
  EXPECT_EQ(result.shown, expected) << c.why;
  EXPECT_EQ(p.h2().real(), 3.0f) << "nothing after the bad field is stored";
}

// In the cases with n, the first line answers the question and the empty line after it accepts the
// second display, which gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFieldNotANumber,
    ::testing::Values(FinishedCase{"\n", 1, 1, "an empty answer ends the program"},
                      FinishedCase{"y\n", 1, 1, "so does any answer but n"},
                      FinishedCase{"", 1, 1, "and the end of input"},
                      FinishedCase{"n\n\n", 0, 2, "n shows the group again"},
                      FinishedCase{"No\n\n", 0, 2, "N too"}));

// Holds for a group that starts with a number and for one that starts with a code, so the result
// does not depend on the finished question.
TEST(TableEditor, EndOfInputAtTheRowEndsTheProgram) {
  AreaParameters p;
  EXPECT_EQ(edit(p.system, "").result, 1);
  EXPECT_EQ(edit(p.statistical, "").result, 1);
}

// The values 5, 6 and 7 differ because the same parameters are used three times: each check shows
// that its own line was stored. Text without a line end still counts as a row, unlike empty input,
// which gives 1.
TEST(TableEditor, LineEndsOfEveryKind) {
  AreaParameters p;
  EXPECT_EQ(edit(p.system, "         5\r\n").result, 0);
  EXPECT_EQ(p.h1().real(), 5.0f);
  EXPECT_EQ(edit(p.system, "         6\r").result, 0);
  EXPECT_EQ(p.h1().real(), 6.0f);
  EXPECT_EQ(edit(p.system, "         7").result, 0) << "a last line without its end";
  EXPECT_EQ(p.h1().real(), 7.0f);
}

}  // namespace
