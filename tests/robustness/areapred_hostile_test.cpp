// The area program, as built, on hostile answers: garbage, NUL bytes, huge lines, input
// that ends at every question, tiny table steps, and parameters that drive the model out
// of its range or to non-finite values. Each session must end normally (or with the one
// diagnostic of an output file that cannot be opened), keep every table it wrote, and
// stay within bounded time and memory.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "spawn.hpp"

namespace robustness {
namespace {

// A table-editor row: each value right-justified in its 10-column field.
std::string row(std::initializer_list<std::string_view> values) {
  std::string text;
  for (const std::string_view value : values) {
    text.append(10 - value.size(), ' ');
    text += value;
  }
  return text + "\n";
}

// Answers that take every default: four unchanged groups, no more editing, a blank
// title, the default file.
const std::string kDefaults = "\n\n\n\n\n\n\n";
constexpr std::string_view kExit = "y\n";

// The console's prompts as they show: the control character is not shown.
constexpr std::string_view kExitPrompt = " exit (N)? ";

class AreaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_directory();
    const fs::path& dir = dir_;
    inputs_ = dir / "inputs";
    work_ = dir / "work";
    fs::create_directories(inputs_);
    fs::create_directories(work_);
  }

  // The generated inputs are large; they are kept only to reproduce a failure.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  InputFile input(const std::string& name) { return InputFile(inputs_ / name); }

  Outcome run_file(InputFile& file) { return run(AREAPRED_PROGRAM, file.path(), work_); }

  Outcome run_text(const std::string& name, std::string_view answers) {
    InputFile file = input(name);
    file.text(answers);
    return run_file(file);
  }

  // Empties the working directory between sessions of one test.
  void clear_work() {
    fs::remove_all(work_);
    fs::create_directories(work_);
  }

  std::string output_file(const std::string& name = "VOS.DAT") const {
    return read_file(work_ / name);
  }
  bool has_file(const std::string& name) const { return fs::exists(work_ / name); }

  fs::path dir_;
  fs::path inputs_;
  fs::path work_;
};

// A session that ends normally: status 0 and nothing on standard error.
void expect_normal_end(const Outcome& o) {
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

// The rows of the one table in an output file: the lines between the blank line after
// the second header line and the blank line after the last row.
std::vector<std::string> table_rows(std::string_view file) {
  const auto lines = lines_of(file);
  std::vector<std::string> rows;
  std::size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("       Dist")) ++i;
  for (i += 3; i < lines.size() && lines[i] != " "; ++i) rows.push_back(lines[i]);
  return rows;
}

constexpr std::string_view kOutOfRange =
    " \n   !Warning! Some parameters are out of range...\n      Results are probably invalid.\n \n";

struct Garbage {
  const char* name;
  std::uint32_t seed;
  std::size_t size;
  const char* alphabet;  // empty: any byte
};

// Random bytes, and random text made of what answers are made of so that it reaches the
// tables. The outcome is only known by the rules: the normal end, or the one line of an
// output file that cannot be opened; every file created stays in the working directory.
TEST_F(AreaProgram, RandomAnswersEndNormally) {
  const Garbage cases[] = {
      {"bytes", 21, 1024 * 1024, ""},
      {"bytes", 22, 1024 * 1024, ""},
      {"answers", 23, 16 * 1024, "0123456789 .-nNyY\n\n\n\n"},
      {"answers", 24, 16 * 1024, "        1234567890.EqnY\n\n\n\n\n\r"},
  };
  for (const Garbage& g : cases) {
    SCOPED_TRACE(std::string(g.name) + ", seed " + std::to_string(g.seed));
    clear_work();
    // A slash would let a random file name point out of the working directory.
    InputFile file = input("garbage" + std::to_string(g.seed));
    file.random(g.size, g.seed, g.alphabet, '/');
    const Outcome o = run_file(file);
    ASSERT_TRUE(ended_in_bounds(o));
    if (o.status == 0) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(o.err.starts_with("areapred: cannot open the output file ")) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
      EXPECT_TRUE(ends_with(o.err, "\n"));
    }
  }
}

