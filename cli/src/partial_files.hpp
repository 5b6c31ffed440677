// Files a run is still writing, removed when SIGINT or SIGTERM ends it: an interrupted run
// leaves none of its partial files behind (SIGKILL cannot be caught: it leaves them).
#pragma once

#include <string>

namespace vtprop::cli {

// Registers a file to remove if SIGINT or SIGTERM arrives (installing the handler the
// first time); at most 64 files at once, the others are not registered.
void remove_on_signal(const std::string& path);
// Takes a file off the list: it was renamed or removed.
void keep_on_signal(const std::string& path);

}  // namespace vtprop::cli
