#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "textio/format.hpp"

namespace textio {

namespace {

void append_right(std::string& out, std::string_view text, int width) {
  if (width <= 0) return;
  const auto w = static_cast<std::size_t>(width);
  if (text.size() > w) {
    out.append(w, '*');
    return;
  }
  out.append(w - text.size(), ' ');
  out += text;
}

// Largest decimals of the exact path: 2^24 * 10^6 * 2^16 stays below 2^63.
constexpr int kExactDecimals = 6;
// Largest binary exponent of the exact path (values below 2^40).
constexpr int kExactExponent = 16;
constexpr std::uint64_t kPowersOfTen[kExactDecimals + 1] = {1,      10,      100,    1000,
                                                            10'000, 100'000, 1'000'000};

// The text "%#.*f" gives for `value` (finite): the exact binary value m * 2^e scaled by
// 10^decimals and rounded to an integer, ties to even, then split at the point. Returns
// the length, or 0 when the value or the decimals are beyond the exact path.
std::size_t exact_fixed_text(float value, int decimals, char* buffer) {
  if (decimals > kExactDecimals) return 0;
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const auto biased = static_cast<int>((bits >> 23) & 0xffu);
  std::uint64_t mantissa = bits & 0x7fffffu;
  int exponent = -149;  // subnormal
  if (biased != 0) {
    mantissa |= 0x800000u;
    exponent = biased - 150;
  }
  if (exponent > kExactExponent) return 0;

  const std::uint64_t scale = kPowersOfTen[decimals];
  const std::uint64_t scaled = mantissa * scale;  // below 2^44
  std::uint64_t n = 0;
  if (exponent >= 0) {
    n = scaled << exponent;
  } else if (exponent > -64) {
    const int shift = -exponent;
    n = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (n & 1u) != 0)) ++n;
  }
  // Shifts of 64 or more leave a value below 2^44 / 2^64: it rounds to 0.

  char* p = buffer;
  if (negative) *p++ = '-';
  const std::uint64_t whole = n / scale;
  std::uint64_t fraction = n % scale;
  p = std::to_chars(p, p + 24, whole).ptr;
  *p++ = '.';
  for (int k = decimals - 1; k >= 0; --k) {
    p[k] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  p += decimals;
  return static_cast<std::size_t>(p - buffer);
}

// Width, leading zero and asterisks for the "%#.*f" text of a finite value.
void append_fixed_text(std::string& out, char* buffer, std::size_t length, int width,
                       int decimals) {
  std::string_view text(buffer, length);
  const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
  if (text.size() > w && decimals > 0) {
    // The leading 0 goes only when that is the only way to fit.
    if (text.starts_with("0.")) {
      text.remove_prefix(1);
    } else if (text.starts_with("-0.")) {
      buffer[1] = '-';
      text = std::string_view(buffer + 1, text.size() - 1);
    }
  }
  append_right(out, text, width);
}

// NaN and the infinities; false for a finite value.
bool append_non_finite(std::string& out, float value, int width) {
  if (std::isnan(value)) {
    append_right(out, "NaN", width);
    return true;
  }
  if (std::isinf(value)) {
    if (value > 0.0f) {
      append_right(out, width >= 8 ? "Infinity" : "Inf", width);
    } else {
      append_right(out, width >= 9 ? "-Infinity" : "-Inf", width);
    }
    return true;
  }
  return false;
}

int clamp_decimals(int decimals) { return decimals < 0 ? 0 : (decimals > 40 ? 40 : decimals); }

}  // namespace

void append_fixed(std::string& out, float value, int width, int decimals) {
  if (append_non_finite(out, value, width)) return;
  decimals = clamp_decimals(decimals);
  char buffer[96];
  std::size_t length = exact_fixed_text(value, decimals, buffer);
  if (length == 0) {
    // Large values and many decimals: the C library's conversion.
    length = static_cast<std::size_t>(
        std::snprintf(buffer, sizeof buffer, "%#.*f", decimals, static_cast<double>(value)));
  }
  append_fixed_text(out, buffer, length, width, decimals);
}

void append_fixed_by_c_library(std::string& out, float value, int width, int decimals) {
  if (append_non_finite(out, value, width)) return;
  decimals = clamp_decimals(decimals);
  // "%#.*f" rounds the exact binary value to the decimals, ties to even, keeps the
  // point when there are no decimals and the minus sign of a value that rounds to 0.
  char buffer[96];
  const auto length = static_cast<std::size_t>(
      std::snprintf(buffer, sizeof buffer, "%#.*f", decimals, static_cast<double>(value)));
  append_fixed_text(out, buffer, length, width, decimals);
}

std::string fixed(float value, int width, int decimals) {
  std::string out;
  append_fixed(out, value, width, decimals);
  return out;
}

void append_integer(std::string& out, long long value, int width) {
  char buffer[24];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  append_right(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)), width);
}

std::string integer(long long value, int width) {
  std::string out;
  append_integer(out, value, width);
  return out;
}

void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace textio
