// The one-line table editor of the parameter groups.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "areapred/console.hpp"
#include "areapred/parameters.hpp"

namespace areapred {

// Shows `count` fields (labels above, values between bars below) and reads one typed
// line cut into fields of 10 columns. A blank field keeps its value; a code field takes
// its first non-blank character (a byte of 96 or more less 32, so a to z become upper
// case); a number field takes a number. A field that is not a number stops the row
// there: in the first field the user is asked whether the program is finished, in a
// later one told "no, no, ..."; the row is then shown again. Returns 0 when the row is
// stored, 1 when the user ends the program (also at the end of input).
std::int32_t EDGRP(Console& console, std::int32_t count, std::string_view kinds,
                   std::span<const std::string> labels, std::span<Cell> values);

// The same for a whole group.
std::int32_t EDGRP(Console& console, ParameterGroup& group);

}  // namespace areapred
