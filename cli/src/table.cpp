#include "table.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <poll.h>
#include <unistd.h>

#include "numbers.hpp"
#include "text.hpp"

namespace vtprop::cli {

std::optional<TableFormat> format_from_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "runs.csv/out" has no extension, while
  // "runs/out.CSV" gives csv once lowered.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "csv") return TableFormat::csv;
  if (extension == "jsonl" || extension == "ndjson" || extension == "json") {
    return TableFormat::jsonl;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

RecordReader::RecordReader(std::FILE* in, TableFormat format)
    : fd_(fileno(in)), csv_(format == TableFormat::csv) {}

std::size_t RecordReader::read_some(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n >= 0) {
      if (n == 0) eof_ = true;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
  }
}

bool RecordReader::input_waiting() const {
  if (eof_ || (pos_ < end_ && std::memchr(buffer_.data() + pos_, '\n', end_ - pos_) != nullptr)) return true;
  pollfd ready{fd_, POLLIN, 0};
  return ::poll(&ready, 1, 0) != 0;
}

bool RecordReader::fill() {
  if (eof_) return false;
  buffer_.resize(kBufferBytes);
  const std::size_t n = read_some(buffer_.data(), buffer_.size());
  if (n == 0) return false;
  pos_ = 0;
  end_ = n;
  return true;
}

bool RecordReader::next(std::string& record) {
  for (;;) {
    record.clear();
    first_line_ = line_ + 1;
    // A quote opens a quoted field only at the start of a field; inside one a quote closes
    // it, and a quote right after the closing one (a doubled quote) opens it again. A quote
    // anywhere else does not count: the field is malformed, an error of its own row, and
    // the line end after it still ends the record, so the next line is the next record.
    enum class Field { start, unquoted, quoted, closed } field = Field::start;
    bool any = false;
    long quoted_line_ends = 0;  // line ends inside quoted fields are lines too
    for (;;) {
      if (pos_ == end_ && !fill()) break;
      any = true;
      const char* begin = buffer_.data() + pos_;
      const char* stop = buffer_.data() + end_;
      const char* p = begin;
      if (csv_) {
        for (; p < stop; ++p) {
          const char c = *p;
          if (field == Field::quoted) {
            if (c == '"') field = Field::closed;
            if (c == '\n') ++quoted_line_ends;
          } else if (c == '\n') {
            break;
          } else if (c == ',') {
            field = Field::start;
          } else if (c == '"') {
            if (field != Field::unquoted) field = Field::quoted;
          } else {
            field = Field::unquoted;
          }
        }
      } else {
        const void* newline = std::memchr(begin, '\n', static_cast<std::size_t>(stop - begin));
        p = newline != nullptr ? static_cast<const char*>(newline) : stop;
      }
      record.append(begin, p);
      bytes_ += static_cast<std::uint64_t>(p - begin);
      if (bytes_ > limit_) {
        throw InputTooLong("more than " + std::to_string(limit_) + " bytes");
      }
      if (p < stop) {
        pos_ = static_cast<std::size_t>(p - buffer_.data()) + 1;
        ++bytes_;
        break;
      }
      pos_ = end_;
    }
    if (!any) return false;
    if (field == Field::quoted && quoted_line_ends > 0) {
      // A quoted field still open at the end of the input: its quote was a fault of its
      // first line, which becomes the record; the lines after it are read again as records.
      const std::size_t line_end = record.find('\n');
      buffer_.assign(record.begin() + static_cast<std::ptrdiff_t>(line_end) + 1, record.end());
      pos_ = 0;
      end_ = buffer_.size();
      bytes_ -= end_;
      record.resize(line_end);
      quoted_line_ends = 0;
    }
    line_ += 1 + quoted_line_ends;
    if (!record.empty() && record.back() == '\r') record.pop_back();
    if (record.find_first_not_of(" \t\r") != std::string::npos) return true;
  }
}

// Returns where new text goes but leaves length_ alone; the caller adds what it wrote. Growing
// moves the text, so pointers and record() views taken earlier become invalid. Records are stored
// as offsets for that reason. Doubling the capacity keeps the copying small over many calls.
char* RecordBlock::reserve(std::size_t more) {
  if (length_ + more > capacity_) {
    const std::size_t capacity = std::max(length_ + more, 2 * capacity_);
    auto text = std::make_unique<char[]>(capacity);
    if (length_ > 0) std::memcpy(text.get(), text_.get(), length_);
    text_ = std::move(text);
    capacity_ = capacity;
  }
  return text_.get() + length_;
}

void RecordBlock::add(std::size_t offset, std::size_t length, long line) {
  records_.emplace_back(offset, length);
  lines_.push_back(line);
}

// Must agree with the ending of next(), so that both ways of reading give the same records. At
// most one CR is taken off, and `length` is shortened even when the result is false.
bool RecordReader::keep(const char* text, std::size_t& length) {
  if (length > 0 && text[length - 1] == '\r') --length;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') return true;
  }
  return false;
}

