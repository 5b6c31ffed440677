// The point-to-point programs, as built, on hostile decks: garbage, NUL bytes, huge
// lines, a million elevation records, decks that stop inside a group, and parameters
// that drive the model out of its range or to non-finite values. Each deck must end in
// complete reports and either the normal end or one diagnostic line, in bounded time
// and memory.
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "spawn.hpp"

namespace robustness {
namespace {

struct Program {
  const char* name;
  const char* path;
  bool closing;  // writes the closing line after an END record
};

constexpr std::string_view kClosing = "Stop - Program terminated.\n";

// A control record: the digits of columns 1 to 6, then values right-justified in the
// 10-column fields from column 11 on.
std::string control(std::string_view digits, std::initializer_list<std::string_view> values) {
  std::string record(digits);
  record.resize(10, ' ');
  for (const std::string_view value : values) {
    record.append(10 - value.size(), ' ');
    record += value;
  }
  return record;
}

// A 20 km path over a hill at 100 MHz between 10 m masts, then a run: one complete
// report with three reliabilities and three confidences.
const std::vector<std::string> kHillRun = {
    " 715             100        10        10       301                  15     0.005",
    " 2                20         1",
    "015    152  160  171  190  214  241  268  291  305  298  276  250  231  220  214",
    "1 6    209  200  193  188  184  181",
    " 8",
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

class PointToPoint : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override { dir_ = scratch_directory(); }
  // The generated inputs are large; they are kept only to reproduce a failure.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  InputFile input(const std::string& name) { return InputFile(dir_ / name); }

  Outcome run_text(const std::string& name, std::string_view deck) {
    InputFile file = input(name);
    file.text(deck);
    return run(GetParam().path, file.path(), dir_);
  }

  Outcome run_file(InputFile& file) { return run(GetParam().path, file.path(), dir_); }

  // What a normal end adds after the last report.
  std::string closing() const { return GetParam().closing ? std::string(kClosing) : ""; }

  // The reports of a deck that ends normally, without the closing line.
  std::string reports_of(std::string_view deck) {
    std::string whole(deck);
    if (!ends_with(whole, "\n")) whole += "\n";
    const Outcome o = run_text("reference", whole + "\n");
    EXPECT_TRUE(o.exited && o.status == 0) << deck;
    std::string reports = o.out;
    if (GetParam().closing && ends_with(reports, kClosing)) {
      reports.resize(reports.size() - kClosing.size());
    }
    return reports;
  }

  std::string diagnostic(std::string_view rest) const {
    return std::string(GetParam().name) + ": " + std::string(rest) + "\n";
  }

  fs::path dir_;
};

// A deck that stops with a diagnostic: status 1, nothing more than the reports before it
// on standard output, and the one diagnostic line.
void expect_stopped(const Outcome& o, const std::string& reports, const std::string& diagnostic) {
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, reports);
  EXPECT_EQ(o.err, diagnostic);
}

// The report of a run with a valid profile is complete when its loss table holds one row
// per reliability (three by default) after the confidence header.
void expect_complete_table(std::string_view out, std::size_t rows = 3) {
  const auto lines = lines_of(out);
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("        BILITY ")) header = i;
  }
  ASSERT_LT(header + 1 + rows, lines.size() + 1) << out;
  EXPECT_EQ(lines[header + 1], "");
  for (std::size_t r = 0; r < rows; ++r) {
    EXPECT_EQ(lines[header + 2 + r].size(), 39u) << lines[header + 2 + r];
  }
}

constexpr std::string_view kOutOfRange = "  **WARNING- SOME PARAMETERS ARE OUT OF RANGE.";
// The last two lines of a report with the out-of-range warning, each 64 columns wide.
const std::string kOutOfRangeEnd = std::string(kOutOfRange) + std::string(18, ' ') +
                                   "\n    RESULTS ARE PROBABLY INVALID." + std::string(31, ' ') +
                                   "\n";

TEST_P(PointToPoint, GarbageAfterAReportLeavesTheReportWhole) {
  // The garbage starts with a letter in column 1, so its first line is the one named.
  InputFile file = input("deck");
  file.text(joined(kHillRun)).text("Z").random(256 * 1024, 7);
  const Outcome o = run_file(file);
  expect_stopped(o, reports_of(joined(kHillRun)), diagnostic("line 6, column 1: not a number"));
}

