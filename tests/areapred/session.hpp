// Helpers for driving the area program in a test: scripted answers in, the console and
// the output files read back, each test in a directory of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "areapred/console.hpp"

namespace areapred_test {

// A stream holding `text`, positioned at its start.
inline std::FILE* stream_with(std::string_view text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

// Everything written to `f` so far.
inline std::string contents(std::FILE* f) {
  std::fflush(f);
  const long end = std::ftell(f);
  std::string text(static_cast<std::size_t>(end), '\0');
  std::rewind(f);
  const std::size_t got = std::fread(text.data(), 1, text.size(), f);
  text.resize(got);
  std::fseek(f, 0, SEEK_END);
  return text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The lines of `text`, split at "\n" (a last line without its end included).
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

// A typed row of the table editor: each field padded to its 10 columns.
inline std::string row(std::initializer_list<std::string_view> fields) {
  std::string line;
  for (std::string_view field : fields) {
    const std::size_t start = line.size();
    line += field;
    line.resize(start + 10, ' ');
  }
  return line + "\n";
}

// A console reading scripted answers and writing into a temporary stream.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(std::string_view answers)
      : in_(stream_with(answers)), out_(std::tmpfile()), console_(in_, out_) {}
  ~ScriptedConsole() {
    std::fclose(in_);
    std::fclose(out_);
  }
  ScriptedConsole(const ScriptedConsole&) = delete;
  ScriptedConsole& operator=(const ScriptedConsole&) = delete;

  areapred::Console& console() { return console_; }
  std::string shown() { return contents(out_); }

 private:
  std::FILE* in_;
  std::FILE* out_;
  areapred::Console console_;
};

// Each test runs in a fresh temporary directory, the current one while it runs.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "areapred-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }
  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path directory_;
};

}  // namespace areapred_test