bool RecordReader::next_block(RecordBlock& block, std::size_t bytes) {
  block.length_ = 0;
  block.records_.clear();
  block.lines_.clear();
  if (csv_) {
    // Quoted fields may hold line ends: the records are cut one by one and copied in.
    // A block that has records goes as it is when the input has nothing more at hand.
    while (block.length_ < bytes && (block.size() == 0 || input_waiting()) && next(record_)) {
      // The record and its NUL.
      std::memcpy(block.reserve(record_.size() + 1), record_.data(), record_.size() + 1);
      block.add(block.length_, record_.size(), first_line_);
      block.length_ += record_.size() + 1;
    }
    return block.size() > 0;
  }
  // What the last block left: a cut line, and anything next() had read.
  const std::size_t held = carry_.size() + (end_ - pos_);
  char* start = block.reserve(std::max(held, bytes));
  std::memcpy(start, carry_.data(), carry_.size());
  if (end_ > pos_) std::memcpy(start + carry_.size(), buffer_.data() + pos_, end_ - pos_);
  block.length_ = held;
  carry_.clear();
  pos_ = end_;
  std::size_t line_start = 0;  // the first byte not yet cut into lines
  for (;;) {
    // Every whole line in the block so far.
    const char* text = block.text_.get();
    while (line_start < block.length_) {
      const void* found = std::memchr(text + line_start, '\n', block.length_ - line_start);
      if (found == nullptr) break;
      const auto newline = static_cast<std::size_t>(static_cast<const char*>(found) - text);
      std::size_t length = newline - line_start;
      ++line_;
      if (keep(text + line_start, length)) {
        block.text_[line_start + length] = '\0';  // in place of its CR or line end
        block.add(line_start, length, line_);
      }
      bytes_ += newline + 1 - line_start;
      line_start = newline + 1;
    }
    if ((block.size() > 0 && (block.length_ >= bytes || !input_waiting())) || eof_) break;
    if (block.size() == 0 && line_start > 0) {
      // Only blank lines so far: they need no room.
      std::memmove(block.text_.get(), block.text_.get() + line_start, block.length_ - line_start);
      block.length_ -= line_start;
      line_start = 0;
    }
    // More input, at least `bytes` of room.
    const std::size_t room = std::max(bytes, block.length_ - line_start);
    char* tail = block.reserve(room);
    block.length_ += read_some(tail, room);
  }
  if (line_start < block.length_) {
    if (eof_) {
      // A last line without its line end.
      std::size_t length = block.length_ - line_start;
      bytes_ += length;
      ++line_;
      *block.reserve(1) = '\0';  // after the last line, which has no line end to take
      if (keep(block.text_.get() + line_start, length)) {
        block.text_[line_start + length] = '\0';
        block.add(line_start, length, line_);
      }
    } else {
      carry_.assign(block.text_.get() + line_start, block.length_ - line_start);
    }
  }
  return block.size() > 0;
}

