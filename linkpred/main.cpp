// The point-to-point program, built twice: `linkpred` (its own model variant, with a
// closing line) and `linkpred32` (the standard variant, no closing line).
#include <cstdio>

#include "linkpred/linkpred.hpp"
#include "textio/descriptors.hpp"

int main() {
  // A closed standard output stays a failed output: the reports cannot be written.
  if (!textio::guard_standard_descriptors()) return 1;
#if defined(LINKPRED_BUILD_LINKPRED)
  return linkpred::run_deck(stdin, stdout, stderr, vt::Variant::linkpred, true);
#else
  return linkpred::run_deck(stdin, stdout, stderr, vt::Variant::standard, false);
#endif
}
