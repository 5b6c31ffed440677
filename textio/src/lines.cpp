#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "textio/input.hpp"

namespace textio {

namespace {

constexpr std::int64_t kLastLineNumber = std::numeric_limits<std::int64_t>::max();

// A block of the descriptor's input: large enough that a read costs little per line.
constexpr std::size_t kBlockSize = 1 << 16;

}  // namespace

LineReader::LineReader(std::FILE* in, std::size_t keep)
    : in_(in), keep_(keep), descriptor_(in != nullptr ? ::fileno(in) : -1) {}

void LineReader::count_line() {
  if (line_number_ < kLastLineNumber) ++line_number_;
}

bool LineReader::fill() {
  if (taken_ < filled_) return true;
  if (ended_) return false;
  // Not cleared: only what a read fills is ever looked at.
  if (block_ == nullptr) block_.reset(new char[kBlockSize]);
  for (;;) {
    const ssize_t n = ::read(descriptor_, block_.get(), kBlockSize);
    taken_ = 0;
    filled_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n > 0) return true;
    if (n == 0) {
      ended_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
}

bool LineReader::next(std::string& line) {
  // A stream that failed once is not read again: its next read may seem to succeed.
  if (error_ != 0) {
    line.clear();
    return false;
  }
  if (descriptor_ < 0) return next_by_character(line);

  line.clear();
  if (!fill()) return false;
  if (skip_newline_) {
    skip_newline_ = false;
    if (block_[taken_] == '\n') {
      ++taken_;
      if (!fill()) return false;
    }
  }
  // The kept characters go into the line; the rest is dropped. The block is searched
  // for the line end, then the line's part of it is taken at once.
  for (;;) {
    const char* begin = block_.get() + taken_;
    const char* end = block_.get() + filled_;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end - begin));
    const char* stop = newline != nullptr ? newline : end;
    const auto* ret = static_cast<const char*>(std::memchr(begin, '\r', stop - begin));
    if (ret != nullptr) stop = ret;
    const auto length = static_cast<std::size_t>(stop - begin);
    if (line.size() < keep_) line.append(begin, std::min(length, keep_ - line.size()));
    taken_ += length;
    if (stop != end) {
      // A '\r' ends the line at once; a '\n' right after it is taken with the next
      // read, so an interactive reader never waits for a character beyond the line.
      skip_newline_ = *stop == '\r';
      ++taken_;
      count_line();
      return true;
    }
    if (!fill()) {
      if (error_ != 0) {
        line.clear();
        return false;
      }
      // The last line, without a line end.
      count_line();
      return true;
    }
  }
}

bool LineReader::next_by_character(std::string& line) {
  // One reader owns the stream, so the per-character lock of getc buys nothing.
  int c = getc_unlocked(in_);
  if (skip_newline_) {
    skip_newline_ = false;
    if (c == '\n') c = getc_unlocked(in_);
  }
  // EOF is the end of the input or a failed read; errno tells the reason of the latter.
  const auto failed = [this] {
    if (!std::ferror(in_)) return false;
    error_ = errno != 0 ? errno : EIO;
    return true;
  };
  if (c == EOF) {
    failed();
    line.clear();
    return false;
  }
  // The kept characters go straight into the line's room; the rest is read and dropped.
  line.resize(keep_);
  std::size_t length = 0;
  while (c != EOF && c != '\n' && c != '\r') {
    if (length < keep_) line[length++] = static_cast<char>(c);
    c = getc_unlocked(in_);
  }
  if (c == EOF && failed()) {
    line.clear();
    return false;
  }
  line.resize(length);
  if (c == '\r') skip_newline_ = true;
  count_line();
  return true;
}

std::int64_t LineReader::next_line_number() const {
  return line_number_ < kLastLineNumber ? line_number_ + 1 : kLastLineNumber;
}

std::string_view columns(std::string_view line, int first, int last) {
  const auto begin = static_cast<std::size_t>(first - 1);
  if (first < 1 || last < first || begin >= line.size()) return {};
  const auto end = std::min(line.size(), static_cast<std::size_t>(last));
  return line.substr(begin, end - begin);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }

std::string without_blanks(std::string_view field) {
  std::string text;
  for (char c : field) {
    if (c != ' ') text += c;
  }
  return text;
}

// Powers of ten that are exact in single precision.
constexpr float exact_powers_of_ten[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                         1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Reads a decimal number in one pass: [sign] digits [. digits] | [sign] . digits, then
// an optional exponent of E/D in either case (or, when allowed, a bare sign) and digits.
// Blanks are skipped anywhere when `skip_blanks` is set, and are not part of a number
// otherwise.
//
// A number of at most seven significant digits and a decimal exponent within 10 is one
// exact integer times or divided by one exact power of ten: that single rounded
// operation gives the correctly rounded value, as strtof would, at a fraction of its
// cost. Any other number goes to strtof.
std::optional<float> parse_real(std::string_view s, bool bare_sign_exponent, bool skip_blanks) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  const auto skip = [&] {
    if (skip_blanks) {
      while (i < n && s[i] == ' ') ++i;
    }
  };

  skip();
  bool negative = false;
  if (i < n && is_sign(s[i])) {
    negative = s[i++] == '-';
    skip();
  }
  // The counts stop where they stop mattering, so no length of text can make them wrap:
  // eight significant digits already rule out the quick path, and so does an exponent
  // far below -10 even after the largest written exponent (10 009) is added.
  constexpr int kLowestExponent = -100000;
  std::int32_t mantissa = 0;
  int significant = 0;
  int exponent = 0;  // of the last digit read
  bool any_digit = false;
  bool after_point = false;
  for (;;) {
    if (i < n && is_digit(s[i])) {
      const int digit = s[i++] - '0';
      any_digit = true;
      if ((significant > 0 || digit != 0) && significant <= 7) {
        ++significant;
        if (significant <= 7) mantissa = mantissa * 10 + digit;
      }
      if (after_point && exponent > kLowestExponent) --exponent;
    } else if (i < n && s[i] == '.' && !after_point) {
      ++i;
      after_point = true;
    } else {
      break;
    }
    skip();
  }
  if (!any_digit) return std::nullopt;

  int written = 0;
  bool written_negative = false;
  if (i < n) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      ++i;
      skip();
    } else if (!(bare_sign_exponent && is_sign(c))) {
      return std::nullopt;
    }
    if (i < n && is_sign(s[i])) {
      written_negative = s[i++] == '-';
      skip();
    }
    bool any_exponent_digit = false;
    while (i < n && is_digit(s[i])) {
      if (written <= 1000) written = written * 10 + (s[i] - '0');
      ++i;
      any_exponent_digit = true;
      skip();
    }
    if (!any_exponent_digit) return std::nullopt;
  }
  if (i != n) return std::nullopt;

  exponent += written_negative ? -written : written;
  if (significant <= 7 && exponent >= -10 && exponent <= 10) {
    float value = static_cast<float>(mantissa);
    value = exponent < 0 ? value / exact_powers_of_ten[-exponent]
                         : value * exact_powers_of_ten[exponent];
    return negative ? -value : value;
  }

  // The same number in the form strtof reads.
  std::string normal;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[k];
    if (c == ' ') continue;
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      normal += 'e';
    } else if (is_sign(c) && !normal.empty() && normal.back() != 'e') {
      normal += 'e';  // a bare-sign exponent
      normal += c;
    } else {
      normal += c;
    }
  }
  errno = 0;
  float value = std::strtof(normal.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;
  if (errno == ERANGE && std::fabs(value) < FLT_MIN) value = std::copysign(0.0f, value);
  return value;
}

}  // namespace

std::optional<std::int32_t> read_integer_field(std::string_view field) {
  const std::string s = without_blanks(field);
  if (s.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (is_sign(s[0])) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    value = value * 10 + (s[i] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<float> read_real_field(std::string_view field) {
  if (field.find_first_not_of(' ') == std::string_view::npos) return 0.0f;
  return parse_real(field, true, true);
}

std::optional<float> read_editor_number(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(' ');
  return parse_real(text.substr(first, last - first + 1), false, false);
}

}  // namespace textio
