// The standard descriptors a program may be started without.
#pragma once

#include <optional>

namespace textio {

// Which of the standard descriptors 0, 1 and 2 were closed when the program started.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Reopens every closed standard descriptor on /dev/null, so that no file the program
// opens later can get its number and be taken for a standard stream. Each is opened in
// the direction it is not used in, so it stays what it was: reading a closed input, or
// writing a closed output or error stream, still fails with EBADF. Call it first thing
// in main, before any stream is used. nullopt when /dev/null cannot be opened; the
// program must not go on then.
std::optional<ClosedStandardDescriptors> guard_standard_descriptors();

}  // namespace textio
