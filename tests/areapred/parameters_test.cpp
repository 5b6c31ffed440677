/*
 * Checks the parameter set behind the area prediction tables: its defaults, the 32-bit cells that
 * hold the values, and the functions that tidy up what the user typed. The normalising functions
 * rewrite the parameters in place and also return counts, so the tests check both. Distances take
 * two steps: normalise_distances must run first, because table_distances builds its list from the
 * adjusted parameters and those counts. The remaining tests cover decoding of code letters, the
 * fixed-width title and the output file name.
 */
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "areapred/parameters.hpp"

namespace {

using areapred::AreaParameters;
using areapred::DistanceCounts;

std::int32_t code(char c) { return static_cast<unsigned char>(c); }

TEST(AreaParameterDefaults, GroupsAsTheEditorShowsThem) {
  const AreaParameters p;
  // One character for each field: a digit is the number of decimals shown, A marks a character
  // code. 00A03 thus shows 90., 301., C, 15. and 0.005.
  EXPECT_EQ(p.system.kinds, "111AAA");
  EXPECT_EQ(p.environment.kinds, "00A03");
  EXPECT_EQ(p.statistical.kinds, "A111111");
  EXPECT_EQ(p.tabulation.kinds, "00000");
  for (const auto* group : {&p.system, &p.environment, &p.statistical, &p.tabulation}) {
    ASSERT_EQ(group->labels.size(), group->kinds.size());
    // The editor lays fields out ten columns apart, so a label of another width would shift those
    // after it.
    for (const auto& label : group->labels) EXPECT_EQ(label.size(), 8u) << '"' << label << '"';
  }
  EXPECT_EQ(p.system.labels[2], " F, MHz ");
  EXPECT_EQ(p.statistical.labels[6], "  QC4   ");
  EXPECT_EQ(p.tabulation.labels[0], " d0, km ");
  EXPECT_EQ(p.tabulation.caption.size(), 1u);
  EXPECT_EQ(p.system.caption.size(), 2u);
}

TEST(AreaParameterDefaults, ValuesCodesAndFile) {
  const AreaParameters p;
  EXPECT_EQ(p.h1().real(), 3.0f);
  EXPECT_EQ(p.h2().real(), 3.0f);
  EXPECT_EQ(p.f().real(), 100.0f);
  EXPECT_EQ(p.pol().code(), 86);  // V
  EXPECT_EQ(p.sit1().code(), code('R'));
  EXPECT_EQ(p.sit2().code(), code('R'));
  EXPECT_EQ(p.dh().real(), 90.0f);
  EXPECT_EQ(p.ns().real(), 301.0f);
  EXPECT_EQ(p.clim().code(), code('C'));
  EXPECT_EQ(p.eps().real(), 15.0f);
  EXPECT_EQ(p.sgm().real(), 0.005f);
  EXPECT_EQ(p.var().code(), code('B'));
  EXPECT_EQ(p.qt().real(), 50.0f);
  EXPECT_EQ(p.ql().real(), 50.0f);
  const float qc[] = {50.0f, 90.0f, 10.0f, 0.0f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.qc(i).real(), qc[i]);
  const float tabulation[] = {10.0f, 150.0f, 10.0f, 500.0f, 50.0f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.tabulation.values[i].real(), tabulation[i]);

  EXPECT_EQ(p.title, std::string(72, ' '));
  // The name is kept in 40 characters padded with blanks, 7 + 33 here, and output_name_length
  // tells how many of them count.
  EXPECT_EQ(p.output_file_name, "VOS.DAT" + std::string(33, ' '));
  EXPECT_EQ(p.output_name_length, 7);
  EXPECT_EQ(p.output_name(), "VOS.DAT");
  EXPECT_EQ(p.output_pending, 1);
}

TEST(AreaParameterCell, HoldsARealOrACharacterCodeInThirtyTwoBits) {
  static_assert(sizeof(areapred::Cell) == 4);
  areapred::Cell cell = areapred::Cell::of_real(-0.0f);
  // -0.0f compares equal to 0.0f, so only signbit can show that the sign survived.
  EXPECT_TRUE(std::signbit(cell.real()));
  cell.set_code(86);
  EXPECT_EQ(cell.code(), 86);
  cell.set_real(1.0f);
  // Sign 0, biased exponent 127 and a zero fraction give 0x3f800000, the IEEE single-precision
  // pattern of 1.0.
  EXPECT_EQ(cell.code(), 0x3f800000);  // the same 32 bits seen as an integer
}

// --- Percentages -------------------------------------------------------------------

struct PercentCase {
  float qt, ql;
  float qc[4];
  float qt_after, ql_after;
  float qc_after[4];
  std::int32_t confidence_count;
  const char* why;
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.why; }

class Percentages : public ::testing::TestWithParam<PercentCase> {};

TEST_P(Percentages, FallBackAndCountTheConfidences) {
  const PercentCase& c = GetParam();
  AreaParameters p;
  p.qt().set_real(c.qt);
  p.ql().set_real(c.ql);
  for (std::size_t i = 0; i < 4; ++i) p.qc(i).set_real(c.qc[i]);
  EXPECT_EQ(areapred::normalise_percentages(p), c.confidence_count) << c.why;
  EXPECT_EQ(p.qt().real(), c.qt_after) << c.why;
  EXPECT_EQ(p.ql().real(), c.ql_after) << c.why;
  // All four entries are compared, not just the counted ones, because values behind the stopping
  // point are kept unless the fallback clears them.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.qc(i).real(), c.qc_after[i]) << c.why << " qc " << i;
}

// The fallback for a first confidence not above 0 also clears the second, and this fixes the
// count: 0, 90, 10, 5 becomes 50, 0, 10, 5 and the count stops at 1, although 10 and 5 are still
// there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Percentages,
    ::testing::Values(
        PercentCase{50, 50, {50, 90, 10, 0}, 50, 50, {50, 90, 10, 0}, 3, "defaults"},
        PercentCase{50, 50, {50, 0, 90, 10}, 50, 50, {50, 0, 90, 10}, 1,
                    "counting stops at the first entry not above 0"},
        PercentCase{50, 50, {0, 90, 10, 5}, 50, 50, {50, 0, 10, 5}, 1,
                    "a missing first confidence becomes 50 and clears the second"},
        PercentCase{50, 50, {-3, 90, 0, 0}, 50, 50, {50, 0, 0, 0}, 1, "negative first confidence"},
        PercentCase{50, 50, {50, 90, 10, 5}, 50, 50, {50, 90, 10, 5}, 4, "all four columns"},
        PercentCase{50, 50, {50, 90, -10, 5}, 50, 50, {50, 90, -10, 5}, 2,
                    "a negative entry also stops the count"},
        PercentCase{-5, 0, {50, 0, 0, 0}, 50, 50, {50, 0, 0, 0}, 1,
                    "time and location not above 0 become 50"},
        PercentCase{0.1f, 99.9f, {1, 0, 0, 0}, 0.1f, 99.9f, {1, 0, 0, 0}, 1,
                    "small positive values stay"}));

