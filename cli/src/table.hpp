// Tables in and out: CSV (RFC 4180: a header row, fields quoted with '"' when they hold
// a comma, a quote or a line end) and JSON Lines (one object a line).
//
// Reading is split in two so that it streams and runs on many threads: a RecordReader
// cuts the input into records in order (cheap, one thread), and a RowParser turns one
// record into the fields of a schema (the costly part, one parser per thread).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vtprop::cli {

enum class TableFormat { csv, jsonl };

// The format a file name's extension names (".csv", ".jsonl", ".ndjson", ".json"), if any.
std::optional<TableFormat> format_from_extension(std::string_view path);

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

// Whole records of the input in one block of text, each a view into it followed by a NUL,
// with the line on which it begins. A block keeps its buffers from one use to the next.
class RecordBlock {
 public:
  std::size_t size() const { return records_.size(); }
  std::string_view record(std::size_t k) const {
    return {text_.get() + records_[k].first, records_[k].second};
  }
  long first_line(std::size_t k) const { return lines_[k]; }
  // Bytes of room the block holds for its text.
  std::size_t capacity() const { return capacity_; }

 private:
  friend class RecordReader;
  // Room for `more` bytes after the text, keeping it.
  char* reserve(std::size_t more);
  void add(std::size_t offset, std::size_t length, long line);

  std::unique_ptr<char[]> text_;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> records_;  // offset and length
  std::vector<long> lines_;
};

// An input longer than a RecordReader's limit.
class InputTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cuts an input stream into records: lines, where a CSV record goes on over line ends
// inside a quoted field. Line ends are LF or CRLF; blank records are skipped. It reads the
// stream's descriptor itself: nothing else may read from the stream.
class RecordReader {
 public:
  RecordReader(std::FILE* in, TableFormat format);

  // The next record without its line end; false at the end of the input. Throws
  // std::runtime_error when the stream reports a read error.
  bool next(std::string& record);
  // The next records, as next() gives them, in one block of about `bytes` of text (more
  // for a longer record, less when the input has no more at hand: what has come is not
  // held back while the input stalls); false at the end of the input. JSON Lines are read straight
  // into the block, only a line cut by the block's end moved on to the next one.
  bool next_block(RecordBlock& block, std::size_t bytes);
  // Makes next() throw InputTooLong once more than `bytes` have been read, so that
  // an endless input costs no more memory than that.
  void limit_bytes(std::uint64_t bytes) { limit_ = bytes; }
  // The 1-based line on which the last record began.
  long first_line() const { return first_line_; }
  // Bytes consumed so far (for the progress line).
  std::uint64_t bytes_read() const { return bytes_; }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 16;

  bool fill();
  // Reads what the input has, up to `size` bytes, waiting for some unless at the end
  // (then 0, and eof_ set). Throws std::runtime_error on a read error.
  std::size_t read_some(char* into, std::size_t size);
  // Whether the next record can be read without waiting, as far as can be told: the end
  // reached, a line end held, or input at hand.
  bool input_waiting() const;

  // A record as next() keeps it: false for a blank one; a CR before the line end taken off.
  static bool keep(const char* text, std::size_t& length);

  int fd_;  // read with read(2), which gives what a pipe holds without waiting for more
  bool csv_;
  std::string record_;  // a CSV record on its way into a block
  std::string carry_;   // the start of a line that the last block's end cut
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  long line_ = 0;
  long first_line_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t limit_ = UINT64_MAX;
};

// Splits one CSV record into its fields. On a malformed record returns the 1-based field
// number and what is wrong.
struct CsvSplitError {
  std::size_t field;
  std::string message;
};
std::optional<CsvSplitError> split_csv(std::string_view record, std::vector<std::string>& fields);

// ---------------------------------------------------------------------------------------
// Rows of a schema
// ---------------------------------------------------------------------------------------

// The columns a table may have, by name; a name not in the schema is an error.
struct Schema {
  std::vector<std::string> columns;
  // The columns that are a yes or no: in JSON Lines they also take true and false, read as
  // the texts "true" and "false"; every other column refuses them.
  std::vector<std::string> booleans = {};
  std::optional<std::size_t> index(std::string_view name) const;
  bool takes_boolean(std::size_t index) const;
};

// One field as read. CSV fields and JSON strings and numbers are `value` with their text
// (a JSON number as written, so it is read once, straight into a float); a JSON array of
// numbers is `numbers`; a JSON true or false, where the schema takes one, is `value` with the
// text "true" or "false". An empty CSV field and a JSON null are `absent`.
struct Field {
  enum class Kind { absent, value, numbers };
  Kind kind = Kind::absent;
  std::string text;
  std::vector<float> numbers;
};

// What is wrong with a row: the column (empty when it is the row as a whole) and why.
struct RowError {
  std::string column;
  std::string message;
};

// A row of input: its number among the data rows, the line it began on, and one field per
// schema column.
struct Row {
  long number = 0;
  long line = 0;
  std::vector<Field> fields;
};

// The column of each CSV field, from the header record. Throws std::runtime_error naming
// an unknown, repeated or empty column name.
std::vector<std::size_t> read_csv_header(std::string_view record, const Schema& schema);

// Turns records into rows; one per thread.
class RowParser {
 public:
  virtual ~RowParser() = default;
  // Fills `row.fields` (resized to the schema) from the record; the fields not given stay
  // absent.
  virtual std::optional<RowError> parse(std::string_view record, Row& row) = 0;
  // The same for a record followed by a NUL (as the records of a RecordBlock are), which a
  // parser may read where it lies instead of copying it first.
  virtual std::optional<RowError> parse_terminated(std::string_view record, Row& row) {
    return parse(record, row);
  }
};

std::unique_ptr<RowParser> make_csv_parser(const Schema& schema,
                                           std::vector<std::size_t> header_columns);
std::unique_ptr<RowParser> make_jsonl_parser(const Schema& schema);

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

// Appends rows of fixed columns to a string, as CSV fields or JSON members. Numbers are
// the shortest text that reads back to the same float; in JSON a value that is not
// finite is written as null. Text that is not valid UTF-8 is written with U+FFFD in place
// of each invalid byte.
class RowWriter {
 public:
  RowWriter(TableFormat format, std::vector<std::string> columns);

  // The CSV header line; empty for JSON Lines.
  std::string header() const;
  const std::vector<std::string>& columns() const { return columns_; }

  void begin(std::string& out);
  void number(float value);
  void number_double(double value);
  void integer(long long value);
  void text(std::string_view value);
  void empty();  // an empty CSV field, a JSON null
  void end();    // checks that every column was given and ends the line

 private:
  void next_member();
  void write_text(std::string_view value);

  TableFormat format_;
  std::vector<std::string> columns_;
  std::vector<std::string> keys_;  // `"name":` for each column
  std::string* out_ = nullptr;
  std::size_t column_ = 0;
};

void append_csv_field(std::string& out, std::string_view text);
void append_json_string(std::string& out, std::string_view text);

}  // namespace vtprop::cli
