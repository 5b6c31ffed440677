// Runs a real program on a generated input file and reports how it ended: exit status
// or signal, whether it had to be stopped, its peak memory and what it wrote.
//
// The driver stays small on purpose: a child's peak memory as the system reports it
// includes what the driver had in memory when it forked, so large inputs are written to
// a file in pieces and never held whole.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace robustness {

namespace fs = std::filesystem;

inline constexpr bool kSanitized = ROBUSTNESS_SANITIZED != 0;

// No input of these checks takes more than a fraction of a second; the limit only
// separates a hang from an ending.
inline constexpr std::chrono::seconds kTimeLimit{kSanitized ? 240 : 60};

// Peak resident memory allowed to a program outside the sanitizer build, where the
// sanitizers' own shadow memory and quarantine dominate the figure.
inline constexpr long kPeakLimitKb = 64 * 1024;

struct Outcome {
  bool exited = false;     // ended by itself with an exit status
  int status = -1;         // the exit status when it did
  int signal = 0;          // the signal that ended it otherwise
  bool timed_out = false;  // stopped by the driver at the time limit
  long peak_kb = 0;        // peak resident memory
  std::string out;         // standard output
  std::string err;         // standard error
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A directory of the current test's own, empty at the start of the test.
inline fs::path scratch_directory() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const fs::path dir = fs::path(ROBUSTNESS_WORK_DIRECTORY) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// How a program is started beyond its input file and working directory.
struct Launch {
  std::array<bool, 3> closed{};     // standard descriptors it starts without
  int input_fd = -1;                // standard input from here instead of the input file
  int output_fd = -1;               // standard output to here instead of a file
  const char* output = nullptr;     // or to this file instead of the one beside the input
  rlim_t file_size_limit = RLIM_INFINITY;  // with SIGXFSZ ignored, a write past it fails
  bool ignore_sigpipe = false;      // a write to a pipe without a reader fails
};

// Runs `program` in `directory` with `input` as its standard input; standard output and
// standard error go to files beside the input, unless `launch` says otherwise.
inline Outcome run(const std::string& program, const fs::path& input,
                   const fs::path& directory, const Launch& launch = {}) {
  const fs::path out_path = fs::path(input).concat(".out");
  const fs::path err_path = fs::path(input).concat(".err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = launch.input_fd >= 0 ? launch.input_fd : open(input.c_str(), O_RDONLY);
    const int out = launch.output_fd >= 0
                        ? launch.output_fd
                        : open(launch.output != nullptr ? launch.output : out_path.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 0; fd < 3; ++fd) {
      if (launch.closed[static_cast<std::size_t>(fd)]) close(fd);
    }
    if (launch.file_size_limit != RLIM_INFINITY) {
      const struct rlimit limit {launch.file_size_limit, launch.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_IGN);
    }
    if (launch.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome outcome;
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << program;
    return outcome;
  }
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  int wait_status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid, &wait_status, WNOHANG, &usage);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
      wait4(pid, &wait_status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.peak_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) {
    outcome.exited = true;
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.signal = WTERMSIG(wait_status);
  }
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

// Bytes drawn from `alphabet` (every byte 0 to 255 when it is empty) by a generator of
// fixed seed, so that a failure can be reproduced; a byte `never` (when not NUL) is
// drawn as '_' instead. The first n bytes of a longer draw are the draw of n bytes.
class RandomText {
 public:
  RandomText(std::uint32_t seed, std::string_view alphabet, char never = '\0')
      : generator_(seed), alphabet_(alphabet), never_(never) {}

  // The next `count` bytes; the view lasts until the next call.
  std::string_view next(std::size_t count) {
    block_.resize(count);
    for (char& c : block_) {
      const auto r = generator_();
      c = alphabet_.empty() ? static_cast<char>(r & 0xff) : alphabet_[r % alphabet_.size()];
      if (never_ != '\0' && c == never_) c = '_';
    }
    return block_;
  }

 private:
  std::string block_;
  std::mt19937 generator_;
  std::string_view alphabet_;
  char never_;
};

inline std::string random_text(std::size_t count, std::uint32_t seed,
                               std::string_view alphabet = {}) {
  return std::string(RandomText(seed, alphabet).next(count));
}

// Writes an input file from pieces, so that a large one is never held in memory whole.
class InputFile {
 public:
  explicit InputFile(fs::path path) : path_(std::move(path)), out_(path_, std::ios::binary) {}

  InputFile& text(std::string_view s) {
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    return *this;
  }
  InputFile& line(std::string_view s) { return text(s).text("\n"); }
  // `count` copies of the character `c`, written a block at a time.
  InputFile& repeat(char c, std::size_t count) {
    const std::string block(64 * 1024, c);
    while (count > 0) {
      const std::size_t n = std::min(count, block.size());
      out_.write(block.data(), static_cast<std::streamsize>(n));
      count -= n;
    }
    return *this;
  }
  // `count` bytes of random_text(), written a block at a time.
  InputFile& random(std::size_t count, std::uint32_t seed, std::string_view alphabet = {},
                    char never = '\0') {
    RandomText source(seed, alphabet, never);
    while (count > 0) {
      const std::size_t n = std::min<std::size_t>(count, 64 * 1024);
      text(source.next(n));
      count -= n;
    }
    return *this;
  }
  const fs::path& path() {
    out_.flush();
    return path_;
  }

 private:
  fs::path path_;
  std::ofstream out_;
};

// Lines split at "\n"; a last line without its end is included.
inline std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The peak memory of the run is below `limit_kb`. Only checked outside the sanitizer
// build: there the figure holds the sanitizers' shadow memory and, through the fork,
// whatever the driver's own quarantine of freed memory holds.
inline ::testing::AssertionResult peak_below(const Outcome& o, long limit_kb) {
  if (kSanitized || o.peak_kb < limit_kb) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "peak memory " << o.peak_kb << " KB, limit "
                                       << limit_kb << " KB";
}

// The program ended by itself, within the time limit and the memory limit.
inline ::testing::AssertionResult ended_in_bounds(const Outcome& o) {
  if (o.timed_out) return ::testing::AssertionFailure() << "still running at the time limit";
  if (!o.exited) return ::testing::AssertionFailure() << "ended by signal " << o.signal;
  return peak_below(o, kPeakLimitKb);
}

}  // namespace robustness