// Reads a decimal number of one or more digits without a leading zero off the front of
// `text`; 0 when there is none.
long take_number(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || text[0] == '0' || n > 9) return 0;
  const long value = std::stol(std::string(text.substr(0, n)));
  text.remove_prefix(n);
  return value;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// One diagnostic line of the deck reader: "<program>: line N" and either the end of the
// input, or the column or columns (within 1 to 80) of a field that is not a number.
bool is_diagnostic(std::string_view err, std::string_view program) {
  if (!take(err, program) || !take(err, ": line ") || take_number(err) == 0) return false;
  if (take(err, ": input ended before an END record\n")) return err.empty();
  long first = 0;
  long last = 0;
  if (take(err, ", column ")) {
    first = last = take_number(err);
  } else if (take(err, ", columns ")) {
    first = take_number(err);
    if (!take(err, "-")) return false;
    last = take_number(err);
  } else {
    return false;
  }
  return first >= 1 && first <= last && last <= 80 && err == ": not a number\n";
}

struct Garbage {
  const char* name;
  std::uint32_t seed;
  const char* alphabet;  // empty: any byte
};

// Random bytes, and random text made of what decks are made of so that it reaches the
// runs. Nothing is known of the outcome beyond the rules: the normal end, or one
// diagnostic line that names an input line.
TEST_P(PointToPoint, RandomDecksEndNormallyOrWithOneDiagnostic) {
  const Garbage cases[] = {
      {"bytes", 1, ""},
      {"bytes", 2, ""},
      {"deck text", 3, "0123456789 0123456789        .+-E\n"},
      {"deck text", 4, "1287        0123456789 .-\n\n\r"},
      {"deck records", 5, "2222222200000001111111           5555559999.\n"},
  };
  for (const Garbage& g : cases) {
    SCOPED_TRACE(std::string(g.name) + ", seed " + std::to_string(g.seed));
    InputFile file = input("garbage" + std::to_string(g.seed));
    file.random(1024 * 1024, g.seed, g.alphabet);
    const Outcome o = run_file(file);
    ASSERT_TRUE(ended_in_bounds(o));
    if (o.status == 0) {
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(ends_with(o.out, closing()));
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(is_diagnostic(o.err, GetParam().name)) << o.err;
      EXPECT_FALSE(GetParam().closing && ends_with(o.out, kClosing));
    }
  }
}

// Random decks of well-formed groups: control records of every code but END, with
// values from zero, negative, tiny and huge to ordinary; titles where a code asks for
// one; profiles of elevation records with any count, ended by a last digit or a count
// of 0 or less. Every field is a number, so the deck must end normally, and every
// report written must be whole: the input echo, then the error form or a loss table.
TEST_P(PointToPoint, RandomWellFormedDecksEndNormally) {
  const std::vector<std::string> values = {"",     "0",    "-5",    "1",     "10",   "20",
                                           "100",  "301",  "1E30",  "-1E30", "3E38", "1E-30",
                                           "0.005", "15",  "50",    "90",    "99.9", "1E-45",
                                           "600",  "0.1",  "2E4"};
  const std::vector<std::string> elevations = {"", "0", "100", "-50", "1E4", "3E38", "99999", "7"};
  const std::vector<std::string> counts = {"15", " 5", "99", " 1", " 2", "15", " 0", "-1"};
  for (const std::uint32_t seed : {41u, 42u, 43u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 pick(seed);
    auto one_of = [&pick](const auto& list) -> const auto& { return list[pick() % list.size()]; };
    InputFile file = input("records" + std::to_string(seed));
    for (int group = 0; group < 1500; ++group) {
      std::string line;
      line += one_of(std::string_view(" 01"));
      const char code = one_of(std::string_view("123456789"));  // every code but END
      line += code;
      for (int d = 0; d < 4; ++d) line += one_of(std::string_view(" 0123456789"));
      line.resize(10, ' ');
      for (int v = 0; v < 7; ++v) {
        const std::string& value = one_of(values);
        line += std::string(10 - value.size(), ' ') + value;
      }
      file.line(line);
      if (code == '1' || (code == '2' && line[2] != ' ' && line[2] != '0')) {
        file.line("A TITLE OF GROUP " + std::to_string(group));
      }
      if (code != '2') continue;
      for (bool more = true; more;) {
        std::string record(1, one_of(std::string_view("0001")));
        const std::string& count = one_of(counts);
        record += count + "  ";
        for (int e = 0; e < 15; ++e) {
          const std::string& value = one_of(elevations);
          record += std::string(5 - value.size(), ' ') + value;
        }
        file.line(record);
        more = record[0] == '0' && std::stoi(count) > 0;
      }
    }
    file.line("");
    const Outcome o = run_file(file);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(ends_with(o.out, closing()));
    // Each report begins on a new page; its echo ends at the antenna heights and it ends
    // with the error form or a loss table.
    const std::string body = o.out.substr(0, o.out.size() - closing().size());
    std::size_t reports = 0;
    for (std::size_t at = body.find('\f'); at != std::string::npos; ++reports) {
      const std::size_t next = body.find('\f', at + 1);
      const std::string report = body.substr(at, next == std::string::npos ? next : next - at);
      EXPECT_NE(report.find("\n     ANTENNA HEIGHTS"), std::string::npos) << report;
      const bool error_form = ends_with(report, "\n     ERRORS--ANALYSIS CANNOT CONTINUE\n");
      EXPECT_TRUE(error_form || report.find("\n        BILITY ") != std::string::npos) << report;
      at = next;
    }
    EXPECT_GT(reports, 100u);
  }
}

TEST_P(PointToPoint, NulBytes) {
  using namespace std::string_literals;
  // A NUL in a numeric field is not a blank.
  expect_stopped(run_text("in_value", " 71" + std::string(11, ' ') + "\0"s + "100\n\n"), "",
                 diagnostic("line 1, columns 11-20: not a number"));
  // Columns 7 to 10 of a control record are not read, NUL bytes or not.
  {
    const Outcome o = run_text("unread", " 8    \0\0\0\0\n\n"s);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, reports_of(" 8") + closing());
  }
  // Nothing but NUL bytes: one line of them.
  {
    InputFile file = input("only_nul");
    file.repeat('\0', 1024 * 1024);
    expect_stopped(run_file(file), "", diagnostic("line 1, column 1: not a number"));
  }
  // Past column 80 nothing is read, NUL bytes included.
  {
    const Outcome o = run_text("past_80", " 8" + std::string(78, ' ') + "\0\0\0\n\n"s);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, reports_of(" 8") + closing());
  }
  // A title is text: its NUL bytes are printed as they stand.
  {
    const std::string title = "TITLE\0WITH\0NULS"s;
    const Outcome o = run_text("in_title", " 1\n" + title + "\n 8\n\n");
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("\n  " + title + std::string(60 - title.size(), ' ') + "\n"),
              std::string::npos);
  }
}

constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;

TEST_P(PointToPoint, TenMegabyteLines) {
  // The peak memory of the smallest run is the yardstick: a huge line must not add to it
  // more than a few pages, so no line is ever held whole.
  const long small_peak = run_text("small", " 8\n\n").peak_kb;
  constexpr long kSlackKb = 4 * 1024;

  // A run record with 10 MB past column 80: the rest of the line is ignored.
  {
    InputFile file = input("long_run");
    file.text(" 8").repeat(' ', 78).repeat('x', kTenMegabytes).text("\n\n");
    const Outcome o = run_file(file);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, reports_of(" 8") + closing());
    EXPECT_TRUE(peak_below(o, small_peak + kSlackKb));
  }
  // A title of 10 MB keeps its first 60 characters.
  {
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    InputFile file = input("long_title");
    file.text(" 1\n").random(kTenMegabytes, 11, letters).text("\n 8\n\n");
    const Outcome o = run_file(file);
    ASSERT_TRUE(ended_in_bounds(o));
    const std::string head = random_text(60, 11, letters);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, reports_of(" 1\n" + head + "\n 8") + closing());
    EXPECT_TRUE(peak_below(o, small_peak + kSlackKb));
  }
  // 10 MB of blanks without a line end: a last line is still a line, and a blank
  // control record ends the program normally.
  {
    InputFile file = input("long_blank");
    file.repeat(' ', kTenMegabytes);
    const Outcome o = run_file(file);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, closing());
    EXPECT_EQ(o.err, "");
  }
  // 10 MB of letters: the first field is not a number.
  {
    InputFile file = input("long_letters");
    file.repeat('x', kTenMegabytes).text("\n");
    expect_stopped(run_file(file), "", diagnostic("line 1, column 1: not a number"));
  }
}

