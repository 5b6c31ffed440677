/*
 * Runs the whole dialogue through areapred::run_dialogue with scripted answers and checks its
 * status, its console and error text and the tables it writes. The answers go through run or
 * run_failing into run_from, which collects the results in a Session. Files are named relative to
 * the working directory, so the fixtures build on InTemporaryDirectory. Single tests follow
 * editing, file naming and overwriting; two parameterised suites cover input that stops at a
 * question and output files that cannot be opened. The script must match the questions one for
 * one, since a line too many or too few shifts every later answer.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "areapred/dialogue.hpp"
#include "generated_input.hpp"
#include "session.hpp"

namespace {

using areapred_test::row;

namespace fs = std::filesystem;
using areapred_test::lines_of;
using areapred_test::read_file;

struct Session {
  int status;
  std::string out;
  std::string err;
};

// Leaves `in` open for the caller. The two outputs are temporary files that vanish when closed, so
// their contents are taken first.
Session run_from(std::FILE* in) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = areapred::run_dialogue(in, out, err);
  Session result{status, areapred_test::contents(out), areapred_test::contents(err)};
  std::fclose(out);
  std::fclose(err);
  return result;
}

Session run(std::string_view answers) {
  std::FILE* in = areapred_test::stream_with(answers);
  Session result = run_from(in);
  std::fclose(in);
  return result;
}

// The answers, then a read that fails with `error` where the input would end.
Session run_failing(std::string_view answers, int error) {
  // Declared before the stream is opened, so it outlives the stream that reads from it. `error` is
  // an errno value such as EIO.
  test_support::GeneratedInput input(std::string(answers), "", 0, "", error);
  std::FILE* in = input.open();
  Session result = run_from(in);
  std::fclose(in);
  return result;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

// Expected console text is compared exactly, so a changed space in a prompt has to be changed here
// as well.
const std::string banner =
    "\n\n    The Voskar-Telin Model of Radio Propagation\n    in the Area Prediction mode\n"
    "\n    Input:\n";
const std::string system_group =
    "    System parameters--\n      Pol=H|V, Sit=R|C|V\n"
    "   H1, m     H2, m     F, MHz     Pol      Sit1      Sit2   \n"
    "|     3.0 |     3.0 |   100.0 |    V    |    R    |    R    |\n";

// Answers that keep every default: four rows, no more editing.
const std::string keep_all = "\n\n\n\n\n";
// One table with the defaults under `title`, written to the file named by `file`
// ("" keeps the current name).
std::string table(std::string_view title, std::string_view file) {
  // Leads up to the question "exit (N)?", whose answer the caller adds. If the named file already
  // exists, an answer to the overwrite question has to come before that.
  return keep_all + std::string(title) + "\n" + std::string(file) + "\n";
}

// Lines of one defaults table in its file: title, blank, 14 lines of echo and headers,
// 22 rows and two closing blank lines.
constexpr std::size_t table_lines = 40;

// Three spaces and the title, filled up with spaces to 72 characters: "T" is followed by 68 of
// them. A longer title is cut at 72.
std::string title_record(std::string_view title) {
  std::string record = "   " + std::string(title);
  record.resize(72, ' ');
  return record;
}

class Dialogue : public areapred_test::InTemporaryDirectory {};

TEST_F(Dialogue, NotANumberInTheFirstFieldThenAnEmptyAnswerEnds) {
  const Session r = run("q\n\n");
  EXPECT_EQ(r.status, 0);
  // The answers are not echoed to `out`, so prompts follow one another with no line end where the
  // user would have pressed Enter.
  EXPECT_EQ(r.out, banner + system_group + "  finished? ");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(directory())) << "no file is opened before a table";
}

TEST_F(Dialogue, FinishedAnsweredNShowsTheSystemGroupAgain) {
  const Session r = run("q\nn\nx\n\n");
  EXPECT_EQ(r.status, 0);
  // The second showing leaves out the caption lines, so the expected text resumes at the column
  // headings.
  EXPECT_EQ(r.out, banner + system_group + "  finished? " +
                       system_group.substr(system_group.find("   H1")) + "  finished? ");
}

TEST_F(Dialogue, NotANumberInALaterFieldKeepsTheFirstAndAsksAgain) {
  // Each field is ten characters wide: nine spaces and the 5, then nine spaces and the q. The 5 is
  // already taken when the q is refused, so the row comes back with 5.0, and there the input ends.
  const Session r = run("         5         q\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner + system_group + "  no, no, ...\n" +
                       "   H1, m     H2, m     F, MHz     Pol      Sit1      Sit2   \n"
                       "|     5.0 |     3.0 |   100.0 |    V    |    R    |    R    |\n");
}

TEST_F(Dialogue, MoreEditingShowsAllFourGroupsAgain) {
  // Four empty rows, y for more editing, 7 in the first field, three more empty rows, and an empty
  // answer to the second editing question. Nothing is left for the title.
  const Session r = run("\n\n\n\ny\n         7\n\n\n\n\n");
  EXPECT_EQ(r.status, 0);
  for (const char* caption : {"    System parameters--\n", "    Environment parameters--\n",
                              "    Statistical parameters--\n", "    Tabulation parameters--\n"}) {
    EXPECT_EQ(count(r.out, caption), 2u) << caption;
  }
  EXPECT_EQ(count(r.out, " ...needs editing (N)? "), 2u);
  EXPECT_TRUE(ends_with(r.out, "    A title? ")) << "the input ends at the title";
  EXPECT_EQ(count(r.out, "|     3.0 |     3.0 |"), 2u) << "the groups show the values before the edit";
  // The 7 was taken, but a group is shown before it is edited and there is no third round.
  EXPECT_EQ(count(r.out, "|     7.0 |"), 0u);
  EXPECT_TRUE(fs::is_empty(directory()));
}

// Edits in every group reach the table, and the next edit shows the values as the
// table left them: letters raised to upper case, range ends moved onto their steps.
TEST_F(Dialogue, EditOfEachGroupReachesTheTableAndComesBackRewritten) {
  // Codes are typed in lower case and the range end of 300 lies off its steps, so that both
  // rewritings can be seen in the second round. That round keeps every value, and its empty file
  // name keeps EDITED.DAT.
  const std::string answers =
      row({"10", "20", "300", "h", "1", "v"}) + row({"50", "320", "m", "10", "0.01"}) +
      row({"a", "90", "60", "70", "20", "0"}) + row({"5", "25", "10", "300", "100"}) +
      "\n"
      "Edited\n"
      "edited.dat\n"
      "n\n"  // not the exit: back to the groups
      "\n\n\n\n\n"
      "A second\n"
      "\n"
      "y\n";
  const Session r = run(answers);
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(fs::exists("EDITED.DAT"));
  const auto file = lines_of(read_file("EDITED.DAT"));
  // Guards the first fixed indexes below; being an ASSERT, it stops the test instead of letting
  // them run past the end.
  ASSERT_GT(file.size(), 16u);
  EXPECT_EQ(file[0], " ") << "a newly opened file starts with a blank line";
  EXPECT_EQ(file[1], title_record("Edited"));
  EXPECT_EQ(file[3], "            Frequency        300. MHz");
  EXPECT_EQ(file[4], "      Antenna heights    10.0    20.0 m");
  // The table prints codes as numbers: v for the second site appears as 2, h as Pol=0 and m as
  // Clim=6.
  EXPECT_EQ(file[5].substr(file[5].size() - 12), "(siting=1,2)");
  EXPECT_EQ(file[6], "     Terrain, Delta H         50. m");
  EXPECT_EQ(file[7], "   Pol=0, eps=10., sgm= 0.010 S/m");
  EXPECT_EQ(file[8].substr(0, 19), "   Clim=6, Ns= 320.");
  EXPECT_EQ(file[10], "   Accidental service:   90.0% time availability");
  EXPECT_EQ(file[15], "        km     space     70.0    20.0");
  EXPECT_EQ(file[17].substr(0, 11), "        5.0");
  // Rows start at index 17, so index 22 is the sixth distance. Steps of 100 from 25 pass over the
  // requested 300 and end at 325, which the next edit then shows as the range end.
  EXPECT_EQ(file[22].substr(0, 11), "      325.0") << "5, 15, 25, then 125, 225, 325";

  // The second edit shows what the first table left.
  const std::string second = r.out.substr(r.out.find(" exit (N)? "));
  EXPECT_NE(second.find("|    10.0 |    20.0 |   300.0 |    H    |    1    |    V    |\n"),
            std::string::npos);
  EXPECT_NE(second.find("|     50. |    320. |    M    |     10. |   0.010 |\n"),
            std::string::npos);
  EXPECT_NE(second.find("|    A    |    90.0 |    60.0 |    70.0 |    20.0 |     0.0 |     0.0 |\n"),
            std::string::npos);
  EXPECT_NE(second.find("|      5. |     25. |     10. |    325. |    100. |\n"),
            std::string::npos);
  EXPECT_NE(second.find("    and the output file: EDITED.DAT? "), std::string::npos);
}

TEST_F(Dialogue, NormalisedPercentagesShowAtTheNextEdit) {
  // Time -5 %, location left as it is, first confidence 0, second 90.
  const Session r = run("\n\n" + row({"s", "-5", "", "0", "90"}) + "\n\nT\n\nn\n\n\n");
  ASSERT_EQ(r.status, 0);
  const std::string second = r.out.substr(r.out.find(" exit (N)? "));
  // The time of -5 and the first confidence of 0 both come back as 50.0, and the second confidence
  // of 90 as 0.0. The table accordingly has a single column, headed 50.0.
  EXPECT_NE(second.find("|    S    |    50.0 |    50.0 |    50.0 |     0.0 |    10.0 |     0.0 |\n"),
            std::string::npos)
      << second;
  const auto file = lines_of(read_file("VOS.DAT"));
  EXPECT_EQ(file[10], "   Single-message service");
  EXPECT_EQ(file[15], "        km     space     50.0");
}

TEST_F(Dialogue, TwoTablesIntoOneFile) {
  const Session r = run(table("First", "") + "n\n" + table("Second", "") + "y\n");
  ASSERT_EQ(r.status, 0);
  const auto file = lines_of(read_file("VOS.DAT"));
  // One blank line when the file is opened, then two tables of 40 lines: 81 in all. The second
  // table adds no blank line of its own in front.
  ASSERT_EQ(file.size(), 1 + 2 * table_lines);
  EXPECT_EQ(file[0], " ");
  EXPECT_EQ(file[1], title_record("First"));
  // The second table follows the first one's closing blank line directly.
  EXPECT_EQ(file[table_lines], " ");
  EXPECT_EQ(file[1 + table_lines], title_record("Second"));
  for (std::size_t i = 2; i < table_lines; ++i) {
    EXPECT_EQ(file[i], file[i + table_lines]) << "the same parameters give the same table";
  }
  EXPECT_EQ(count(r.out, "    and the output file: VOS.DAT? "), 2u);
  // An empty file name goes on writing to the open file, so the overwrite question is not asked.
  EXPECT_EQ(count(r.out, "exists"), 0u);
}

TEST_F(Dialogue, OverwriteAnsweredNAsksForTheNameAgainThenY) {
  areapred_test::write_file("VOS.DAT", "old content\n");
  // The empty name meets the existing VOS.DAT, n refuses, vos.dat names the same file again, the
  // first y overwrites and the second exits.
  const Session r = run(keep_all + "T\n\nn\nvos.dat\ny\ny\n");
  ASSERT_EQ(r.status, 0);
  // Refusing leads back to the file name alone; the title is not asked for again.
  EXPECT_NE(r.out.find("    A title?     and the output file: VOS.DAT?   ! VOS.DAT exists.  Overwrite? "
                       "    and the output file: VOS.DAT?   ! VOS.DAT exists.  Overwrite? \n"),
            std::string::npos);
  const std::string content = read_file("VOS.DAT");
  EXPECT_EQ(content.find("old"), std::string::npos) << "the former content is replaced";
  const auto file = lines_of(content);
  ASSERT_EQ(file.size(), 1 + table_lines);
  EXPECT_EQ(file[1], title_record("T"));
}

TEST_F(Dialogue, OverwriteAnsweredNThenAnotherName) {
  areapred_test::write_file("VOS.DAT", "old content\n");
  const Session r = run(keep_all + "T\n\nN\nnew.dat\ny\n");
  ASSERT_EQ(r.status, 0);
  // The refused file must keep its bytes, so the program may not empty it before the answer is
  // known.
  EXPECT_EQ(read_file("VOS.DAT"), "old content\n");
  EXPECT_EQ(lines_of(read_file("NEW.DAT")).size(), 1 + table_lines);
}

TEST_F(Dialogue, NamingTheOpenFileAgainReplacesItsContent) {
  // Typing the name of the open file counts as choosing a file, unlike the empty answer in
  // TwoTablesIntoOneFile. The question is asked, and the first y discards the first table.
  const Session r = run(table("First", "a.dat") + "n\n" + table("Second", "a.dat") + "y\ny\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    and the output file: A.DAT?   ! A.DAT exists.  Overwrite? "),
            std::string::npos);
  const auto file = lines_of(read_file("A.DAT"));
  ASSERT_EQ(file.size(), 1 + table_lines);
  EXPECT_EQ(file[0], " ");
  EXPECT_EQ(file[1], title_record("Second"));
  EXPECT_EQ(file.back(), " ");
}

TEST_F(Dialogue, NamingAnotherFileClosesTheFirstWithItsTable) {
  // No overwrite question comes up for b.dat, so the only y is the one for the exit. Each file
  // gets its own opening blank line.
  const Session r = run(table("First", "a.dat") + "n\n" + table("Second", "b.dat") + "y\n");
  ASSERT_EQ(r.status, 0);
  const auto a = lines_of(read_file("A.DAT"));
  const auto b = lines_of(read_file("B.DAT"));
  ASSERT_EQ(a.size(), 1 + table_lines);
  ASSERT_EQ(b.size(), 1 + table_lines);
  EXPECT_EQ(a[1], title_record("First"));
  EXPECT_EQ(b[0], " ");
  EXPECT_EQ(b[1], title_record("Second"));
}

struct EndCase {
  std::string answers;
  bool existing_file;         // VOS.DAT holds "old\n" before the run
  std::size_t tables_in_file;  // tables in VOS.DAT afterwards (0: none, or the old content)
  std::string last_shown;     // the console ends with this
  const char* where;
};

// GoogleTest finds this overload by the argument's type and prints the place instead of the raw
// bytes of the case.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.where; }

class EndOfInput : public areapred_test::InTemporaryDirectory,
                   public ::testing::WithParamInterface<EndCase> {};

// The console and VOS.DAT of a session that ended at the place of `c`.
void expect_ended_at(const EndCase& c, const Session& r) {
  EXPECT_TRUE(ends_with(r.out, c.last_shown)) << c.where << "\n" << r.out.substr(r.out.size() - 80);
  // An existing file with no table expected means the overwrite question was left unanswered, so
  // the old content must survive. Without such a file, none may have been created; otherwise the
  // size gives the number of whole tables.
  if (c.existing_file && c.tables_in_file == 0) {
    EXPECT_EQ(read_file("VOS.DAT"), "old\n") << c.where;
  } else if (c.tables_in_file == 0) {
    EXPECT_FALSE(fs::exists("VOS.DAT")) << c.where;
  } else {
    EXPECT_EQ(lines_of(read_file("VOS.DAT")).size(), 1 + c.tables_in_file * table_lines)
        << c.where;
  }
}

// Where the input ends, a read that fails instead ends the session the same way, except
// that it is a failure: status 1 and one line with the reason.
TEST_P(EndOfInput, EndsTheProgramAsTheExitAnswerWould) {
  const EndCase& c = GetParam();
  // 0 stands for a plain end of input, and EIO for a read that fails at the same place.
  for (const int error : {0, EIO}) {
    SCOPED_TRACE(error == 0 ? "the input ends" : "the read fails");
    if (c.existing_file) areapred_test::write_file("VOS.DAT", "old\n");
    const Session r = error == 0 ? run(c.answers) : run_failing(c.answers, error);
    expect_ended_at(c, r);
    EXPECT_EQ(r.status, error == 0 ? 0 : 1) << c.where;
    EXPECT_EQ(r.err, error == 0 ? "" : "areapred: standard input could not be read: " +
                                           std::string(std::strerror(error)) + "\n")
        << c.where;
    // Both passes share one directory. A table left by the first would bring up the overwrite
    // question in the second and shift its answers.
    fs::remove("VOS.DAT");
  }
}

// Each case stops just before one answer, so last_shown is the prompt left waiting. In "the second
// title", a table is followed by n and five empty answers, which gives one table in the file and a
// second title question.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfInput,
    ::testing::Values(
        EndCase{"", false, 0, "|    R    |\n", "the first row"},
        EndCase{"\n\n", false, 0, "|     0.0 |\n", "the row of a group that starts with a code"},
        EndCase{"q\n", false, 0, "  finished? ", "finished?"},
        EndCase{"\n\n\n\n", false, 0, " ...needs editing (N)? ", "more editing"},
        EndCase{keep_all, false, 0, "    A title? ", "the title"},
        EndCase{keep_all + "T\n", false, 0, "    and the output file: VOS.DAT? ", "the file name"},
        EndCase{keep_all + "T\n\n", true, 0, "  ! VOS.DAT exists.  Overwrite? ", "overwrite?"},
        EndCase{table("T", ""), false, 1, " exit (N)? ", "exit?"},
        EndCase{table("T", "") + "n\n\n\n\n\n\n", false, 1, "    A title? ",
                "the second title"},
        EndCase{table("T", "") + "n\n" + table("U", ""), false, 2, " exit (N)? ",
                "the second exit"}));

// The parameter is the file name as typed.
class UnopenableFile : public areapred_test::InTemporaryDirectory,
                       public ::testing::WithParamInterface<const char*> {};

// Creation fails, the overwrite question is asked, and opening for writing fails too:
// the program names the file on the error stream and ends with status 1, leaving the
// table already written whole.
TEST_P(UnopenableFile, IsReportedAndTheEarlierTableStaysWhole) {
  // The directory SUB stands in the way of a file of that name; the other case names a file in a
  // directory that does not exist.
  fs::create_directory("SUB");
  const std::string typed = GetParam();
  std::string name;
  // The program shows file names in upper case, so the expected name is built the same way. Only
  // letters change: "nodir/x.dat" becomes "NODIR/X.DAT".
  for (char c : typed) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  // The y accepts overwriting and the program must stop there; the last line would be taken only
  // if it went on to another question.
  const Session r = run(table("First", "a.dat") + "n\n" + table("Second", typed) + "y\nnever read\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "  ! " + name + " exists.  Overwrite? ")) << r.out;
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n"));
  // The first table went to another file and must be complete, down to its closing blank line,
  // although the program ended with a failure.
  const auto a = lines_of(read_file("A.DAT"));
  ASSERT_EQ(a.size(), 1 + table_lines);
  EXPECT_EQ(a[1], title_record("First"));
  EXPECT_EQ(a.back(), " ");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnopenableFile,
                         ::testing::Values("sub", "nodir/x.dat"));

TEST_F(Dialogue, UnopenableFileAnsweredNAsksForAnotherName) {
  fs::create_directory("SUB");
  // With n in answer to the overwrite question, the name is asked for again, nothing is reported
  // on the error stream and the session ends normally.
  const Session r = run(keep_all + "T\nsub\nn\nok.dat\ny\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines_of(read_file("OK.DAT")).size(), 1 + table_lines);
}

// An output file that takes no data (here one that leads to a full device): the table
// cannot reach it, and the program says so and ends with status 1 instead of asking
// "exit (N)?" as if all were well.
TEST_F(Dialogue, AnOutputFileThatCannotBeWrittenIsReported) {
  // The link is named in upper case because the typed "full" is looked up as FULL. On Linux,
  // /dev/full accepts being opened but fails every write for lack of space.
  fs::create_symlink("/dev/full", "FULL");
  // The link exists, so the first y answers the overwrite question. The second is there for an
  // exit question that must not appear.
  const Session r = run(keep_all + "T\nfull\ny\ny\n");
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 tests for a prefix; the reason that follows comes from the system and is
  // left open.
  EXPECT_EQ(r.err.rfind("areapred: cannot write the output file FULL: ", 0), 0u) << r.err;
  ASSERT_EQ(lines_of(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.out.find("exit (N)?"), std::string::npos) << r.out;
}

TEST_F(Dialogue, EveryKindOfLineEndGivesTheSameSession) {
  const std::string answers = table("T", "") + "n\n" + keep_all + "U\n\ny\n";
  const Session unix_ends = run(answers);
  const std::string unix_file = read_file("VOS.DAT");
  // Removed here and after each variant, because an existing VOS.DAT would add a question that the
  // answers do not cover.
  fs::remove("VOS.DAT");
  std::string crlf, cr;
  for (char c : answers) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // A lone carriage return must end a line by itself, and in the other variant the pair must
    // count as one line end, not as an extra empty answer.
    cr += c == '\n' ? '\r' : c;
  }
  for (const std::string& variant : {crlf, cr}) {
    const Session r = run(variant);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, unix_ends.out);
    EXPECT_EQ(read_file("VOS.DAT"), unix_file);
    fs::remove("VOS.DAT");
  }
}

TEST_F(Dialogue, RunsAgainInTheSameProcessFromTheDefaults) {
  // Puts 50 in the first field and keeps the rest. The run of defaults between the two edited ones
  // would show up any value carried over.
  const std::string edited = row({"50"}) + "\n\n\n\nT\n\ny\n";
  const Session first = run(edited);
  const std::string first_file = read_file("VOS.DAT");
  fs::remove("VOS.DAT");

  const Session other = run(table("X", "") + "y\n");
  EXPECT_EQ(other.out.find("|    50.0 |     3.0 |"), std::string::npos) << "a new run starts from the defaults";
  fs::remove("VOS.DAT");

  const Session again = run(edited);
  // Same answers, same console and same file, even with another session in between.
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(read_file("VOS.DAT"), first_file) << "the model keeps nothing from an earlier run";
}

// The whole console and file of a session with the defaults, judged line by line.
TEST_F(Dialogue, DefaultsTranscript) {
  // The macro is not defined in this code, so the build has to supply the directory of the test
  // data.
  const std::string data = AREAPRED_TEST_DATA;
  const Session r = run(read_file(data + "/defaults.answers"));
  EXPECT_EQ(r.status, 0);
  // Compared as whole texts, so a deliberate change to a prompt or to the table layout needs the
  // stored files changed too.
  EXPECT_EQ(r.out, read_file(data + "/defaults.console"));
  EXPECT_EQ(read_file("VOS.DAT"), read_file(data + "/defaults.file"));
}

}  // namespace