// --- Distances ---------------------------------------------------------------------

struct DistanceCase {
  float d0, d1, ds1, d2, ds2;
  float d0_after, d1_after, d2_after;
  std::int32_t distance_count, first_range_count;
  const char* why;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.why; }

class Distances : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(Distances, MoveTheRangeEndsOntoTheirSteps) {
  const DistanceCase& c = GetParam();
  AreaParameters p;
  p.d0().set_real(c.d0);
  p.d1().set_real(c.d1);
  p.ds1().set_real(c.ds1);
  p.d2().set_real(c.d2);
  p.ds2().set_real(c.ds2);
  const DistanceCounts counts = areapred::normalise_distances(p);
  EXPECT_EQ(counts.distance_count, c.distance_count) << c.why;
  EXPECT_EQ(counts.first_range_count, c.first_range_count) << c.why;
  EXPECT_FALSE(counts.cut_short) << c.why;
  EXPECT_EQ(p.d0().real(), c.d0_after) << c.why;
  EXPECT_EQ(p.d1().real(), c.d1_after) << c.why;
  EXPECT_EQ(p.d2().real(), c.d2_after) << c.why;
  EXPECT_EQ(p.ds1().real(), c.ds1) << "steps never change";
  EXPECT_EQ(p.ds2().real(), c.ds2) << "steps never change";
}

