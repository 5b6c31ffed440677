// One table of basic transmission loss quantiles against distance.
#pragma once

#include <cstdio>

#include "areapred/console.hpp"
#include "areapred/parameters.hpp"
#include "vt/model.hpp"

namespace areapred {

// Normalises and decodes the parameter set, prepares the model for area mode and writes
// the table: the echo of the inputs, the service line, the headers, one row per
// distance (then a note when the table was cut at its maximum length), and the warning
// of the highest level the model raised, the out-of-range one when any loss of a row is
// not finite. The output file gets every record as it stands; the console the same
// except that of the rows it shows only the first.
void tabulate(vt::Model& model, AreaParameters& parameters, Console& console, std::FILE* file);

}  // namespace areapred
