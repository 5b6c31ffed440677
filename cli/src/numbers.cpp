#include "numbers.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace vtprop::cli {

namespace {

// A field's number without the blanks around it and without a leading '+'.
std::string_view number_token(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

// Powers of ten that are exact in single precision (5^10 < 2^24).
constexpr float kExactPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                       1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Plain decimals of at most 24 bits of digits and 10 decimals, the usual form of
// elevations and parameters: the digits and the power of ten are both exact floats, so
// their quotient, rounded once by the division, is the correctly rounded value.
bool read_short_decimal(std::string_view text, float& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  // Up to 19 digits cannot overflow 64 bits; more are left to the general conversion.
  std::uint64_t digits = 0;
  const char* const first = p;
  for (; p < end && digit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
  std::ptrdiff_t count = p - first;
  std::ptrdiff_t decimals = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    for (; p < end && digit(*p); ++p) digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    decimals = p - fraction;
    count += decimals;
  }
  if (p != end || count == 0 || count > 19 || digits > (1u << 24) || decimals > 10) return false;
  const float magnitude = static_cast<float>(digits) / kExactPowersOfTen[decimals];
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<float> parse_float_token(std::string_view text) {
  float value = 0.0f;
  if (read_short_decimal(text, value)) return value;
  // A value too large or too small for a float is refused rather than clamped.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> parse_float(std::string_view text) {
  return parse_float_token(number_token(text));
}

std::optional<double> parse_double(std::string_view text) {
  text = number_token(text);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void append_float(std::string& out, float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_double(std::string& out, double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_integer(std::string& out, long long value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string float_text(float value) {
  std::string text;
  append_float(text, value);
  return text;
}

}  // namespace vtprop::cli
