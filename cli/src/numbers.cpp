#include "numbers.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "text.hpp"

namespace vtprop::cli {

namespace {

// A field's number without the blanks around it and without a leading '+'.
std::string_view number_token(std::string_view text) {
  text = trim_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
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
  const char* const last = text.data() + text.size();
  // (An empty view may have no data: nullptr, "not a plain decimal", would equal its end.)
  if (const char* end = read_plain_decimal(text.data(), last, value); end != nullptr && end == last) {
    return value;
  }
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

namespace {

// Whether the text is a number in the form from_chars reads, too large or too small for T.
template <class T>
bool out_of_range(std::string_view text) {
  text = number_token(text);
  T value;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc::result_out_of_range && end == text.data() + text.size();
}

}  // namespace

std::string float_fault(std::string_view text) {
  if (out_of_range<float>(text)) {
    return echo(text) + " is out of range: a single-precision number has a magnitude of 0 or "
                        "from 1.4e-45 to 3.4e38";
  }
  return echo(text) + " is not a number";
}

std::string double_fault(std::string_view text) {
  if (out_of_range<double>(text)) {
    return echo(text) + " is out of range: a double-precision number has a magnitude of 0 or "
                        "from 4.9e-324 to 1.8e308";
  }
  return echo(text) + " is not a number";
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
