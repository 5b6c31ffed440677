#include "text.hpp"

#include <simdjson.h>

namespace vtprop::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at `text[at]`, 0 when there is none.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned low = 0x80;
  unsigned high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // not overlong
    if (lead == 0xED) high = 0x9F;  // not a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // not overlong
    if (lead == 0xF4) high = 0x8F;  // not beyond U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  }
  return length;
}

// Appends the text's valid sequences through `each(out, sequence)`, an invalid byte as
// U+FFFD.
template <class Each>
void for_each_sequence(std::string& out, std::string_view text, Each&& each) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
    } else {
      each(out, text.substr(at, length));
      at += length;
    }
  }
}

}  // namespace

std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) {
    out += text;
    return;
  }
  for_each_sequence(out, text, [](std::string& o, std::string_view s) { o += s; });
}

void append_printable(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for_each_sequence(out, text, [](std::string& o, std::string_view s) {
    const auto c = static_cast<unsigned char>(s.front());
    if (s.size() == 1 && (c < 0x20 || c == 0x7f)) {
      o += "\\x";
      o += kHex[c >> 4];
      o += kHex[c & 15];
    } else if (s.size() == 2 && c == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0) {
      // U+0080 to U+009F, the controls a terminal may also obey.
      const auto code = static_cast<unsigned char>(s[1]);
      o += "\\u00";
      o += kHex[code >> 4];
      o += kHex[code & 15];
    } else {
      o += s;
    }
  });
}

std::string printable(std::string_view text) {
  std::string out;
  append_printable(out, text);
  return out;
}

std::string echo(std::string_view text, bool quoted) {
  std::string out = quoted ? "\"" : "";
  // Cut after the 64th character: a UTF-8 sequence, or one invalid byte, is one.
  std::size_t cut = 0;
  for (std::size_t characters = 0; cut < text.size() && characters < kEchoCharacters; ++characters) {
    const std::size_t length = sequence_length(text, cut);
    cut += length == 0 ? 1 : length;
  }
  append_printable(out, text.substr(0, cut));
  if (quoted) out += '"';
  if (cut < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace vtprop::cli