// The quarter-step limits use values that are exact in binary, 2.25 + 1.75 = 4 and 0.25 + 0.75 =
// 1, so rounding cannot tip them. A first step not above 0 is never divided by: the first range
// shrinks to the single point d0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Distances,
    ::testing::Values(
        // 140/10 + 1.75 = 15.75: 15 points to 150; 350/50 + 0.75 = 7.75: 7 more to 500.
        DistanceCase{10, 150, 10, 500, 50, 10, 150, 500, 22, 15, "defaults"},
        DistanceCase{0, 20, 5, 0, 50, 5, 20, 0, 4, 0, "d0 falls back to ds1"},
        DistanceCase{0, 20, 0, 0, 50, 2, 2, 0, 1, 0, "then to 2 km, no first step: one point"},
        DistanceCase{-4, 20, -1, 0, 50, 2, 2, 0, 1, 0, "negative d0 and ds1"},
        DistanceCase{10, 10, 10, 0, 50, 10, 10, 0, 1, 0, "d1 equal to d0: one point"},
        DistanceCase{10, 5, 10, 0, 50, 10, 10, 0, 1, 0, "d1 below d0 is raised to d0"},
        DistanceCase{10, 33, 10, 0, 50, 10, 40, 0, 4, 0,
                     "(d1-d0)/ds1 = 2.3: a quarter step past the last full one adds a point"},
        DistanceCase{10, 32, 10, 0, 50, 10, 30, 0, 3, 0, "2.2: less than a quarter, no point"},
        DistanceCase{10, 19, 4, 0, 50, 10, 22, 0, 4, 0, "exactly 2.25 adds the point"},
        DistanceCase{10, 150, 10, 160, 50, 10, 150, 150, 15, 15,
                     "(d2-d1)/ds2 = 0.2: no second-range point, d2 moves back to d1"},
        DistanceCase{10, 150, 10, 162.5f, 50, 10, 150, 200, 16, 15,
                     "exactly a quarter step beyond d1 adds one point"},
        DistanceCase{10, 150, 10, 162, 50, 10, 150, 150, 15, 15,
                     "just short of a quarter step: none, and d2 moves back to d1"},
        DistanceCase{10, 150, 10, 150, 50, 10, 150, 150, 15, 0, "d2 equal to d1: no second range"},
        DistanceCase{10, 150, 10, 500, 0, 10, 150, 500, 15, 0, "no second step: no second range"},
        DistanceCase{10, 5, 0, 40, 10, 10, 10, 40, 4, 1,
                     "one-point first range, then 20, 30, 40"}));

TEST(Distances, NormalisingTwiceChangesNothing) {
  AreaParameters p;
  p.d0().set_real(7.0f);
  p.d1().set_real(33.0f);
  p.ds1().set_real(4.0f);
  p.d2().set_real(61.0f);
  p.ds2().set_real(10.0f);
  const DistanceCounts first = areapred::normalise_distances(p);
  // Saved before the second call, which writes to the same cells.
  const float d1 = p.d1().real();
  const float d2 = p.d2().real();
  const DistanceCounts second = areapred::normalise_distances(p);
  // With the ends already on their steps the quotients are whole: 28/4 + 1.75 = 8.75 gives 8
  // points again and 30/10 + 0.75 = 3.75 gives 3 again.
  EXPECT_EQ(second.distance_count, first.distance_count);
  EXPECT_EQ(second.first_range_count, first.first_range_count);
  EXPECT_EQ(p.d1().real(), d1);
  EXPECT_EQ(p.d2().real(), d2);
  // (33-7)/4 = 6.5 -> 8 points to 35; (61-35)/10 = 2.6 -> 3 more to 65.
  EXPECT_EQ(d1, 35.0f);
  EXPECT_EQ(d2, 65.0f);
  EXPECT_EQ(first.distance_count, 11);
}

