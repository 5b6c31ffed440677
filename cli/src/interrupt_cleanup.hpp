// Files that must not outlive an interrupted run: while a RemoveOnInterrupt is alive,
// SIGINT and SIGTERM remove its files before the process ends by the signal as it would
// have without the handler. SIGKILL cannot be caught: what it interrupts stays.
#pragma once

#include <string>
#include <vector>

namespace vtprop::cli {

class RemoveOnInterrupt {
 public:
  // Installs the handler for `paths` (files that may or may not exist yet). One at a time.
  explicit RemoveOnInterrupt(const std::vector<std::string>& paths);
  // Restores the handlers that were there before; the files are left as they are.
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
};

}  // namespace vtprop::cli
