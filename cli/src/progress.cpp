/*
 * Turns row and byte counts into a one-line status that overwrites itself on a terminal. Calls to
 * update() that come too early or too close together write nothing. finish(), which the destructor
 * also runs, erases the line so that later output starts on an empty one.
 */
#include "progress.hpp"

#include <cmath>
#include <unistd.h>

namespace vtprop::cli {

namespace {

// Rounds up, so a positive time left never shows as 0:00: 3.2 s gives 0:04, and 3725 s gives
// 1:02:05.
std::string duration_text(double seconds) {
  const auto total = static_cast<long long>(std::ceil(seconds));
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long secs = total % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  }
  return text;
}

}  // namespace

std::string progress_text(std::uint64_t rows, double elapsed_s, std::uint64_t bytes_done,
                          std::optional<std::uint64_t> bytes_total) {
  std::string text = std::to_string(rows) + " rows";
  if (elapsed_s > 0.0) {
    text += ", " + std::to_string(std::llround(static_cast<double>(rows) / elapsed_s)) + " rows/s";
  }
  // Assumes bytes keep their average pace: 1000 of 4000 in 10 s leaves 10 * 3000 / 1000 = 30 s,
  // shown as 0:30.
  if (bytes_total && *bytes_total > 0 && bytes_done > 0 && elapsed_s > 0.0) {
    const double done = static_cast<double>(bytes_done);
    const double left = static_cast<double>(*bytes_total) - done;
    text += ", " + duration_text(left > 0.0 ? elapsed_s * left / done : 0.0) + " left";
  }
  return text;
}

Progress::Progress(std::FILE* stream, bool enabled, std::optional<std::uint64_t> bytes_total)
    : stream_(stream),
      enabled_(enabled && isatty(fileno(stream)) == 1),
      bytes_total_(bytes_total),
      start_(Clock::now()),
      last_(start_) {}

Progress::~Progress() { finish(); }

void Progress::update(std::uint64_t rows, std::uint64_t bytes_done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The first line waits a full second; later ones are at least 200 ms apart.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
    return;
  }
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Carriage return, the text, then erase what a longer previous line left.
  std::fprintf(stream_, "\r%s\033[K", progress_text(rows, elapsed, bytes_done, bytes_total_).c_str());
  std::fflush(stream_);
  shown_ = true;
}

void Progress::finish() {
  // A repeated call, such as the destructor's after an explicit one, writes nothing.
  if (!shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}

}  // namespace vtprop::cli
