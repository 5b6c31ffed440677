// The console of the area program: print records out, one answer per typed line in.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "textio/input.hpp"

namespace areapred {

class Console {
 public:
  Console(std::FILE* in, std::FILE* out) : reader_(in), out_(out) {}

  // A print record, first character the carriage control, shown with its line end.
  void record(std::string_view record);

  // A record shown without its control character and without a line end, so the answer
  // is typed on the same line; flushed at once.
  void prompt_record(std::string_view record);

  // The usual prompt: two blanks, the text and one blank as a record.
  void prompt(std::string_view text);

  // The first `width` characters of the next line, padded with blanks; nullopt at the
  // end of input.
  std::optional<std::string> text_answer(std::size_t width);

  // The first character of the next line, a blank for an empty line; nullopt at the end
  // of input.
  std::optional<char> character_answer();

  // Prompts for and reads a one-character answer: true for y or Y, false for any other
  // answer, nullopt at the end of input.
  std::optional<bool> yes(std::string_view text);

  void flush() { std::fflush(out_); }

  // The errno value of a read that failed, 0 while the input has only ended (or not).
  int read_error() const { return reader_.error(); }

 private:
  textio::LineReader reader_;
  std::FILE* out_;
};

}  // namespace areapred
