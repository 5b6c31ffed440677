// The area-prediction program: edit the parameter set, name the output file, tabulate.
#pragma once

#include <cstdio>

namespace areapred {

// Runs the whole program in the current directory: answers are read from `in`, the
// dialogue is written to `out`, a failure to open or write the output file is reported
// on `err`. Returns the exit status: 0 when the user ends the program (or the input
// ends), 1 when the input cannot be read, the output file can be neither created nor
// opened for writing, or what was written to it (or to `out`) did not all reach it.
int run_dialogue(std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace areapred
