// Fixed-point (Fw.d) and integer (Iw) fields of printed output.
#pragma once

#include <string>
#include <string_view>

namespace textio {

// Appends `value` as a fixed-point field of `width` characters with `decimals`
// decimals: the exact binary value rounded to the decimals (ties to even),
// right-justified, always with a point (with 0 decimals the point ends the number),
// a minus sign on every negative value (also one that rounds to zero), a leading 0
// kept when it fits and dropped when that is the only way to fit, and `width`
// asterisks when it does not fit. NaN prints "NaN", infinities "Infinity"/"Inf" and
// "-Infinity"/"-Inf" as the width allows.
void append_fixed(std::string& out, float value, int width, int decimals);
std::string fixed(float value, int width, int decimals);
// The same field through the C library's "%#.*f" conversion of the value as a double:
// what append_fixed is proved against.
void append_fixed_by_c_library(std::string& out, float value, int width, int decimals);

// Appends `value` right-justified in `width` characters, or `width` asterisks.
void append_integer(std::string& out, long long value, int width);
std::string integer(long long value, int width);

// Appends `text` padded with blanks to `width` characters (never cut).
void append_padded(std::string& out, std::string_view text, std::size_t width);

}  // namespace textio