TEST(DistanceList, DefaultsStepByTenThenByFifty) {
  AreaParameters p;
  const auto counts = areapred::normalise_distances(p);
  const std::vector<float> distances = areapred::table_distances(p, counts);
  std::vector<float> expected;
  // Whole kilometres of this size are exact in float, so the two lists can be compared with plain
  // equality.
  for (int d = 10; d <= 150; d += 10) expected.push_back(static_cast<float>(d));
  for (int d = 200; d <= 500; d += 50) expected.push_back(static_cast<float>(d));
  EXPECT_EQ(distances, expected);
}

TEST(DistanceList, NoSecondRangeKeepsTheFirstStep) {
  AreaParameters p;
  p.d1().set_real(30.0f);
  // Below d1 = 30, so the default second step of 50 goes unused; 20/10 + 1.75 = 3.75 gives the
  // three points.
  p.d2().set_real(20.0f);
  const auto counts = areapred::normalise_distances(p);
  EXPECT_EQ(areapred::table_distances(p, counts), (std::vector<float>{10, 20, 30}));
}

TEST(DistanceList, RepeatedSinglePrecisionAddition) {
  AreaParameters p;
  p.d0().set_real(0.1f);
  p.d1().set_real(1.0f);
  p.ds1().set_real(0.1f);
  p.d2().set_real(0.0f);
  const auto counts = areapred::normalise_distances(p);
  const auto distances = areapred::table_distances(p, counts);
  // 0.9/0.1 + 1.75 is about 10.75, so the quarter-step margin keeps the count at 10 in spite of
  // rounding in the quotient.
  ASSERT_EQ(distances.size(), 10u);
  volatile float step = 0.1f;  // keeps the sums below from being folded
  // The expected values repeat the additions one by one. Computing d0 + j * step would round once
  // for each entry and could differ in the last bit, which the exact comparison would report.
  float d = 0.1f;
  for (std::size_t j = 0; j < distances.size(); ++j) {
    EXPECT_EQ(distances[j], d) << j;
    d = d + step;
  }
  // Nine additions of 0.1f overshoot 1 by one unit in the last place.
  EXPECT_GT(distances[9], 1.0f);
}

// --- Very long tables --------------------------------------------------------------

TEST(LongTables, OneHundredThousandDistancesFitExactly) {
  AreaParameters p;
  p.d0().set_real(1.0f);
  p.d1().set_real(100000.0f);  // 99999 + 1.75: 100000 points
  p.ds1().set_real(1.0f);
  p.d2().set_real(0.0f);
  const auto counts = areapred::normalise_distances(p);
  EXPECT_EQ(counts.distance_count, 100000);
  // Reaching the maximum is not a cut; the flag is set only when points have to be dropped.
  EXPECT_FALSE(counts.cut_short);
}

TEST(LongTables, OneMoreIsCutAtTheMaximum) {
  AreaParameters p;
  p.d0().set_real(1.0f);
  // 100000 + 1.75 gives 100001 points, one above the maximum.
  p.d1().set_real(100001.0f);
  p.ds1().set_real(1.0f);
  p.d2().set_real(0.0f);
  const auto counts = areapred::normalise_distances(p);
  EXPECT_EQ(counts.distance_count, 100000);
  EXPECT_TRUE(counts.cut_short);
  // d1 is moved using the full count, 1 + 100000 * 1, and only the table is shortened, so the list
  // ends at 100000 while d1 stays at 100001.
  EXPECT_EQ(p.d1().real(), 100001.0f) << "the range end itself is kept";
  const auto distances = areapred::table_distances(p, counts);
  ASSERT_EQ(distances.size(), 100000u);
  EXPECT_EQ(distances.back(), 100000.0f);
}

