// Timed program: one or more builds of a program on the same standard input, taking
// turns, each run in a fresh empty directory (the area program writes its table there)
// with output to /dev/null; prints the median CPU time (user + system) and wall time of
// each build, and each build's ratio to the first.
//
//   program_cpu_bench ROUNDS INPUT EXECUTABLE [EXECUTABLE ...]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Times {
  double cpu;
  double wall;
};

Times run_once(const std::string& executable, const std::string& input) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("program_cpu_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, environ) != 0) {
    std::perror(executable.c_str());
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::remove_all(dir);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", executable.c_str());
    std::exit(1);
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
          std::chrono::duration<double>(stop - start).count()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS INPUT EXECUTABLE [EXECUTABLE ...]\n", argv[0]);
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const std::string input = std::filesystem::absolute(argv[2]).string();
  std::vector<std::string> executables;
  for (int i = 3; i < argc; ++i) executables.push_back(std::filesystem::absolute(argv[i]).string());
  std::vector<std::vector<double>> cpu(executables.size());
  std::vector<std::vector<double>> wall(executables.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t e = 0; e < executables.size(); ++e) {
      const Times t = run_once(executables[e], input);
      cpu[e].push_back(t.cpu);
      wall[e].push_back(t.wall);
    }
  }
  const double first = median(cpu[0]);
  for (std::size_t e = 0; e < executables.size(); ++e) {
    const double c = median(cpu[e]);
    std::printf("%s: median of %d runs %.4f s CPU, %.4f s wall; CPU %.2f x the first\n",
                executables[e].c_str(), rounds, c, median(wall[e]), c / first);
  }
  return 0;
}