// Random sessions of well-formed answers, each answer given where the dialogue asks for
// it: rows of numbers (zero, negative, tiny, huge and ordinary) and code letters for the
// four groups, sometimes another round of editing, titles, and file names among three,
// with the overwrite question answered both ways. The program must follow the planned
// questions to the end: every planned table written, only the files named, each ending
// with the blank line that closes a table, and the normal end.
TEST_F(AreaProgram, RandomWellFormedSessionsFollowTheDialogue) {
  const std::vector<std::string> numbers = {"",     "0",    "-5",    "1",    "10",  "50",
                                            "90",   "100",  "1E30",  "-1E30", "3E38", "1E-30",
                                            "0.005", "500", "2000",  "7",    "3",   "0.5"};
  const std::vector<std::string> codes = {"",  "h", "v", "c", "m", "s", "a", "b",
                                          "x", "1", "3", "7", "9", "r", "0", "~"};
  const std::vector<std::string> kinds = {"111AAA", "00A03", "A111111", "00000"};
  const std::vector<std::string> names = {"", "", "a.dat", "b dat", "VOS.DAT", "vos.dat"};
  constexpr int kTables = 30;
  for (const std::uint32_t seed : {51u, 52u, 53u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    clear_work();
    std::mt19937 pick(seed);
    auto one_of = [&pick](const auto& list) -> const auto& { return list[pick() % list.size()]; };
    InputFile file = input("session" + std::to_string(seed));
    std::set<std::string> existing;  // the files the program has created so far
    std::string current = "VOS.DAT";
    bool pending = true;             // the named file is still to be opened
    for (int table = 0; table < kTables; ++table) {
      for (bool editing = true; editing;) {
        for (const std::string& kind : kinds) {
          std::string row;
          for (std::size_t f = 0, n = pick() % (kind.size() + 1); f < n; ++f) {
            const std::string& value = kind[f] == 'A' ? one_of(codes) : one_of(numbers);
            row += std::string(10 - value.size(), ' ') + value;
          }
          file.line(row);
        }
        editing = pick() % 5 == 0;
        if (editing) file.line("y");  // another round of the four groups
      }
      file.line(pick() % 2 == 0 ? "" : "n");  // no more editing
      file.line("TABLE " + std::to_string(table));
      for (;;) {
        const std::string& answer = one_of(names);
        file.line(answer);
        if (!answer.empty()) {
          current.clear();
          for (const char c : answer) {
            if (c != ' ') current += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          }
          pending = true;
        }
        if (!pending) break;
        if (existing.contains(current)) {
          if (pick() % 4 == 0) {
            file.line("n");  // the file question again
            continue;
          }
          file.line("y");
        }
        existing.insert(current);
        pending = false;
        break;
      }
      file.line(table + 1 == kTables ? "y" : "n");  // exit?
    }
    const Outcome o = run_file(file);
    expect_normal_end(o);
    std::size_t tables = 0;
    for (std::size_t at = o.out.find("\n*******************************\n");
         at != std::string::npos; at = o.out.find("\n*******************************\n", at + 1)) {
      ++tables;
    }
    EXPECT_EQ(tables, static_cast<std::size_t>(kTables));
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      written.insert(name);
      EXPECT_TRUE(ends_with(read_file(entry.path()), "\n \n")) << name;
    }
    EXPECT_EQ(written, existing);
  }
}

TEST_F(AreaProgram, NulBytes) {
  using namespace std::string_literals;
  // A NUL in the first field is not a number: the way out of the program.
  {
    const Outcome o = run_text("in_field", "\0"s + "\n\n");
    expect_normal_end(o);
    EXPECT_TRUE(ends_with(o.out, "  finished? ")) << o.out;
    EXPECT_FALSE(has_file("VOS.DAT"));
  }
  // A title is text: its NUL bytes reach the file as they stand.
  {
    clear_work();
    const std::string title = "TITLE\0WITH\0NULS"s;
    const Outcome o = run_text("in_title", "\n\n\n\n\n" + title + "\n\n" + std::string(kExit));
    expect_normal_end(o);
    EXPECT_EQ(lines_of(output_file())[1], "   " + title + std::string(69 - title.size(), ' '));
  }
}

