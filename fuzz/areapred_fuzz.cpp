// Fuzz target: the area program on any bytes as the user's answers. It runs in a
// private directory, made once and emptied before every input, so each input starts
// with no output file of an earlier one. The program must end (at the end of the
// answers at the latest) without a fault, a leak or a hang.
//
// A single table may list up to 100 000 distances, and nothing bounds the number of
// tables a few kilobytes of answers can ask for. So that every input stays well inside
// the fuzzer's time limit, the answers run out (the program sees the end of its input,
// which it handles as the exit answer) at the first question after the fourth table,
// or once the output files hold more than 256 KB: at most one long table per input.
//
// Only the program itself runs in the private directory: libFuzzer reads and writes
// its corpus in the directory it was started in, and a crash reproducer is written
// there too (the artifact prefix is made absolute unless one is given).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "areapred/dialogue.hpp"

namespace {

// The private directory, made at the first input and removed at exit.
class WorkDirectory {
 public:
  WorkDirectory() {
    char pattern[] = "/tmp/areapred_fuzz.XXXXXX";
    if (mkdtemp(pattern) == nullptr) __builtin_trap();
    path_ = pattern;
  }
  ~WorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Removes whatever an earlier input created.
  void empty() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Enters a directory for its lifetime and returns to the one it came from.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& path) : back_(open(".", O_RDONLY)) {
    if (back_ < 0 || chdir(path.c_str()) != 0) __builtin_trap();
  }
  ~InDirectory() {
    if (fchdir(back_) != 0) __builtin_trap();
    close(back_);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int back_;
};

constexpr int kMaxTables = 4;
constexpr std::uintmax_t kMaxFileBytes = 256 * 1024;

// What the program has done so far with one input.
struct Budget {
  const std::filesystem::path* directory;
  int tables = 0;
  std::string tail;  // the end of the console output, to find a marker split across writes
  bool spent = false;

  // Checked at every question: once spent, the answers have run out for good.
  bool exhausted() {
    if (spent) return true;
    std::uintmax_t bytes = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(*directory, ignored)) {
      if (entry.is_regular_file(ignored)) bytes += entry.file_size(ignored);
    }
    spent = tables >= kMaxTables || bytes > kMaxFileBytes;
    return spent;
  }
};

// Every table starts on the console with a line of 31 asterisks.
constexpr std::string_view kTableMarker = "\n*******************************\n";

// The console: discarded, but scanned for the start of each table.
ssize_t console_write(void* cookie, const char* data, std::size_t size) {
  auto& budget = *static_cast<Budget*>(cookie);
  std::string text = budget.tail;
  text.append(data, size);
  for (std::size_t at = text.find(kTableMarker); at != std::string::npos;
       at = text.find(kTableMarker, at + kTableMarker.size())) {
    ++budget.tables;
  }
  // Keep a marker's worth less one, so that a marker is never counted twice.
  const std::size_t keep = kTableMarker.size() - 1;
  budget.tail = text.size() > keep ? text.substr(text.size() - keep) : text;
  return static_cast<ssize_t>(size);
}

// The answers, handed over one line at a time so that the budget is checked before
// each question is answered.
struct Answers {
  const char* data;
  std::size_t size;
  std::size_t at = 0;
  Budget* budget;
};

ssize_t answers_read(void* cookie, char* buffer, std::size_t room) {
  auto& answers = *static_cast<Answers*>(cookie);
  if (answers.at >= answers.size || answers.budget->exhausted()) return 0;
  std::size_t n = 0;
  while (n < room && answers.at < answers.size) {
    const char c = answers.data[answers.at++];
    buffer[n++] = c;
    if (c == '\n' || c == '\r') break;
  }
  return static_cast<ssize_t>(n);
}

}  // namespace

// A crash inside the program happens in the private directory; without an absolute
// artifact prefix its reproducer would land there and be removed with it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-artifact_prefix=", 17) == 0) return 0;
  }
  static std::string prefix = "-artifact_prefix=" + std::filesystem::current_path().string() + "/";
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(prefix.data());
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WorkDirectory work;
  work.empty();

  // A slash in an answer could only make the output-file name point out of the private
  // directory; it is replaced so that every file the program creates stays inside it.
  std::string answers(reinterpret_cast<const char*>(data), size);
  for (char& c : answers) {
    if (c == '/') c = '_';
  }
  Budget budget;
  budget.directory = &work.path();
  Answers reader{answers.data(), answers.size(), 0, &budget};
  std::FILE* in = fopencookie(&reader, "r", {answers_read, nullptr, nullptr, nullptr});
  std::FILE* out = fopencookie(&budget, "w", {nullptr, console_write, nullptr, nullptr});
  if (in == nullptr || out == nullptr) __builtin_trap();
  int status = 0;
  {
    const InDirectory inside(work.path());
    status = areapred::run_dialogue(in, out, out);
  }
  std::fclose(in);
  std::fclose(out);
  // The user ends the program, or the output file could not be opened.
  if (status != 0 && status != 1) __builtin_trap();
  return 0;
}