TEST_P(PointToPoint, AMillionElevationRecords) {
  const long small_peak = run_text("small", " 8\n\n").peak_kb;
  // A profile of 10 km whose records never stop: 999 999 records of one elevation that
  // continue, then a last one. All million are counted, none past 601 stored.
  InputFile file = input("million");
  file.line(control("12", {"10"}));
  for (int i = 0; i < 999'999; ++i) file.text("0 1    100\n");
  file.line("1 1    100").line("");
  const Outcome o = run_file(file);
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // The error form. 999 999 intervals do not fit the four digits of the count; the
  // interval derived from 10 km is 1e-5 km.
  const std::string tail = "            DISTANCE        10.0 KM\n"
                           "           FREQUENCY       100.0 MHZ\n"
                           "     ANTENNA HEIGHTS     3.0     3.0 M\n"
                           "\n"
                           "  PROFILE- NP=****, XI= 0.000 KM\n"
                           "     ERRORS--ANALYSIS CANNOT CONTINUE\n" +
                           closing();
  EXPECT_TRUE(ends_with(o.out, tail)) << o.out;
  EXPECT_TRUE(peak_below(o, small_peak + 4 * 1024));
}

struct EndCase {
  const char* name;
  std::vector<std::string> lines;  // after the hill run
  const char* last_line;           // text of the last line, written without a line end
  long missing_line;               // the line the diagnostic names
};

// Input that ends where a group needs another record: the diagnostic names the line
// that is missing; the report before it stays complete and no report follows.
TEST_P(PointToPoint, InputEndsInsideAGroup) {
  const std::string first = joined(kHillRun);
  const long n = static_cast<long>(kHillRun.size());
  const EndCase cases[] = {
      {"after a profile record", {control(" 2", {"20", "1"})}, "", n + 2},
      {"before the second title", {control(" 21", {"20", "1"})}, "", n + 2},
      {"after the second title", {control(" 21", {"20", "1"}), "SECOND TITLE"}, "", n + 3},
      {"after continuing elevations",
       {control(" 2", {"20", "1"}), "0 3    100  110  120", "0 2    130  140"}, "", n + 4},
      {"a continuing elevation record without its line end",
       {control("12", {"20", "1"})}, "0 3    100  110  120", n + 3},
      {"after a title record", {" 1"}, "", n + 2},
      {"a run request without its line end", {}, "18", n + 2},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_text("ends", first + joined(c.lines) + c.last_line);
    // A control record that asks for a run gets its report before the input ends.
    const bool runs_again = std::string_view(c.last_line) == "18";
    expect_stopped(o, reports_of(first + (runs_again ? "18" : "")),
                   diagnostic("line " + std::to_string(c.missing_line) +
                              ": input ended before an END record"));
  }
}

struct ParameterCase {
  const char* name;
  std::string record;
};

// A frequency or height of 0 or less is not taken, whether written plainly, with an
// exponent, or too small for single precision: the report is the one without it.
TEST_P(PointToPoint, ParametersNotAboveZeroAreIgnored) {
  const ParameterCase cases[] = {
      {"negative frequency", control(" 71", {"-100"})},
      {"zero frequency", control(" 71", {"0"})},
      {"negative zero frequency", control(" 71", {"-0.0"})},
      {"frequency too small for single precision", control(" 71", {"1E-50"})},
      {"negative heights", control(" 71", {"", "-5", "-1E30"})},
      {"zero heights", control(" 71", {"", "0.", "0E5"})},
  };
  const std::string hill_run = joined(kHillRun);
  const std::string run_line = kHillRun.back();
  const std::string setup = hill_run.substr(0, hill_run.size() - run_line.size() - 1);
  const std::string expected = reports_of(hill_run);
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_text("ignored", setup + c.record + "\n" + run_line + "\n\n");
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expected + closing());
  }
}

// A value beyond the single-precision range is not a number, wherever it stands.
TEST_P(PointToPoint, ValuesBeyondSinglePrecisionAreNotNumbers) {
  const ParameterCase cases[] = {
      {"frequency", control(" 71", {"1E39"})},
      {"height of terminal 2", control(" 71", {"", "", "-3.5E38"})},
      {"profile distance", control(" 2", {"4E38"})},
  };
  const char* columns[] = {"columns 11-20", "columns 31-40", "columns 11-20"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Outcome o = run_text("beyond", joined(kHillRun) + cases[i].record + "\n 8\n\n");
    expect_stopped(o, reports_of(joined(kHillRun)),
                   diagnostic("line 6, " + std::string(columns[i]) + ": not a number"));
  }
}

// The report line that starts with `label`, or an empty string.
std::string line_starting(std::string_view out, std::string_view label) {
  for (const auto& line : lines_of(out)) {
    if (line.starts_with(label)) return line;
  }
  return {};
}

// Free-space loss in dB of a path of `metres` at `megahertz`: 20 log10(2 k d) with the
// wave number k = f / 47.7 per metre, in double precision.
double free_space_db(double megahertz, double metres) {
  return 20.0 * std::log10(2.0 * megahertz / 47.7 * metres);
}