// A file name cannot hold a NUL byte. Such a name is a file that cannot be created: the
// overwrite question, then the diagnostic; no file by the part of the name before the
// NUL may be written in its place.
TEST_F(AreaProgram, AFileNameWithANulByteCannotBeOpened) {
  using namespace std::string_literals;
  const std::string name = "AB\0CD"s;
  const Outcome o = run_text("in_name", kDefaults.substr(0, 6) + name + "\ny\n" + std::string(kExit));
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(ends_with(o.out, "  ! " + name + " exists.  Overwrite? ")) << o.out;
  EXPECT_TRUE(o.err.starts_with("areapred: cannot open the output file " + name + ": ")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
  EXPECT_FALSE(has_file("AB"));
  EXPECT_TRUE(fs::is_empty(work_));
}

constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;

TEST_F(AreaProgram, TenMegabyteLines) {
  // The defaults session is the yardstick: a huge answer must not add to its peak memory
  // more than a few pages, so no answer is ever held whole.
  const long small_peak = run_text("small", kDefaults + std::string(kExit)).peak_kb;
  constexpr long kSlackKb = 4 * 1024;

  // A row of 10 MB: its first 60 columns are the six fields of group 1.
  {
    clear_work();
    InputFile file = input("long_row");
    file.text("       5.0").repeat(' ', kTenMegabytes).text("\n").text(kDefaults.substr(1));
    file.text(kExit);
    const Outcome o = run_file(file);
    expect_normal_end(o);
    EXPECT_EQ(lines_of(output_file())[4], "      Antenna heights     5.0     3.0 m");
    EXPECT_TRUE(peak_below(o, small_peak + kSlackKb));
  }
  // A title of 10 MB: characters 4 to 72 of the title are its first 69 characters.
  {
    clear_work();
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
    InputFile file = input("long_title");
    file.text("\n\n\n\n\n").random(kTenMegabytes, 31, letters);
    file.text("\n\n").text(kExit);
    const Outcome o = run_file(file);
    expect_normal_end(o);
    EXPECT_EQ(lines_of(output_file())[1], "   " + random_text(69, 31, letters));
    EXPECT_TRUE(peak_below(o, small_peak + kSlackKb));
  }
  // A file name of 10 MB: its first 40 characters, in upper case.
  {
    clear_work();
    InputFile file = input("long_name");
    file.text("\n\n\n\n\n\n").repeat('v', kTenMegabytes).text("\n").text(kExit);
    const Outcome o = run_file(file);
    expect_normal_end(o);
    EXPECT_TRUE(has_file(std::string(40, 'V')));
    EXPECT_TRUE(peak_below(o, small_peak + kSlackKb));
  }
}

struct EndCase {
  const char* name;
  std::string answers;
  std::string console_end;  // what the console shows last
  bool file_written;        // VOS.DAT holds the complete table of the defaults
};

// End of input at any question ends the program as the exit answer would: status 0, the
// console stops at the question, and a table already written is all in its file.
TEST_F(AreaProgram, InputEndsAtEveryQuestion) {
  // The complete defaults session, ended by the exit answer: its file is the yardstick.
  ASSERT_EQ(run_text("complete", kDefaults + std::string(kExit)).status, 0);
  const std::string complete = output_file();
  ASSERT_FALSE(table_rows(complete).empty());

  const std::string group4 = "|     10. |    150. |     10. |    500. |     50. |\n";
  const EndCase cases[] = {
      {"at once", "", "|     3.0 |     3.0 |   100.0 |    V    |    R    |    R    |\n", false},
      {"in group 2", "\n", "|     90. |    301. |    C    |     15. |   0.005 |\n", false},
      {"in group 4", "\n\n\n", group4, false},
      {"at the editing question", "\n\n\n\n", " ...needs editing (N)? ", false},
      {"at the title", "\n\n\n\n\n", "    A title? ", false},
      {"at the file", "\n\n\n\n\nNo end of line", "    and the output file: VOS.DAT? ", false},
      {"at the exit question", kDefaults, std::string(kExitPrompt), true},
      {"at the finished question", "q\n", "  finished? ", false},
      // H1 taken, the second field not a number: group 1 again with H1 changed.
      {"after no, no", "1.0       x\n",
       "|     1.0 |     3.0 |   100.0 |    V    |    R    |    R    |\n", false},
      {"in the second edit", kDefaults + "n\n\n\n",
       "|    B    |    50.0 |    50.0 |    50.0 |    90.0 |    10.0 |     0.0 |\n", true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_work();
    const Outcome o = run_text("ends", c.answers);
    expect_normal_end(o);
    EXPECT_TRUE(ends_with(o.out, c.console_end)) << o.out.substr(o.out.size() - 200);
    if (c.file_written) {
      EXPECT_EQ(output_file(), complete);
    } else {
      EXPECT_FALSE(has_file("VOS.DAT"));
    }
  }
}

// At the overwrite question the existing file is not yet touched.
TEST_F(AreaProgram, InputEndsAtTheOverwriteQuestion) {
  write_file(work_ / "VOS.DAT", "an earlier file\n");
  const Outcome o = run_text("overwrite", kDefaults);
  expect_normal_end(o);
  EXPECT_TRUE(ends_with(o.out, "  ! VOS.DAT exists.  Overwrite? "));
  EXPECT_EQ(output_file(), "an earlier file\n");
}

struct StepCase {
  const char* name;
  std::string tabulation;     // the row of group 4
  std::string first_distance;  // the distance field of the first and the last row
  std::string last_distance;
};

// A step so small that the ranges would list more distances than any table should:
// the table stops at 100 000 rows, says so on the console and in the file, and the
// program stays within its memory bound.
TEST_F(AreaProgram, TinyTableSteps) {
  const StepCase cases[] = {
      // 1 + 1e-30 is 1 in single precision: every row stays at 1 km.
      {"first step of 1e-30 km", row({"1", "2", "1E-30", "0", "0"}), "      1.0", "      1.0"},
      // Ten rows of the first range, then steps of a metre from 100 km.
      {"second step of 1 m", row({"10", "100", "10", "1000", "0.001"}), "     10.0", ""},
      // 1000 + 1e-5 is 1000 in single precision.
      {"a step below the spacing of floats", row({"1000", "2000", "1E-5", "0", "0"}),
       "   1000.0", "   1000.0"},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_work();
    const Outcome o = run_text("steps", "\n\n\n" + c.tabulation + "\n\n\n" + std::string(kExit));
    expect_normal_end(o);
    EXPECT_NE(o.out.find("\n  Table stopped after 100000 distances.\n"), std::string::npos);
    auto rows = table_rows(output_file());
    // The file says so too, right after the last row.
    ASSERT_EQ(rows.size(), 100001u);
    EXPECT_EQ(rows.back(), "   Table stopped after 100000 distances.");
    rows.pop_back();
    EXPECT_EQ(rows.front().substr(2, 9), c.first_distance);
    if (!c.last_distance.empty()) {
      EXPECT_EQ(rows.back().substr(2, 9), c.last_distance);
    }
  }
}

// Free-space loss in dB at `megahertz` over `kilometres`: 20 log10(2 k d) with the wave
// number k = f / 47.7 per metre, in double precision.
double free_space_db(double megahertz, double kilometres) {
  return 20.0 * std::log10(2.0 * megahertz / 47.7 * kilometres * 1000.0);
}

struct ExtremeCase {
  const char* name;
  std::string groups;            // the rows of groups 1 and 2
  std::string echo;              // a whole echo line of the file, or empty
  std::string first_free_space;  // the free-space field (9 columns) of the first row, or empty
  bool nan_losses;               // the quantile columns of the first row are NaN
};

// Values outside the model's range are passed on: the table is complete (the defaults'
// 22 rows), non-finite results print as such, and the table ends with the out-of-range
// warning, where the model tests the value and where it does not but the losses are not
// numbers (a negative terrain irregularity gives NaN losses).
TEST_F(AreaProgram, ExtremeParametersGiveACompleteTableWithTheWarning) {
  const ExtremeCase cases[] = {
      // The wave number is 0: the free-space loss is the logarithm of 0.
      {"zero frequency", row({"", "", "0"}) + "\n", "            Frequency          0. MHz",
       "-Infinity", false},
      // 2 k d overflows single precision.
      {"frequency near the largest float", row({"", "", "3E38"}) + "\n",
       "            Frequency************ MHz", " Infinity", false},
      {"negative antenna height", row({"-100"}) + "\n",
       "      Antenna heights  -100.0     3.0 m", "", false},
      {"zero antenna heights", row({"0", "0"}) + "\n", "      Antenna heights     0.0     0.0 m",
       "", false},
      {"antenna height of 1e30 m", row({"1E30"}) + "\n",
       "      Antenna heights********     3.0 m", "", false},
      // Permittivity 1 and conductivity 0: a ground impedance of exactly 0.
      {"ground indistinguishable from air",
       std::string("\n").append(row({"", "", "", "1", "0"})), "   Pol=1, eps= 1., sgm= 0.000 S/m",
       "", false},
      {"negative terrain irregularity", std::string("\n").append(row({"-90"})),
       "     Terrain, Delta H        -90. m", "", true},
  };
  for (const ExtremeCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_work();
    const Outcome o = run_text("extreme", c.groups + "\n\n\n\n\n" + std::string(kExit));
    expect_normal_end(o);
    const std::string file = output_file();
    const auto rows = table_rows(file);
    EXPECT_EQ(rows.size(), 22u);
    if (!c.echo.empty()) {
      const auto lines = lines_of(file);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.echo), lines.end()) << file;
    }
    if (!c.first_free_space.empty() && !rows.empty()) {
      EXPECT_EQ(rows.front().substr(11, 9), c.first_free_space);
    }
    EXPECT_TRUE(ends_with(file, kOutOfRange)) << file;
    if (c.nan_losses) {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.front().substr(20), "      NaN     NaN     NaN");
    }
  }

  // A frequency of 1e-30 MHz stays finite: the free-space loss follows from the wave
  // number alone.
  clear_work();
  const Outcome o =
      run_text("tiny", row({"", "", "1E-30"}) + "\n\n\n\n\n\n" + std::string(kExit));
  expect_normal_end(o);
  const auto rows = table_rows(output_file());
  ASSERT_FALSE(rows.empty());
  EXPECT_NEAR(std::strtod(rows.front().substr(11, 9).c_str(), nullptr),
              free_space_db(1e-30, 10.0), 0.06);
  EXPECT_TRUE(ends_with(output_file(), kOutOfRange));
}

// Distances beyond what a field can show, and a range that ends before it starts.
TEST_F(AreaProgram, ExtremeDistances) {
  // d0 of 1e30 km: one row whose distance does not fit its field.
  {
    const Outcome o =
        run_text("far", "\n\n\n" + row({"1E30", "0", "0", "0", "0"}) + "\n\n\n" + std::string(kExit));
    expect_normal_end(o);
    const auto rows = table_rows(output_file());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().substr(0, 11), "  *********");
    EXPECT_TRUE(ends_with(output_file(), kOutOfRange));
  }
  // Negative steps and ends below the start: a single row at d0.
  {
    clear_work();
    const Outcome o = run_text(
        "backwards", "\n\n\n" + row({"50", "-10", "-5", "-100", "-50"}) + "\n\n\n" + std::string(kExit));
    expect_normal_end(o);
    const auto rows = table_rows(output_file());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().substr(0, 11), "       50.0");
  }
}

}  // namespace
}  // namespace robustness
