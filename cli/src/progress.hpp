// The progress line of a long batch run: written on standard error over itself, only
// when standard error is a terminal and the run has lasted more than a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vtprop::cli {

// The text of the line, e.g. "12000 rows, 5400 rows/s, 0:04 left": rows done and rate,
// and the time left when the input's size is known (from the bytes read so far).
std::string progress_text(std::uint64_t rows, double elapsed_s, std::uint64_t bytes_done,
                          std::optional<std::uint64_t> bytes_total);

class Progress {
 public:
  // `enabled` is false for --quiet; the line is also off when `stream` is not a terminal.
  Progress(std::FILE* stream, bool enabled, std::optional<std::uint64_t> bytes_total);
  ~Progress();

  void update(std::uint64_t rows, std::uint64_t bytes_done);
  // Clears the line if one was written.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* stream_;
  bool enabled_;
  std::optional<std::uint64_t> bytes_total_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_ = false;
};

}  // namespace vtprop::cli
