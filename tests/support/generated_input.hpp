// An input stream made up as it is read, so that a test can feed a program far more
// input than it could hold, input that never ends, or input whose reading fails.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace test_support {

// A head, then a unit repeated a number of times (or for ever), then a tail; then the
// end of the input, or a failed read with the given errno value.
class GeneratedInput {
 public:
  static constexpr std::int64_t kForever = -1;

  GeneratedInput(std::string head, std::string unit, std::int64_t repeats, std::string tail,
                 int error_at_end = 0)
      : head_(std::move(head)),
        unit_(std::move(unit)),
        repeats_(repeats),
        tail_(std::move(tail)),
        error_at_end_(error_at_end) {}
  GeneratedInput(const GeneratedInput&) = delete;
  GeneratedInput& operator=(const GeneratedInput&) = delete;

  // A stream reading this input, with a large buffer; close it with fclose.
  std::FILE* open() {
    std::FILE* f = fopencookie(this, "r", {&GeneratedInput::read, nullptr, nullptr, nullptr});
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
  }

  // Bytes handed to the stream so far.
  std::int64_t bytes_read() const { return bytes_read_; }

 private:
  static ssize_t read(void* cookie, char* buffer, std::size_t size) {
    auto& g = *static_cast<GeneratedInput*>(cookie);
    std::size_t n = 0;
    while (n < size) {
      if (g.head_offset_ < g.head_.size()) {
        n += take(g.head_, g.head_offset_, buffer + n, size - n);
      } else if (!g.unit_.empty() && (g.repeats_ == kForever || g.done_ < g.repeats_)) {
        n += take(g.unit_, g.unit_offset_, buffer + n, size - n);
        if (g.unit_offset_ == g.unit_.size()) {
          g.unit_offset_ = 0;
          ++g.done_;
        }
      } else if (g.tail_offset_ < g.tail_.size()) {
        n += take(g.tail_, g.tail_offset_, buffer + n, size - n);
      } else {
        break;
      }
    }
    g.bytes_read_ += static_cast<std::int64_t>(n);
    if (n == 0 && g.error_at_end_ != 0) {
      errno = g.error_at_end_;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }

  // Copies what fits of `text` from `offset` on and moves the offset past it.
  static std::size_t take(const std::string& text, std::size_t& offset, char* buffer,
                          std::size_t room) {
    const std::size_t k = std::min(room, text.size() - offset);
    std::memcpy(buffer, text.data() + offset, k);
    offset += k;
    return k;
  }

  std::string head_;
  std::string unit_;
  std::int64_t repeats_;
  std::string tail_;
  int error_at_end_;
  std::size_t head_offset_ = 0;
  std::int64_t done_ = 0;        // whole units handed out
  std::size_t unit_offset_ = 0;  // into the current unit
  std::size_t tail_offset_ = 0;
  std::int64_t bytes_read_ = 0;
};

}  // namespace test_support