TEST(LongTables, BothRangesTogetherAreCut) {
  AreaParameters p;
  p.d0().set_real(1.0f);
  p.d1().set_real(60000.0f);  // 60000 points by 1 km
  p.ds1().set_real(1.0f);
  // 90000/2 + 0.75 gives 45000 points, 105000 with the first range. The cut takes the excess from
  // the end, so 40000 points of the second range remain and first_range_count stays 60000.
  p.d2().set_real(150000.0f);  // 45000 more by 2 km
  p.ds2().set_real(2.0f);
  const auto counts = areapred::normalise_distances(p);
  EXPECT_TRUE(counts.cut_short);
  EXPECT_EQ(counts.distance_count, 100000);
  EXPECT_EQ(counts.first_range_count, 60000);
  const auto distances = areapred::table_distances(p, counts);
  // Index 59999 is the last point of the first range; the next one must already use the second
  // step.
  EXPECT_EQ(distances[59999], 60000.0f);
  EXPECT_EQ(distances[60000], 60002.0f);
}

// Converting a float to an integer type that cannot hold it, or converting infinity, is undefined
// in C++, so the count has to be bounded while it is still a floating-point number. 1e6/1e-30 is
// about 1e36, far beyond 64 bits. In the last case the first range has just 2 points and the
// second one overflows.
TEST(LongTables, CountsBeyondEveryIntegerTypeAreBounded) {
  const float huge = std::numeric_limits<float>::max();
  struct Case {
    float d1, ds1, d2, ds2;
    const char* why;
  } cases[] = {
      {1.0e6f, 1.0e-30f, 0.0f, 1.0f, "a tiny first step"},
      {huge, 1.0e-30f, 0.0f, 1.0f, "the count itself overflows to infinity"},
      {huge, 0.5f, 0.0f, 1.0f, "the rewritten range end overflows to infinity"},
      {20.0f, 10.0f, huge, 1.0e-30f, "a tiny second step"},
  };
  for (const auto& c : cases) {
    AreaParameters p;
    p.d1().set_real(c.d1);
    p.ds1().set_real(c.ds1);
    p.d2().set_real(c.d2);
    p.ds2().set_real(c.ds2);
    const auto counts = areapred::normalise_distances(p);
    EXPECT_TRUE(counts.cut_short) << c.why;
    EXPECT_EQ(counts.distance_count, 100000) << c.why;
    EXPECT_GE(counts.first_range_count, 0) << c.why;
    EXPECT_LE(counts.first_range_count, 100000) << c.why;
    // A second normalisation starts from whatever the first left, infinity included.
    const auto again = areapred::normalise_distances(p);
    // An infinite range end has to lead to the maximum again, not to an undefined count.
    EXPECT_EQ(again.distance_count, 100000) << c.why;
  }
}

// --- Code letters ------------------------------------------------------------------

struct CodeCase {
  // The letters as typed, followed by the numbers they decode to in the same order of
  // polarization, sitings, climate and statistics.
  char pol, sit1, sit2, clim, var;
  std::int32_t polarization, siting1, siting2, climate, statistics;
};

// The braces make a string of these five characters through its initializer-list constructor.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << std::string{c.pol, c.sit1, c.sit2, c.clim, c.var}; }

class CodeLetters : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeLetters, DecodeThroughTheirAlphabets) {
  const CodeCase& c = GetParam();
  AreaParameters p;
  p.pol().set_code(code(c.pol));
  p.sit1().set_code(code(c.sit1));
  p.sit2().set_code(code(c.sit2));
  p.clim().set_code(code(c.clim));
  p.var().set_code(code(c.var));
  const auto codes = areapred::decode_codes(p);
  EXPECT_EQ(codes.polarization_code, c.polarization) << c.pol;
  EXPECT_EQ(codes.siting_codes[0], c.siting1) << c.sit1;
  EXPECT_EQ(codes.siting_codes[1], c.siting2) << c.sit2;
  EXPECT_EQ(codes.climate_code, c.climate) << c.clim;
  EXPECT_EQ(codes.statistics_code, c.statistics) << c.var;
  // The letters themselves stay as typed.
  EXPECT_EQ(p.clim().code(), code(c.clim));
}

