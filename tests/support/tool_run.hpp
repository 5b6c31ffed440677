// Running the built `vtprop` tool from a test: its exit status and what it printed, each
// stream through a file of the test's directory.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

struct Outcome {
  int status;  // the exit status, -1 when it did not exit
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `tool arguments` through the shell, its output in dir/out and dir/err.
inline Outcome run_tool(const std::string& tool, const std::string& arguments, const std::filesystem::path& dir) {
  const std::string command =
      tool + " " + arguments + " > " + (dir / "out").string() + " 2> " + (dir / "err").string();
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

}  // namespace test_support
