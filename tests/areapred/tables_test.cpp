#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "areapred/parameters.hpp"
#include "areapred/tables.hpp"
#include "session.hpp"
#include "textio/format.hpp"
#include "vt/model.hpp"

namespace {

using areapred::AreaParameters;
using areapred_test::lines_of;

struct Table {
  std::vector<std::string> file;     // records as written, first character included
  std::vector<std::string> console;  // the console lines as shown
  std::int32_t error_code;
};

Table tabulate(AreaParameters& p) {
  vt::Model model(vt::Variant::standard);
  areapred_test::ScriptedConsole console("");
  std::FILE* file = std::tmpfile();
  areapred::tabulate(model, p, console.console(), file);
  Table table{lines_of(areapred_test::contents(file)), lines_of(console.shown()),
              model.path.error_code};
  std::fclose(file);
  return table;
}

// Rows of the file: the lines after the second header line and its blank line, up to
// the blank line that ends them.
std::vector<std::string> rows_of(const std::vector<std::string>& file) {
  std::size_t first = 0;
  while (first < file.size() && file[first].rfind("        km     space ", 0) != 0) ++first;
  first += 2;
  std::vector<std::string> rows;
  for (std::size_t i = first; i < file.size() && file[i] != " "; ++i) rows.push_back(file[i]);
  return rows;
}

// The number in columns [begin, begin + width) of a line.
double field(const std::string& line, std::size_t begin, std::size_t width) {
  return std::strtod(line.substr(begin, width).c_str(), nullptr);
}

// Free-space basic transmission loss 20 log10(4 pi d / lambda) with the model's wave
// number f / 47.7 per metre (2 pi / lambda): 20 log10(2 k d).
double free_space_db(double f_mhz, double d_km) {
  return 20.0 * std::log10(2.0 * (f_mhz / 47.7) * d_km * 1000.0);
}

TEST(AreaTable, DefaultsEchoTheInputsAndListTwentyTwoDistances) {
  AreaParameters p;
  areapred::set_title(p, "Defaults");
  const Table t = tabulate(p);

  const std::string title = "   Defaults" + std::string(61, ' ');
  const std::vector<std::string> head = {
      title,
      " ",
      "            Frequency        100. MHz",
      "      Antenna heights     3.0     3.0 m",
      "    Effective heights     3.0     3.0 m (siting=0,0)",
      "     Terrain, Delta H         90. m",
      // K = 1 / (1 - 0.04665 exp(301 / 179.3)) = 1.3334
      "   Pol=1, eps=15., sgm= 0.005 S/m",
      "   Clim=5, Ns= 301.N-units, K= 1.333",
      " ",
      "   Broadcast service: required reliability- 50.0% time, 50.0% locations",
      " ",
      "   Estimated quantiles of basic transmission loss (dB)",
      " ",
      "       Dist    Free      with confidence",
      "        km     space     50.0    90.0    10.0",
      " ",
  };
  ASSERT_GE(t.file.size(), head.size());
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(t.file[i], head[i]) << "line " << i;

  const auto rows = rows_of(t.file);
  ASSERT_EQ(rows.size(), 22u);
  const double distances[] = {10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110,
                              120, 130, 140, 150, 200, 250, 300, 350, 400, 450, 500};
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const std::string& row = rows[j];
    ASSERT_EQ(row.size(), 2u + 9 + 9 + 9 + 8 + 8) << row;
    EXPECT_EQ(row.substr(0, 2), "  ");
    EXPECT_EQ(field(row, 2, 9), distances[j]) << row;
    EXPECT_NEAR(field(row, 11, 9), free_space_db(100.0, distances[j]), 0.051) << row;
    const double median = field(row, 20, 9);
    const double at90 = field(row, 29, 8);
    const double at10 = field(row, 37, 8);
    // A higher confidence asks for a loss that fewer situations exceed: a larger loss.
    EXPECT_GE(at90, median) << row;
    EXPECT_LE(at10, median) << row;
    EXPECT_GE(median, field(row, 11, 9) - 0.05) << "the reference attenuation is at least 0";
  }

  // No warning: just the two blank lines after the rows.
  EXPECT_EQ(t.error_code, 0);
  ASSERT_EQ(t.file.size(), head.size() + 22 + 2);
  EXPECT_EQ(t.file[t.file.size() - 2], " ");
  EXPECT_EQ(t.file.back(), " ");
}

