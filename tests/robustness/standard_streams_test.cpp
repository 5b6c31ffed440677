// The real programs started with standard descriptors closed, with output that fails
// (a full device, a pipe without a reader, a file-size limit in place of a full disk)
// and with input that cannot be read.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "spawn.hpp"

namespace robustness {
namespace {

std::string reason(int error) { return std::strerror(error); }

// ---------------------------------------------------------------- point-to-point

struct Program {
  const char* name;
  const char* path;
};

void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

// Standard input that never ends: runs without a profile, one per line, written by a
// thread until the program stops reading and the pipe is closed.
class EndlessRuns {
 public:
  EndlessRuns() {
    // A write to the pipe once the program is gone must fail, not end the test.
    previous_ = signal(SIGPIPE, SIG_IGN);
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    writer_ = std::thread([fd = fds_[1]] {
      std::string block;
      for (int i = 0; i < 1024; ++i) block += " 8\n";
      while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
      }
    });
  }
  ~EndlessRuns() {
    // Closing the last read end makes the writer's next write fail.
    if (fds_[0] >= 0) close(fds_[0]);
    writer_.join();
    if (fds_[1] >= 0) close(fds_[1]);
    signal(SIGPIPE, previous_);
  }
  int read_end() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
  sighandler_t previous_;
};

class PointToPointStreams : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override { dir_ = scratch_directory(); }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  Outcome run_deck(std::string_view deck, const Launch& launch = {}) {
    const fs::path input = dir_ / "deck";
    write_file(input, deck);
    return run(GetParam().path, input, dir_, launch);
  }

  std::string diagnostic(std::string_view rest) const {
    return std::string(GetParam().name) + ": " + std::string(rest) + "\n";
  }

  std::string write_failure(int error) const {
    return diagnostic("the reports could not be written to standard output: " + reason(error));
  }

  fs::path dir_;
};

// A run without a profile, then the end: one report in the error form.
constexpr std::string_view kOneRun = " 8\n\n";

// Each standard descriptor closed in turn: a closed input is a read error at the first
// read, a closed output a write failure; a closed error stream changes nothing else.
TEST_P(PointToPointStreams, ClosedStandardDescriptorsStayClosed) {
  const Outcome normal = run_deck(kOneRun);
  ASSERT_EQ(normal.status, 0);
  ASSERT_FALSE(normal.out.empty());
  struct Expected {
    int status;
    std::string err;
    std::string out;
  };
  const Expected expected[] = {
      {1, diagnostic("line 1: the input could not be read: " + reason(EBADF)), ""},
      {1, write_failure(EBADF), ""},
      {0, "", normal.out},
  };
  for (std::size_t fd = 0; fd < 3; ++fd) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    Launch launch;
    launch.closed[fd] = true;
    const Outcome o = run_deck(kOneRun, launch);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, expected[fd].status);
    EXPECT_EQ(o.err, expected[fd].err);
    EXPECT_EQ(o.out, expected[fd].out);
  }
}

// Standard input opened on a directory: the first read fails with EISDIR.
TEST_P(PointToPointStreams, InputThatIsADirectoryIsAReadError) {
  const fs::path directory = dir_ / "a_directory";
  fs::create_directory(directory);
  const Outcome o = run(GetParam().path, directory, dir_);
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, diagnostic("line 1: the input could not be read: " + reason(EISDIR)));
}

