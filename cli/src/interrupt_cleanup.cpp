#include "interrupt_cleanup.hpp"

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace vtprop::cli {
namespace {

// The handler may only touch what is set up before it is installed: the paths as NUL-
// terminated strings in one block that stays put while it is installed.
std::vector<char> g_names;  // NOLINT: the one thing a signal handler can reach
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

extern "C" void remove_and_reraise(int signal_number) {
  const char* name = g_names.data();
  const char* end = name + g_names.size();
  while (name < end) {
    ::unlink(name);
    name += std::strlen(name) + 1;
  }
  // Ends the process by the same signal, as without the handler.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::vector<std::string>& paths) {
  if (!g_names.empty()) throw std::logic_error("one RemoveOnInterrupt at a time");
  for (const std::string& path : paths) g_names.insert(g_names.end(), path.c_str(), path.c_str() + path.size() + 1);
  struct sigaction action {};
  action.sa_handler = remove_and_reraise;
  sigemptyset(&action.sa_mask);
  for (const int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_names.clear();
}

}  // namespace vtprop::cli
