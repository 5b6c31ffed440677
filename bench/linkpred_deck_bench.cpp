// Timed program: the real linkpred executable on a deck of many runs of one 600-interval
// profile, output to /dev/null; prints the wall time.
//
//   linkpred_deck_bench [runs] [executable]
//
// Two decks are timed: one profile followed by `runs` RUN records, and `runs` groups
// that each read the whole profile again and run it.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

constexpr int kIntervals = 600;

// Rolling terrain with a ridge two thirds along the path, elevations in metres.
std::string profile_group() {
  std::string deck;
  char line[128];
  // PROFILE: 60 km in 0.1 km intervals.
  std::snprintf(line, sizeof line, "%-10s%10s%10s\n", " 2", "60.", "0.1");
  deck += line;
  int written = 0;
  while (written <= kIntervals) {
    const int count = std::min(15, kIntervals + 1 - written);
    const bool last = written + count > kIntervals;
    std::snprintf(line, sizeof line, "%d%2d  ", last ? 1 : 0, count);
    std::string record = line;
    for (int k = 0; k < count; ++k) {
      const double x = static_cast<double>(written + k) / kIntervals;
      const double ridge = 180.0 * std::exp(-std::pow((x - 0.66) / 0.05, 2.0));
      const double elevation = 120.0 + 40.0 * std::sin(17.0 * x) + 15.0 * std::sin(61.0 * x) +
                               ridge;
      std::snprintf(line, sizeof line, "%5.0f", elevation);
      record += line;
    }
    deck += record + "\n";
    written += count;
  }
  return deck;
}

std::string deck(int runs, bool reread_profile) {
  // PARAMETERS: vertical, climate 5, 900 MHz, 30 m and 10 m, sea-level refractivity 301.
  char line[128];
  std::snprintf(line, sizeof line, "%-10s%10s%10s%10s%10s\n", " 715", "900.", "30.", "10.", "301.");
  std::string text = line;
  std::snprintf(line, sizeof line, "%-10s%10s%10s%10s\n", " 4", "50.", "90.", "10.");
  text += line;
  const std::string profile = profile_group();
  if (!reread_profile) text += profile;
  for (int k = 0; k < runs; ++k) {
    if (reread_profile) {
      std::string group = profile;
      group[0] = '1';  // the run digit of the PROFILE record
      text += group;
    } else {
      text += " 8\n";
    }
  }
  text += "\n";
  return text;
}

// Runs the executable with the file as standard input and /dev/null as standard output.
double time_run(const char* executable, const std::string& path, int& status) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(executable), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, executable, &actions, nullptr, argv, environ) != 0) {
    std::perror(executable);
    std::exit(1);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10000;
  const char* executable = argc > 2 ? argv[2] : LINKPRED_EXECUTABLE;
  for (const bool reread : {false, true}) {
    char path[] = "/tmp/linkpred_deck_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
      std::perror("mkstemp");
      return 1;
    }
    const std::string text = deck(runs, reread);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("write");
      return 1;
    }
    close(fd);
    // The best of three, so that a cold start of the machine does not count.
    double best = 1e30;
    int status = 0;
    for (int k = 0; k < 3; ++k) best = std::min(best, time_run(executable, path, status));
    unlink(path);
    if (status != 0) {
      std::fprintf(stderr, "%s exited with status %d\n", executable, status);
      return 1;
    }
    std::printf("%s: %d runs of a %d-interval profile%s: %.3f s wall (%.1f us per run)\n",
                executable, runs, kIntervals, reread ? ", each reading the profile" : "",
                best, 1e6 * best / runs);
  }
  return 0;
}
