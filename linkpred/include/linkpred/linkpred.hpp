// The point-to-point program: reads a deck and writes one report per requested run.
#pragma once

#include <cstdio>

#include "vt/model.hpp"

namespace linkpred {

// Runs the whole program on the given streams with a model of the given variant and
// returns the exit status: 0 after an END record (then the closing line
// "Stop - Program terminated." when asked for), 1 with a diagnostic on `err` when a
// field is not a number, the input ends before an END record, or the reports could not
// be written.
int run_deck(std::FILE* in, std::FILE* out, std::FILE* err, vt::Variant variant,
             bool closing_line);

}  // namespace linkpred
