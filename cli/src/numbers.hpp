// Numbers in table fields: read straight into single precision and written as the
// shortest text that reads back to the same value, so a float survives a round trip
// through a CSV or JSON file bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtprop::cli {

namespace detail {
// Powers of ten that are exact in single precision (5^10 < 2^24).
inline constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                              1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
}  // namespace detail

// Reads the plain decimal ([-]digits[.digits], at least one digit) that begins at `first`,
// the usual form of elevations and parameters, when it has at most 24 bits of digits and
// 10 decimals: the digits and the power of ten are then both exact floats, so their
// quotient, rounded once by the division, is the correctly rounded value. Returns where
// the decimal ends (the caller decides whether the token ends there), or nullptr when the
// text is not such a decimal (it may still be a number of another form, or a longer one).
// Inline: it is the inner loop of reading a profile. With `kEndsInNul` the caller promises
// a NUL at `last` (a padded buffer): it ends every run of digits, so the loops need not
// also compare with `last`, and the result is the same.
template <bool kEndsInNul = false>
inline const char* read_plain_decimal(const char* first, const char* last, float& value) {
  const auto within = [last](const char* p) { return kEndsInNul || p < last; };
  const bool negative = within(first) && *first == '-';
  const char* const integer = first + negative;
  const char* p = integer;
  std::uint64_t digits = 0;
  // Up to 19 digits cannot overflow 64 bits; the counts are checked once at the end.
  for (unsigned d; within(p) && (d = static_cast<unsigned char>(*p - '0')) < 10; ++p) {
    digits = digits * 10 + d;
  }
  auto count = p - integer;
  std::ptrdiff_t decimals = 0;
  if (within(p) && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned d; within(p) && (d = static_cast<unsigned char>(*p - '0')) < 10; ++p) {
      digits = digits * 10 + d;
    }
    decimals = p - fraction;
    count += decimals;
  }
  if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 24) || decimals > 10) return nullptr;
  const float magnitude = static_cast<float>(digits) / detail::kExactPowersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  return p;
}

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

// Why parse_float or parse_double gave nullopt, for a message: `"TEXT" is not a number`,
// or for a number whose magnitude the type cannot hold `"TEXT" is out of range: ...`.
std::string float_fault(std::string_view text);
std::string double_fault(std::string_view text);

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