// Out of the model's range (frequency, heights, distance) the report is still complete,
// shows what does not fit as asterisks and what is not finite as such, and ends with the
// out-of-range warning.
TEST_P(PointToPoint, ExtremeParametersGiveACompleteReportWithTheWarning) {
  const std::string hill_run = joined(kHillRun);
  const std::string setup = hill_run.substr(0, hill_run.size() - kHillRun.back().size() - 1);

  struct Extreme {
    const char* name;
    std::string records;
    std::vector<std::string> lines;  // lines of the report, whole
  };
  const Extreme cases[] = {
      // 2 k d overflows single precision: an infinite free-space loss, no finite loss.
      {"frequency near the largest float",
       control(" 71", {"3E38"}),
       {"           FREQUENCY************ MHZ", "     FREE SPACE VALUE-    Inf DB",
        "         50.0       NaN     NaN     NaN"}},
      {"antenna heights of 1e30 m",
       control(" 71", {"", "1E30", "1E30"}),
       {"     ANTENNA HEIGHTS**************** M"}},
      {"a path of 1e30 km",
       control(" 2", {"1E30"}) + "\n" + kHillRun[2] + "\n" + kHillRun[3],
       {"            DISTANCE************ KM", "  PROFILE- NP=  20, XI=****** KM"}},
      {"a path of 1e-30 km",
       control(" 2", {"1E-30"}) + "\n" + kHillRun[2] + "\n" + kHillRun[3],
       {"            DISTANCE         0.0 KM"}},
  };
  for (const Extreme& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_text("extreme", setup + c.records + "\n 8\n\n");
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    expect_complete_table(o.out);
    for (const auto& line : c.lines) {
      EXPECT_EQ(line_starting(o.out, line.substr(0, 20)), line);
    }
    EXPECT_TRUE(ends_with(o.out, kOutOfRangeEnd + closing())) << o.out;
  }

  // A frequency of 1e-30 MHz is finite throughout: the free-space value follows from
  // the wave number alone.
  const Outcome o = run_text("tiny", setup + control(" 71", {"1E-30"}) + "\n 8\n\n");
  ASSERT_TRUE(ended_in_bounds(o));
  expect_complete_table(o.out);
  const std::string free_space = line_starting(o.out, "     FREE SPACE VALUE-");
  ASSERT_FALSE(free_space.empty());
  EXPECT_NEAR(std::strtod(free_space.c_str() + 22, nullptr), free_space_db(1e-30, 20000.0),
              0.06);
  EXPECT_NE(o.out.find(kOutOfRange), std::string::npos);
}

// Parameters that make the model's arithmetic meet a zero or an overflow: the report is
// complete, the non-finite results print as NaN, and the run ends with a warning.
TEST_P(PointToPoint, NonFiniteModelValuesPrintAsNaN) {
  const std::string hill_run = joined(kHillRun);
  const std::string setup = hill_run.substr(0, hill_run.size() - kHillRun.back().size() - 1);
  struct NonFinite {
    const char* name;
    std::string records;
    std::string line;  // a line of the report, whole
  };
  const NonFinite cases[] = {
      // Permittivity 1 and conductivity 0: a ground impedance of exactly 0.
      {"ground indistinguishable from air", control(" 71", {"", "", "", "", "", "1", "0"}),
       "  POL=1, EPS= 1., SGM= 0.000 S/M"},
      // Elevations of 152 m to 305 m scaled by 1e37 overflow to infinity.
      {"elevations beyond the largest float",
       control(" 2", {"20", "1", "1E37"}) + "\n" + kHillRun[2] + "\n" + kHillRun[3],
       "   EFFECTIVE HEIGHTS     NaN     NaN M"},
  };
  for (const NonFinite& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = run_text("non_finite", setup + c.records + "\n 8\n\n");
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    expect_complete_table(o.out);
    EXPECT_EQ(line_starting(o.out, c.line.substr(0, 20)), c.line);
    EXPECT_EQ(line_starting(o.out, "         50.0"), "         50.0       NaN     NaN     NaN");
    EXPECT_NE(o.out.find("\n  **WARNING- "), std::string::npos);
    EXPECT_TRUE(ends_with(o.out, closing()));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, PointToPoint,
                         ::testing::Values(Program{"linkpred", LINKPRED_PROGRAM, true},
                                           Program{"linkpred32", LINKPRED32_PROGRAM, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace robustness
