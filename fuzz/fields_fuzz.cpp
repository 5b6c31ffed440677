// Fuzz target: the fixed-column field readers, the editor number reader and the
// fixed-point field writer must accept any bytes without fault, and whatever they read
// must print within its field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/format.hpp"
#include "textio/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto integer = textio::read_integer_field(text);
  const auto real = textio::read_real_field(text);
  const auto editor = textio::read_editor_number(text);
  if (integer) {
    if (textio::integer(*integer, 12).size() != 12) __builtin_trap();
  }
  for (const auto value : {real, editor}) {
    if (!value) continue;
    for (int width = 0; width <= 14; ++width) {
      for (int decimals = 0; decimals <= 4; ++decimals) {
        if (textio::fixed(*value, width, decimals).size() != static_cast<std::size_t>(width))
          __builtin_trap();
      }
    }
  }
  return 0;
}
