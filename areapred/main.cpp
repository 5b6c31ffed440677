#include <cstdio>

#include "areapred/dialogue.hpp"
#include "textio/descriptors.hpp"

int main() {
  const auto closed = textio::guard_standard_descriptors();
  if (!closed) return 1;
  // The tables are the product: without a console they still reach their file, and the
  // dialogue goes nowhere instead of failing.
  std::FILE* console = closed->output ? std::fopen("/dev/null", "w") : stdout;
  if (console == nullptr) return 1;
  return areapred::run_dialogue(stdin, console, stderr);
}