// Letter and digit are two spellings of one code: V and 1 both give polarization 1, M and 6 stand
// at the same place only for climate, where S and 7 both give 7. A character outside the alphabet
// gives 0, except for climate, where it gives 5, the code of the default C. Lower case is not
// raised here; the editor does that when it stores the field.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeLetters,
    ::testing::Values(CodeCase{'V', 'R', 'R', 'C', 'B', 1, 0, 0, 5, 3},  // defaults
                      CodeCase{'H', 'C', 'V', 'M', 'S', 0, 1, 2, 6, 0},
                      CodeCase{'0', '1', '2', 'S', 'A', 0, 1, 2, 7, 1},
                      CodeCase{'1', '0', '0', '1', 'M', 1, 0, 0, 1, 2},
                      CodeCase{'X', 'X', '3', '7', '0', 0, 0, 0, 7, 0},  // X, 3 not in alphabet
                      CodeCase{'h', 'c', 'v', '9', '3', 0, 0, 0, 5, 3},  // lower case: unknown
                      CodeCase{'V', 'R', 'R', '4', '1', 1, 0, 0, 4, 1},
                      CodeCase{'V', 'R', 'R', '8', '2', 1, 0, 0, 5, 2},
                      CodeCase{'V', 'R', 'R', '0', 'X', 1, 0, 0, 5, 0}));

// --- Title and file name -------------------------------------------------------------

TEST(Title, ReplacesCharactersFourToSeventyTwo) {
  AreaParameters p;
  areapred::set_title(p, "Broadcast coverage");
  EXPECT_EQ(p.title, "   Broadcast coverage" + std::string(51, ' '));
  areapred::set_title(p, std::string(80, 'x'));
  EXPECT_EQ(p.title, "   " + std::string(69, 'x'));
  areapred::set_title(p, "");
  EXPECT_EQ(p.title, std::string(72, ' '));
}

struct NameCase {
  const char* answer;
  const char* name;
  const char* why;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.answer << '"'; }

class OutputFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputFileName, DropsBlanksAndUpperCasesLetters) {
  const NameCase& c = GetParam();
  AreaParameters p;
  // Cleared first because the default is already 1; otherwise the last check would pass even if
  // the answer did not set it.
  p.output_pending = 0;
  areapred::apply_output_file_answer(p, c.answer);
  const std::string name = c.name;
  EXPECT_EQ(p.output_name(), name) << c.why;
  EXPECT_EQ(p.output_name_length, static_cast<std::int32_t>(name.size())) << c.why;
  EXPECT_EQ(p.output_file_name.size(), 40u) << c.why;
  // The rest of the 40 characters must be blank, so the longer part of an earlier name, such as
  // the default, cannot show through. No expected name exceeds 40, which keeps the unsigned
  // subtraction from wrapping.
  EXPECT_EQ(p.output_file_name.substr(name.size()), std::string(40 - name.size(), ' '))
      << c.why;
  EXPECT_EQ(p.output_pending, 1) << c.why;
}

// The answer is cut to 40 characters before its blanks are dropped: of the leading blanks and
// abcdef, only a and b lie within the first 40, so the name is AB and not ABCDEF.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFileName,
    ::testing::Values(
        NameCase{"my out.txt", "MYOUT.TXT", "inner blank dropped, letters upper case"},
        NameCase{"  a b  c  ", "ABC", "blanks anywhere"},
        NameCase{"sub/t-1_z.dat", "SUB/T-1_Z.DAT", "only a to z change"},
        NameCase{"\xe9t\xe9", "\xe9T\xe9", "bytes beyond ASCII stay as they are"},
        NameCase{"                                      abcdef", "AB",
                 "only the first 40 characters of the answer count"},
        NameCase{"abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "40 characters fill the name"}));

// A real name is set first and the flag cleared, so that both a change of name and a new request
// would show. Forty blanks and an empty string are treated alike.
TEST(OutputFileName, BlankAnswerChangesNothing) {
  AreaParameters p;
  areapred::apply_output_file_answer(p, "my out.txt");
  p.output_pending = 0;
  areapred::apply_output_file_answer(p, std::string(40, ' '));
  areapred::apply_output_file_answer(p, "");
  EXPECT_EQ(p.output_name(), "MYOUT.TXT");
  EXPECT_EQ(p.output_name_length, 9);
  EXPECT_EQ(p.output_pending, 0);
}

}  // namespace