// Endless input to an output that fails for good: the program stops at the next record
// with the one diagnostic and its reason, instead of reading for ever.
TEST_P(PointToPointStreams, EndlessInputToAFailingOutputStops) {
  {
    SCOPED_TRACE("a full device");
    EndlessRuns input;
    Launch launch;
    launch.input_fd = input.read_end();
    launch.output = "/dev/full";
    const Outcome o = run(GetParam().path, dir_ / "full", dir_, launch);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, write_failure(ENOSPC));
  }
  {
    SCOPED_TRACE("a pipe without a reader, the signal ignored");
    EndlessRuns input;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    close(out[0]);
    Launch launch;
    launch.input_fd = input.read_end();
    launch.output_fd = out[1];
    launch.ignore_sigpipe = true;
    const Outcome o = run(GetParam().path, dir_ / "pipe", dir_, launch);
    close(out[1]);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, write_failure(EPIPE));
  }
  {
    SCOPED_TRACE("a file-size limit");
    const std::string report = run_deck(kOneRun).out;
    ASSERT_FALSE(report.empty());
    EndlessRuns input;
    Launch launch;
    launch.input_fd = input.read_end();
    launch.file_size_limit = 10000;
    const Outcome o = run(GetParam().path, dir_ / "limited", dir_, launch);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, write_failure(EFBIG));
    // The file holds as much as the limit lets through, whole reports first.
    ASSERT_EQ(o.out.size(), 10000u);
    const std::string one = report.substr(0, report.find("Stop - "));
    for (std::size_t at = 0; at + one.size() <= o.out.size(); at += one.size()) {
      ASSERT_EQ(o.out.substr(at, one.size()), one) << "report at " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, PointToPointStreams,
                         ::testing::Values(Program{"linkpred", LINKPRED_PROGRAM},
                                           Program{"linkpred32", LINKPRED32_PROGRAM}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- area program

class AreaStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_directory();
    work_ = dir_ / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  Outcome run_answers(std::string_view answers, const Launch& launch = {}) {
    const fs::path input = dir_ / "answers";
    write_file(input, answers);
    return run(AREAPRED_PROGRAM, input, work_, launch);
  }

  std::string table_file() const { return read_file(work_ / "VOS.DAT"); }

  fs::path dir_;
  fs::path work_;
};

const std::string kDataDirectory = AREAPRED_DATA;

// The one table of the defaults session reaches its file as it should, whichever
// standard descriptor is closed; a closed input is a read error at the first question.
TEST_F(AreaStreams, ClosedStandardDescriptorsNeverReceiveTheTable) {
  const std::string answers = read_file(kDataDirectory + "/defaults.answers");
  const std::string expected = read_file(kDataDirectory + "/defaults.file");
  for (const int fd : {1, 2}) {
    SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
    fs::remove(work_ / "VOS.DAT");
    Launch launch;
    launch.closed[static_cast<std::size_t>(fd)] = true;
    const Outcome o = run_answers(answers, launch);
    ASSERT_TRUE(ended_in_bounds(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(table_file(), expected);
  }
  SCOPED_TRACE("input closed");
  fs::remove(work_ / "VOS.DAT");
  Launch launch;
  launch.closed[0] = true;
  const Outcome o = run_answers(answers, launch);
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "areapred: standard input could not be read: " + reason(EBADF) + "\n");
  EXPECT_FALSE(fs::exists(work_ / "VOS.DAT"));
}

TEST_F(AreaStreams, InputThatIsADirectoryIsAReadError) {
  const fs::path directory = dir_ / "a_directory";
  fs::create_directory(directory);
  const Outcome o = run(AREAPRED_PROGRAM, directory, work_);
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "areapred: standard input could not be read: " + reason(EISDIR) + "\n");
}

// A full disk, as a file-size limit: the first table stays intact, the second is cut
// where the limit lies, and the program ends with one diagnostic and status 1.
TEST_F(AreaStreams, AFullDiskCutsTheSecondTable) {
  const std::string answers = "\n\n\n\n\nFirst\n\nn\n\n\n\n\n\nSecond\n\ny\n";
  const Outcome whole = run_answers(answers);
  ASSERT_EQ(whole.status, 0);
  const std::string both = table_file();
  const std::size_t second = both.find("   Second");
  ASSERT_NE(second, std::string::npos);
  fs::remove(work_ / "VOS.DAT");

  Launch launch;
  launch.output = "/dev/null";  // the console is not limited
  launch.file_size_limit = second + 100;
  const Outcome o = run_answers(answers, launch);
  ASSERT_TRUE(ended_in_bounds(o));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "areapred: cannot write the output file VOS.DAT: " + reason(EFBIG) + "\n");
  EXPECT_EQ(table_file(), both.substr(0, second + 100));
}

}  // namespace
}  // namespace robustness
