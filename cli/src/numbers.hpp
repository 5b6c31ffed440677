// Numbers in table fields: read straight into single precision and written as the
// shortest text that reads back to the same value, so a float survives a round trip
// through a CSV or JSON file bit for bit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vtprop::cli {

// The text without the blanks and tabs around it.
std::string_view trim_blanks(std::string_view text);

// Reads a whole field as a float: optional blanks around a decimal or exponent form
// (a leading '+' is allowed); anything else, an empty field included, gives nullopt.
// "nan" and "inf" are read as such (the prediction refuses them with its own message).
std::optional<float> parse_float(std::string_view text);

// The same for a token with nothing around it (no blanks, no '+').
std::optional<float> parse_float_token(std::string_view text);

// Reads a whole field as a double (coordinates), with the same rules.
std::optional<double> parse_double(std::string_view text);

// Appends the shortest decimal text that reads back as `value` ("nan", "inf", "-inf"
// for the non-finite values).
void append_float(std::string& out, float value);

// The same for a double (coordinates, distances along a geodesic).
void append_double(std::string& out, double value);

// Appends a decimal integer.
void append_integer(std::string& out, long long value);

// The shortest text of a float as a string (column names, messages).
std::string float_text(float value);

}  // namespace vtprop::cli