TEST(AreaTable, ConsoleShowsTheSameTextButOnlyTheFirstRow) {
  AreaParameters p;
  areapred::set_title(p, "Console");
  const Table t = tabulate(p);
  std::vector<std::string> expected = {"", "", "", "", "*******************************", "",
                                       "  Console" + std::string(62, ' '), ""};
  // The echo, service line and headers as in the file, without the control character.
  for (std::size_t i = 2; i < 16; ++i) expected.push_back(t.file[i].substr(1));
  expected.push_back(rows_of(t.file).front().substr(1));
  expected.push_back("");
  expected.push_back("");
  EXPECT_EQ(t.console, expected);
}

struct ConfidenceCase {
  float qc[4];
  const char* header;
  std::size_t row_width;
};

void PrintTo(const ConfidenceCase& c, std::ostream* os) { *os << c.header; }

class ConfidenceColumns : public ::testing::TestWithParam<ConfidenceCase> {};

TEST_P(ConfidenceColumns, OneLossColumnPerConfidence) {
  const ConfidenceCase& c = GetParam();
  AreaParameters p;
  for (std::size_t i = 0; i < 4; ++i) p.qc(i).set_real(c.qc[i]);
  const Table t = tabulate(p);
  EXPECT_EQ(t.file[14], c.header);
  for (const auto& row : rows_of(t.file)) EXPECT_EQ(row.size(), c.row_width) << row;
  // The confidence columns stand under their percentages.
  EXPECT_EQ(t.file[14].size(), c.row_width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfidenceColumns,
    ::testing::Values(ConfidenceCase{{50, 0, 0, 0}, "        km     space     50.0", 29},
                      ConfidenceCase{{0, 90, 0, 0}, "        km     space     50.0", 29},
                      ConfidenceCase{{50, 90, 10, 5}, "        km     space     50.0    90.0    10.0     5.0",
                                     53}));

TEST(AreaTable, EchoOfSitingFrequencyAndGround) {
  AreaParameters p;
  p.h1().set_real(10.0f);
  p.h2().set_real(10.0f);
  p.f().set_real(1000.0f);
  p.pol().set_code('H');
  p.sit1().set_code('C');
  p.sit2().set_code('2');
  p.clim().set_code('4');
  p.eps().set_real(4.0f);
  p.sgm().set_real(0.0015f);
  const Table t = tabulate(p);
  EXPECT_EQ(t.file[2], "            Frequency       1000. MHz");
  EXPECT_EQ(t.file[3], "      Antenna heights    10.0    10.0 m");
  // 10 + (1 + 4) exp(-20/90) = 14.0 and 10 + (1 + 9) exp(-20/90) = 18.0
  EXPECT_EQ(t.file[4], "    Effective heights    14.0    18.0 m (siting=1,2)");
  EXPECT_EQ(t.file[6], "   Pol=0, eps= 4., sgm= 0.002 S/m");
  EXPECT_EQ(t.file[7].substr(0, 11), "   Clim=4, ");
}

struct ServiceCase {
  char var;
  const char* line;
};

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.var; }

