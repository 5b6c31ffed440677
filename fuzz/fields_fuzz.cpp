// Fuzz target: the fixed-column field readers, the editor number reader and the
// fixed-point field writer must accept any bytes without fault, a real field must read
// as the correctly rounded value that strtof gives for the same number, and whatever
// they read must print within its field, exactly as the C library's conversion prints it.
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "textio/format.hpp"
#include "textio/input.hpp"

namespace {

// The deck number in the form strtof reads: blanks dropped, E for D, an E before a
// bare-sign exponent.
float strtof_reading(std::string_view text) {
  std::string normal;
  for (const char c : text) {
    if (c == ' ') continue;
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      normal += 'e';
    } else if ((c == '+' || c == '-') && !normal.empty() && normal.back() != 'e') {
      normal += 'e';
      normal += c;
    } else {
      normal += c;
    }
  }
  errno = 0;
  float value = std::strtof(normal.c_str(), nullptr);
  if (errno == ERANGE && std::fabs(value) < FLT_MIN) value = std::copysign(0.0f, value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto integer = textio::read_integer_field(text);
  const auto real = textio::read_real_field(text);
  const auto editor = textio::read_editor_number(text);
  if (real && text.find_first_not_of(' ') != std::string_view::npos) {
    const float expected = strtof_reading(text);
    if (std::memcmp(&*real, &expected, sizeof expected) != 0) __builtin_trap();
  }
  if (integer) {
    if (textio::integer(*integer, 12).size() != 12) __builtin_trap();
  }
  // Any four bytes also stand for a float bit pattern.
  std::optional<float> pattern;
  if (size >= 4) {
    float bits_value;
    std::memcpy(&bits_value, data, sizeof bits_value);
    pattern = bits_value;
  }
  std::string reference;
  for (const auto value : {real, editor, pattern}) {
    if (!value) continue;
    for (int width = 0; width <= 14; ++width) {
      for (int decimals = 0; decimals <= 7; ++decimals) {
        const std::string text = textio::fixed(*value, width, decimals);
        if (text.size() != static_cast<std::size_t>(width)) __builtin_trap();
        reference.clear();
        textio::append_fixed_by_c_library(reference, *value, width, decimals);
        if (text != reference) __builtin_trap();
      }
    }
  }
  return 0;
}
