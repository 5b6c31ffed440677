#include "partial_files.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace vtprop::cli {

namespace {

// The handler may run at any moment on any thread: it reads a fixed table of paths, each
// published by its flag, and calls only unlink(2), signal(2) and raise(3), which are
// async-signal-safe. This table is the one state of the tool that is not a value passed
// along: a signal handler has no other way to reach it.
constexpr std::size_t kSlots = 64;
constexpr std::size_t kPathBytes = 4096;

struct Slot {
  std::atomic<bool> used{false};
  char path[kPathBytes];
};

Slot slots[kSlots];
std::mutex slots_mutex;  // between threads that register and take off files

extern "C" void remove_partial_files(int signal_number) {
  for (auto& slot : slots) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void remove_on_signal(const std::string& path) {
  if (path.size() >= kPathBytes) return;
  std::lock_guard lock(slots_mutex);
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = remove_partial_files;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
  }();
  (void)installed;
  for (auto& slot : slots) {
    if (!slot.used.load()) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.used.store(true);
      return;
    }
  }
}

void keep_on_signal(const std::string& path) {
  std::lock_guard lock(slots_mutex);
  for (auto& slot : slots) {
    if (slot.used.load() && path == slot.path) {
      slot.used.store(false);
      return;
    }
  }
}

}  // namespace vtprop::cli