class ServiceLine : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceLine, NamesTheStatisticsMode) {
  const ServiceCase& c = GetParam();
  AreaParameters p;
  p.var().set_code(c.var);
  p.qt().set_real(90.0f);
  p.ql().set_real(60.0f);
  EXPECT_EQ(tabulate(p).file[9], c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceLine,
    ::testing::Values(
        ServiceCase{'S', "   Single-message service"},
        ServiceCase{'A', "   Accidental service:   90.0% time availability"},
        ServiceCase{'2', "   Mobile service: required reliability- 90.0%"},
        ServiceCase{'B', "   Broadcast service: required reliability- 90.0% time, 60.0% locations"},
        ServiceCase{'Q', "   Single-message service"}));

TEST(AreaTable, NormalisedPercentagesAreEchoed) {
  AreaParameters p;
  p.qt().set_real(-5.0f);
  p.qc(0).set_real(0.0f);
  const Table t = tabulate(p);
  EXPECT_EQ(t.file[9], "   Broadcast service: required reliability- 50.0% time, 50.0% locations");
  EXPECT_EQ(t.file[14], "        km     space     50.0");
  EXPECT_EQ(p.qt().real(), 50.0f);
}

// Rows against the model driven directly: the free-space loss from the wave number, and
// each loss column the quantile for its own confidence at the same time and location.
TEST(AreaTable, LossIsTheModelQuantilePlusFreeSpaceLoss) {
  AreaParameters p;
  p.h1().set_real(10.0f);
  p.h2().set_real(20.0f);
  p.f().set_real(300.0f);
  p.pol().set_code('H');
  p.sit1().set_code('C');
  p.sit2().set_code('V');
  p.dh().set_real(50.0f);
  p.ns().set_real(320.0f);
  p.clim().set_code('M');
  p.eps().set_real(10.0f);
  p.sgm().set_real(0.01f);
  p.var().set_code('A');
  p.qt().set_real(90.0f);
  p.ql().set_real(60.0f);
  p.qc(0).set_real(70.0f);
  p.qc(1).set_real(20.0f);
  p.qc(2).set_real(0.0f);
  p.d0().set_real(5.0f);
  p.d1().set_real(25.0f);
  p.ds1().set_real(10.0f);
  p.d2().set_real(300.0f);
  p.ds2().set_real(100.0f);
  const Table t = tabulate(p);
  const auto rows = rows_of(t.file);
  ASSERT_EQ(rows.size(), 6u);  // 5, 15, 25, then 125, 225, 325

  vt::Model m(vt::Variant::standard);
  m.path.antenna_height[0] = 10.0f;
  m.path.antenna_height[1] = 20.0f;
  m.path.terrain_irregularity = 50.0f;
  vt::QVTPS(m, 300.0f, 0.0f, 320.0f, 0, 10.0f, 0.01f);
  const std::int32_t siting[2] = {1, 2};
  vt::QVTA(m, siting, 6, 1);
  const float distances[] = {5, 15, 25, 125, 225, 325};
  for (std::size_t j = 0; j < 6; ++j) {
    m.control.change_level = std::max(m.control.change_level, 1);
    vt::VTPROP(m, distances[j] * 1000.0f);
    const float free_space =
        8.685890f * std::log(2.0f * m.path.wave_number * m.path.distance);
    std::string expected = "  " + textio::fixed(distances[j], 9, 1) +
                           textio::fixed(free_space, 9, 1);
    expected += textio::fixed(vt::AVAR(m, vt::QERFI(0.9f), vt::QERFI(0.6f), vt::QERFI(0.7f)) +
                                  free_space, 9, 1);
    expected += textio::fixed(vt::AVAR(m, vt::QERFI(0.9f), vt::QERFI(0.6f), vt::QERFI(0.2f)) +
                                  free_space, 8, 1);
    EXPECT_EQ(rows[j], expected);
    EXPECT_NEAR(field(rows[j], 11, 9), free_space_db(300.0, distances[j]), 0.051);
  }
  EXPECT_EQ(t.error_code, m.path.error_code);
}

struct WarningCase {
  float f, h1, h2, d0;
  std::int32_t level;
  const char* first;
  const char* second;
  const char* why;
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.why; }

class Warnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, EndTheTableWithTheHighestLevel) {
  const WarningCase& c = GetParam();
  AreaParameters p;
  p.f().set_real(c.f);
  p.h1().set_real(c.h1);
  p.h2().set_real(c.h2);
  p.d0().set_real(c.d0);
  p.ds1().set_real(c.d0);
  p.d1().set_real(100.0f);
  p.d2().set_real(0.0f);
  const Table t = tabulate(p);
  EXPECT_EQ(t.error_code, c.level) << c.why;
  const auto n = t.file.size();
  ASSERT_GE(n, 4u);
  EXPECT_EQ(t.file[n - 4], " ");
  EXPECT_EQ(t.file[n - 3], c.first) << c.why;
  EXPECT_EQ(t.file[n - 2], c.second) << c.why;
  EXPECT_EQ(t.file[n - 1], " ");
  const auto m = t.console.size();
  ASSERT_GE(m, 4u);
  EXPECT_EQ(t.console[m - 3], std::string(c.first).substr(1));
  EXPECT_EQ(t.console[m - 2], std::string(c.second).substr(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Warnings,
    ::testing::Values(
        WarningCase{30.0f, 3.0f, 3.0f, 10.0f, 1,
                    "   !Warning! Some parameters are nearly out of range...",
                    "      Results should be used with caution", "30 MHz is nearly out of range"},
        // The heights differ by 297 m: distances below 297 / 0.2 = 1485 m are too short.
        WarningCase{100.0f, 3.0f, 300.0f, 1.0f, 3,
                    "   !Warning! A combination of parameters is out of range.",
                    "      Results are probably invalid.", "1 km is too short for the heights"},
        WarningCase{15.0f, 3.0f, 3.0f, 10.0f, 4, "   !Warning! Some parameters are out of range...",
                    "      Results are probably invalid.", "15 MHz is out of range"},
        WarningCase{100.0f, 3.0f, 3.0f, 0.5f, 4, "   !Warning! Some parameters are out of range...",
                    "      Results are probably invalid.", "0.5 km is out of range"}));

// A terminal with no height at all and random siting has no horizon: the model divides
// by zero. The table is still written in full, with whatever the model gives printed as
// the text layer prints it, and ends with the warning the model raised.
TEST(AreaTable, TerminalOfZeroHeightStillGivesAWholeTable) {
  AreaParameters p;
  p.h1().set_real(0.0f);
  const Table t = tabulate(p);
  EXPECT_EQ(t.file[4].substr(0, 29), "    Effective heights     0.0");
  const auto rows = rows_of(t.file);
  ASSERT_EQ(rows.size(), 22u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 45u) << row;
    // The free-space loss does not depend on the heights; the quantiles are undefined.
    EXPECT_TRUE(std::isfinite(field(row, 11, 9))) << row;
    EXPECT_EQ(row.substr(20), "      NaN     NaN     NaN") << row;
  }
  EXPECT_EQ(t.error_code, 4) << "a height below 0.5 m is out of range";
  EXPECT_EQ(t.file[t.file.size() - 3], "   !Warning! Some parameters are out of range...");
}

// A negative terrain irregularity is not among the values the model's range checks
// test, but it makes every loss NaN: the table carries the out-of-range warning all the
// same.
TEST(AreaTable, LossesThatAreNotFiniteGiveTheOutOfRangeWarning) {
  AreaParameters p;
  p.dh().set_real(-90.0f);
  const Table t = tabulate(p);
  const auto rows = rows_of(t.file);
  ASSERT_EQ(rows.size(), 22u);
  for (const auto& row : rows) EXPECT_EQ(row.substr(20), "      NaN     NaN     NaN") << row;
  EXPECT_EQ(t.error_code, 4);
  const std::vector<std::string> end = {" ", "   !Warning! Some parameters are out of range...",
                                        "      Results are probably invalid.", " "};
  ASSERT_GE(t.file.size(), end.size());
  EXPECT_EQ(std::vector<std::string>(t.file.end() - 4, t.file.end()), end);
  ASSERT_GE(t.console.size(), end.size());
  std::vector<std::string> console_end;
  for (const auto& line : end) console_end.push_back(line.substr(1));
  EXPECT_EQ(std::vector<std::string>(t.console.end() - 4, t.console.end()), console_end);
}

TEST(AreaTable, TableOfMoreThanTheMaximumStopsThereWithANote) {
  AreaParameters p;
  p.d0().set_real(1.0f);
  p.ds1().set_real(1.0f);
  p.d1().set_real(250000.0f);
  p.d2().set_real(0.0f);
  p.qc(1).set_real(0.0f);
  const Table t = tabulate(p);
  auto rows = rows_of(t.file);
  // The file says it was cut, right after the last row.
  ASSERT_EQ(rows.size(), 100001u);
  EXPECT_EQ(rows.back(), "   Table stopped after 100000 distances.");
  rows.pop_back();
  EXPECT_EQ(field(rows.back(), 2, 9), 100000.0);
  // Console: the first row, then the note, then the closing lines.
  std::size_t first_row = 0;
  while (first_row < t.console.size() && t.console[first_row] != rows.front().substr(1)) ++first_row;
  ASSERT_LT(first_row + 2, t.console.size());
  EXPECT_EQ(t.console[first_row + 1], "  Table stopped after 100000 distances.");
  EXPECT_EQ(t.console[first_row + 2], "");
}

}  // namespace
