// Line input and the numeric fields of fixed-column records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace textio {

// Reads a stream line by line. A line ends at "\n", "\r\n" or a lone "\r"; a last
// line without a line end is still a line. Only the first `keep` characters of a line
// are kept, so a huge line costs no memory; the rest is read and dropped. Reading
// never waits for more than the current line, so it serves interactive input too.
//
// A stream on a file descriptor is read in blocks straight from the descriptor (a read
// returns what is there, so it waits no longer than for the current line); the reader
// must then be the stream's only reader from its start. Other streams go through the
// stream a character at a time.
class LineReader {
 public:
  explicit LineReader(std::FILE* in, std::size_t keep = 256);

  // The next line without its end; false at the end of input and when the stream
  // cannot be read (then error() tells why; a line cut short by the failure is not
  // returned).
  bool next(std::string& line);
  // 1-based number of the line last returned by next(); it stops at the largest value
  // instead of wrapping.
  std::int64_t line_number() const { return line_number_; }
  // The number of the line after it, equally bounded.
  std::int64_t next_line_number() const;
  // The errno value of the failed read that ended the input, 0 when the input ended.
  int error() const { return error_; }

 private:
  bool next_by_character(std::string& line);
  // Refills the block when it is used up: true when it holds characters, false at the
  // end of the input or on a failed read (error_ set).
  bool fill();
  void count_line();

  std::FILE* in_;
  std::size_t keep_;
  int descriptor_;          // -1: read through the stream
  std::unique_ptr<char[]> block_;  // room for one block, made at the first read
  std::size_t filled_ = 0;  // characters of block_ read from the descriptor
  std::size_t taken_ = 0;   // of those, taken into lines
  bool ended_ = false;      // the descriptor reported the end of the input
  std::int64_t line_number_ = 0;
  int error_ = 0;
  bool skip_newline_ = false;  // the last line ended at a '\r'; a '\n' may follow
};

// Columns first..last (1-based, inclusive) of a record; columns past the line's end
// read as blanks, so the view may be shorter than the field.
std::string_view columns(std::string_view line, int first, int last);

// A fixed-column integer field: blanks anywhere ignored, all blank = 0, otherwise an
// optional sign and digits. nullopt when it is not such a number or out of range.
std::optional<std::int32_t> read_integer_field(std::string_view field);

// A fixed-column real field: blanks anywhere ignored, all blank = 0, otherwise an
// optional sign, digits with an optional point (no implied decimals) and an optional
// exponent (E, D, e, d, or a bare sign: "1.5E2", "1.5d2", "1.5+2" are all 150).
// nullopt for anything else, a lone sign or point, or a value beyond the
// single-precision range; a value too small for single precision reads as 0.
std::optional<float> read_real_field(std::string_view field);

// A number typed into a table-editor field: blanks around it aside, an optional sign,
// digits with an optional point (".5", "5." and "+5" are numbers) and an optional
// exponent of E or D in either case with an optional sign. Blanks inside it, "Inf",
// "NaN", a lone sign or point and a value beyond the single-precision range are not
// numbers; a value too small for single precision reads as 0.
std::optional<float> read_editor_number(std::string_view text);

}  // namespace textio