// An empty record gives one empty field, and "a,b," gives three, the last one empty. On an error
// `fields` holds what was read up to and including the bad field.
std::optional<CsvSplitError> split_csv(std::string_view record, std::vector<std::string>& fields) {
  fields.clear();
  std::size_t i = 0;
  const std::size_t n = record.size();
  for (std::size_t field = 1;; ++field) {
    std::string& text = fields.emplace_back();
    if (i < n && record[i] == '"') {
      ++i;
      for (;;) {
        if (i >= n) return CsvSplitError{field, "a quoted field has no closing quote"};
        const char c = record[i++];
        if (c != '"') {
          // A doubled quote stands for one quote: "a""b" in quotes reads as a"b. A quote followed
          // by anything else closes the field.
          text += c;
        } else if (i < n && record[i] == '"') {
          text += '"';
          ++i;
        } else {
          break;
        }
      }
      if (i < n && record[i] != ',') return CsvSplitError{field, "text after a closing quote"};
    } else {
      std::size_t j = record.find(',', i);
      if (j == std::string_view::npos) j = n;
      const std::string_view unquoted = record.substr(i, j - i);
      if (unquoted.find('"') != std::string_view::npos) {
        return CsvSplitError{field, "a quote inside a field that does not begin with one"};
      }
      text.assign(unquoted);
      i = j;
    }
    if (i >= n) return std::nullopt;
    // Both branches leave i at a comma or at the end, so what is skipped here is a comma and
    // another field must follow, even if empty.
    ++i;  // the comma
  }
}

// ---------------------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------------------

std::optional<std::size_t> Schema::index(std::string_view name) const {
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k] == name) return k;
  }
  return std::nullopt;
}

bool Schema::takes_boolean(std::size_t index) const {
  return index < columns.size() && std::find(booleans.begin(), booleans.end(), columns[index]) != booleans.end();
}

namespace {

std::string known_columns(const Schema& schema) {
  std::string list;
  for (const auto& name : schema.columns) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

class CsvRowParser final : public RowParser {
 public:
  // Copies the names it needs, so the schema need not outlive the parser. The indexes must lie
  // within the schema, as those from read_csv_header() do.
  CsvRowParser(const Schema& schema, std::vector<std::size_t> header_columns)
      : schema_size_(schema.columns.size()), header_columns_(std::move(header_columns)) {
    for (const auto k : header_columns_) names_.push_back(schema.columns[k]);
  }

  std::optional<RowError> parse(std::string_view record, Row& row) override {
    row.fields.resize(schema_size_);
    for (auto& field : row.fields) field.kind = Field::Kind::absent;
    if (auto error = split_csv(record, texts_)) {
      const std::string column = error->field <= header_columns_.size()
                                     ? column_name(error->field - 1)
                                     : "field " + std::to_string(error->field);
      return RowError{column, error->message};
    }
    // The fields there are go to their columns even when the count is wrong or a field
    // is not UTF-8, so that the row's id still reaches its error row.
    const std::size_t count = std::min(texts_.size(), header_columns_.size());
    for (std::size_t k = 0; k < count; ++k) {
      const std::string_view text = trim_blanks(texts_[k]);
      if (text.empty()) continue;
      Field& field = row.fields[header_columns_[k]];
      field.kind = Field::Kind::value;
      field.text.assign(text);
    }
    for (std::size_t k = 0; k < texts_.size(); ++k) {
      if (const auto offset = invalid_utf8_offset(texts_[k])) {
        // A field in error is not taken, as a field that cannot be read is not.
        if (k < count) row.fields[header_columns_[k]].kind = Field::Kind::absent;
        return RowError{column_name(k), "not valid UTF-8 (byte offset " + std::to_string(*offset) +
                                            " in the field)"};
      }
    }
    if (texts_.size() != header_columns_.size()) {
      return RowError{"", "the row has " + std::to_string(texts_.size()) +
                              " fields, the header " + std::to_string(header_columns_.size())};
    }
    return std::nullopt;
  }

 private:
  std::string column_name(std::size_t k) const {
    return k < names_.size() ? names_[k] : "field " + std::to_string(k + 1);
  }

  std::size_t schema_size_;
  std::vector<std::size_t> header_columns_;
  std::vector<std::string> names_;  // the header's column names, in the record's order
  std::vector<std::string> texts_;
};

}  // namespace

std::vector<std::size_t> read_csv_header(std::string_view record, const Schema& schema) {
  // A byte-order mark some spreadsheets write is not part of the first name.
  if (record.substr(0, 3) == "\xEF\xBB\xBF") record.remove_prefix(3);
  std::vector<std::string> names;
  if (auto error = split_csv(record, names)) {
    throw std::runtime_error("header, field " + std::to_string(error->field) + ": " +
                             error->message);
  }
  std::vector<std::size_t> columns;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string_view name = trim_blanks(names[k]);
    const std::string where = "header, field " + std::to_string(k + 1) + ": ";
    if (name.empty()) throw std::runtime_error(where + "empty column name");
    const auto index = schema.index(name);
    if (!index) {
      throw std::runtime_error(where + "unknown column " + echo(name) + " (the columns are " +
                               known_columns(schema) + ")");
    }
    if (std::find(columns.begin(), columns.end(), *index) != columns.end()) {
      throw std::runtime_error(where + "column " + echo(name) + " given twice");
    }
    columns.push_back(*index);
  }
  return columns;
}

