// The point-to-point program, built twice: `linkpred` (its own model variant, with a
// closing line) and `linkpred32` (the standard variant, no closing line).
#include <cstdio>

#include "linkpred/linkpred.hpp"

int main() {
#if defined(LINKPRED_BUILD_LINKPRED)
  return linkpred::run_deck(stdin, stdout, stderr, vt::Variant::linkpred, true);
#else
  return linkpred::run_deck(stdin, stdout, stderr, vt::Variant::standard, false);
#endif
}
