#include <cmath>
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

}  // namespace

void append_fixed(std::string& out, float value, int width, int decimals) {
  if (std::isnan(value)) {
    append_right(out, "NaN", width);
    return;
  }
  if (std::isinf(value)) {
    if (value > 0.0f) {
      append_right(out, width >= 8 ? "Infinity" : "Inf", width);
    } else {
      append_right(out, width >= 9 ? "-Infinity" : "-Inf", width);
    }
    return;
  }
  if (decimals < 0) decimals = 0;
  if (decimals > 40) decimals = 40;
  // "%#.*f" rounds the exact binary value to the decimals, ties to even, keeps the
  // point when there are no decimals and the minus sign of a value that rounds to 0.
  char buffer[96];
  const int length =
      std::snprintf(buffer, sizeof buffer, "%#.*f", decimals, static_cast<double>(value));
  std::string_view text(buffer, static_cast<std::size_t>(length));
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

std::string fixed(float value, int width, int decimals) {
  std::string out;
  append_fixed(out, value, width, decimals);
  return out;
}

void append_integer(std::string& out, long long value, int width) {
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%lld", value);
  append_right(out, std::string_view(buffer, static_cast<std::size_t>(length)), width);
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
