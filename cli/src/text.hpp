// Text from outside in messages and outputs: control bytes escaped, bytes that are not
// UTF-8 replaced, long values cut, so that a diagnostic is always one whole line and every
// output is valid in its format whatever the input's bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vtprop::cli {

// The byte offset (from 0) of the first byte of `text` that does not begin or continue a
// valid UTF-8 sequence (an overlong form, a surrogate or a value beyond U+10FFFF is not
// valid); nullopt when the whole text is valid.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text);

// Appends `text` with every invalid UTF-8 sequence written as U+FFFD.
void append_utf8(std::string& out, std::string_view text);

// Appends `text` as one printable line: control bytes (below 0x20 and 0x7f) written as
// \xNN, the controls U+0080 to U+009F as \u00NN, invalid UTF-8 as U+FFFD.
void append_printable(std::string& out, std::string_view text);
std::string printable(std::string_view text);

// A value of the input in a message: printable, in double quotes unless `quoted` is
// false, and a text of more than 64 characters cut there and followed by "... (N bytes)"
// with its whole length.
inline constexpr std::size_t kEchoCharacters = 64;
std::string echo(std::string_view text, bool quoted = true);

}  // namespace vtprop::cli