std::unique_ptr<RowParser> make_csv_parser(const Schema& schema,
                                           std::vector<std::size_t> header_columns) {
  return std::make_unique<CsvRowParser>(schema, std::move(header_columns));
}

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

void append_csv_field(std::string& out, std::string_view text) {
  // Text without these characters is written bare. Otherwise it is wrapped and its quotes doubled,
  // so that split_csv() gives back the same text.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

RowWriter::RowWriter(TableFormat format, std::vector<std::string> columns)
    : format_(format), columns_(std::move(columns)) {
  // The names are escaped once here, not again for every row.
  for (const auto& name : columns_) {
    std::string key;
    append_json_string(key, name);
    key += ':';
    keys_.push_back(std::move(key));
  }
}

std::string RowWriter::header() const {
  if (format_ != TableFormat::csv) return {};
  std::string line;
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    if (k > 0) line += ',';
    append_csv_field(line, columns_[k]);
  }
  line += '\n';
  return line;
}

// Appends to `out` without clearing it, so rows can be gathered in one string. The string is held
// by pointer and must stay alive until end().
void RowWriter::begin(std::string& out) {
  out_ = &out;
  column_ = 0;
  if (format_ == TableFormat::jsonl) out += '{';
}

// Has to run before a value is written, since it puts down the comma and, in JSON, the key. Values
// are matched to columns purely by the order of the calls.
void RowWriter::next_member() {
  if (column_ >= columns_.size()) throw std::logic_error("more fields than columns");
  if (column_ > 0) *out_ += ',';
  if (format_ == TableFormat::jsonl) *out_ += keys_[column_];
  ++column_;
}

void RowWriter::number(float value) {
  next_member();
  // JSON has no notation for NaN or infinity.
  if (format_ == TableFormat::jsonl && !std::isfinite(value)) {
    *out_ += "null";
  } else {
    append_float(*out_, value);
  }
}

void RowWriter::number_double(double value) {
  next_member();
  if (format_ == TableFormat::jsonl && !std::isfinite(value)) {
    *out_ += "null";
  } else {
    append_double(*out_, value);
  }
}

void RowWriter::integer(long long value) {
  next_member();
  append_integer(*out_, value);
}

void RowWriter::text(std::string_view value) {
  next_member();
  if (invalid_utf8_offset(value)) {
    // Bytes that are not UTF-8 are written as U+FFFD: the output stays valid text.
    std::string valid;
    append_utf8(valid, value);
    write_text(valid);
    return;
  }
  write_text(value);
}

void RowWriter::write_text(std::string_view value) {
  if (format_ == TableFormat::csv) {
    append_csv_field(*out_, value);
  } else {
    append_json_string(*out_, value);
  }
}

// In CSV the separating comma alone marks the field, so a missing value still needs this call to
// keep later columns in place.
void RowWriter::empty() {
  next_member();
  if (format_ == TableFormat::jsonl) *out_ += "null";
}

void RowWriter::end() {
  if (column_ != columns_.size()) throw std::logic_error("fewer fields than columns");
  if (format_ == TableFormat::jsonl) *out_ += '}';
  *out_ += '\n';
}

}  // namespace vtprop::cli
