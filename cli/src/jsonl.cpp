// JSON Lines rows, parsed on demand: only the members of the schema are looked at, and a
// number is taken as written and read once, straight into a float.
#include <charconv>
#include <cstring>
#include <simdjson.h>

#include "numbers.hpp"
#include "table.hpp"
#include "text.hpp"

namespace vtprop::cli {

namespace {

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool read_float(std::string_view token, float& value) {
  const auto number = parse_float_token(trim_right(token));
  if (number) value = *number;
  return number.has_value();
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character that ends a scalar token or begins something other than a scalar.
bool is_json_structural(char c) {
  return c == ',' || c == ']' || c == '[' || c == '{' || c == '}' || c == ':' || c == '"';
}

// The usual array of numbers, read straight from its text without stepping through the
// parser element by element: `p` is at the array's '[', `last` the end of the record.
// Only the plain form is taken: blanks, number tokens, commas, the closing ']' (each token
// read exactly as the element-by-element reading reads it); returns the text after the
// ']'. At anything else (an empty array, an element that is not a number, a missing or
// extra comma) it returns nullptr and the element-by-element reading, which names the
// fault, takes over.
// The text has a NUL at `last` (the parser's padding), which no test here takes for anything
// else than the end.
const char* read_plain_number_array(const char* p, const char* last, std::vector<float>& numbers) {
  numbers.clear();
  ++p;
  for (;;) {
    while (is_json_blank(*p)) ++p;
    const char* const token = p;
    float number;
    p = read_plain_decimal<true>(token, last, number);
    if (p != nullptr && *p == ',') {
      // The usual case, a comma right after the number.
      numbers.push_back(number);
      ++p;
      continue;
    }
    if (p == nullptr || (p < last && !is_json_blank(*p) && *p != ',' && *p != ']')) {
      // Another form (an exponent, many digits): the token is the whole scalar.
      p = token;
      while (p < last && !is_json_blank(*p) && !is_json_structural(*p)) ++p;
      if (!read_float({token, static_cast<std::size_t>(p - token)}, number)) return nullptr;
    }
    numbers.push_back(number);
    while (is_json_blank(*p)) ++p;
    if (p == last) return nullptr;
    if (*p == ']') return p + 1;
    if (*p != ',') return nullptr;
    ++p;
  }
}

std::string json_error(simdjson::error_code code) {
  return std::string("not valid JSON (") + simdjson::error_message(code) + ")";
}

class JsonRowParser final : public RowParser {
 public:
  explicit JsonRowParser(const Schema& schema) : schema_(schema) {}

  // A record that need not be followed by a NUL: a copy of it that is.
  std::optional<RowError> parse(std::string_view record, Row& row) override {
    terminated_.assign(record);
    return parse_terminated(terminated_, row);
  }

  std::optional<RowError> parse_terminated(std::string_view record, Row& row) override {
    // A row that ends with a plain array of numbers, the usual place of a profile, is
    // parsed without it: the array is read where the record lies (its NUL ends the text
    // as the parser's padding does) and only the rest of the row, with a one-character
    // number in the array's place, goes to the parser, so that it indexes and checks the
    // short rest only. That rest is valid exactly when the whole row is (the number stands
    // where the array stood, and the array was read whole); at any error the whole row is
    // parsed again, for the message it has always had.
    if (const auto length = copy_without_trailing_array(record)) {
      if (!parse_document(*length, row) && array_placed_) return std::nullopt;
    }
    copy(record);
    array_at_ = nullptr;
    return parse_document(record.size(), row);
  }

 private:
  // The record into the buffer, with the padding the parser reads past the end.
  void copy(std::string_view record) {
    buffer_.resize(record.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer_.data(), record.data(), record.size());
    std::memset(buffer_.data() + record.size(), 0, simdjson::SIMDJSON_PADDING);
  }

  // When the record (followed by a NUL) ends with a plain array of numbers and the
  // object's '}': the array read into `trailing_`, the buffer given the row with a '0' in
  // the array's place and its padding, and the length of that row returned.
  std::optional<std::size_t> copy_without_trailing_array(std::string_view record) {
    const char* const text = record.data();
    const std::size_t size = record.size();
    std::size_t end = size;
    while (end > 0 && is_json_blank(text[end - 1])) --end;
    if (end == 0 || text[--end] != '}') return std::nullopt;
    while (end > 0 && is_json_blank(text[end - 1])) --end;
    if (end == 0 || text[end - 1] != ']') return std::nullopt;
    const char* const begin = static_cast<const char*>(::memrchr(text, '[', end));  // (GNU C library)
    if (begin == nullptr) return std::nullopt;
    if (read_plain_number_array(begin, text + size, trailing_) != text + end) return std::nullopt;
    const auto prefix = static_cast<std::size_t>(begin - text);
    const std::size_t length = prefix + 1 + (size - end);
    buffer_.resize(length + simdjson::SIMDJSON_PADDING);
    char* const out = buffer_.data();
    std::memcpy(out, text, prefix);
    out[prefix] = '0';
    std::memcpy(out + prefix + 1, text + end, size - end);
    std::memset(out + length, 0, simdjson::SIMDJSON_PADDING);
    array_at_ = out + prefix;
    array_placed_ = false;
    return length;
  }

  std::optional<RowError> parse_document(std::size_t size, Row& row) {
    row.fields.resize(schema_.columns.size());
    for (auto& field : row.fields) field.kind = Field::Kind::absent;
    simdjson::padded_string_view input(buffer_.data(), size, buffer_.size());
    simdjson::ondemand::document document;
    if (auto code = parser_.iterate(input).get(document)) return RowError{"", json_error(code)};
    simdjson::ondemand::object object;
    if (auto code = document.get_object().get(object)) {
      return RowError{"", code == simdjson::INCORRECT_TYPE ? "the line is not a JSON object"
                                                           : json_error(code)};
    }
    for (auto member : object) {
      std::string_view key;
      if (auto code = member.unescaped_key().get(key)) return RowError{"", json_error(code)};
      const auto index = schema_.index(key);
      if (!index) return RowError{std::string(key), "unknown key"};
      Field& field = row.fields[*index];
      if (field.kind != Field::Kind::absent) return RowError{std::string(key), "key given twice"};
      simdjson::ondemand::value value;
      if (auto code = member.value().get(value)) return RowError{std::string(key), json_error(code)};
      if (array_at_ != nullptr && value.raw_json_token().data() == array_at_) {
        // The array taken out of the text.
        field.kind = Field::Kind::numbers;
        field.numbers.swap(trailing_);
        array_placed_ = true;
        continue;
      }
      if (auto error = read_value(value, buffer_.data() + size, schema_.takes_boolean(*index), field)) {
        return RowError{std::string(key), *error};
      }
    }
    // After the object the document must be at its end: a location there is trailing text.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS) {
      return RowError{"", "text after the JSON object"};
    }
    return std::nullopt;
  }

  // `last` is the end of the text, where the padding puts a NUL.
  static std::optional<std::string> read_value(simdjson::ondemand::value& value, const char* last,
                                               bool takes_boolean, Field& field) {
    simdjson::ondemand::json_type type;
    if (auto code = value.type().get(type)) return json_error(code);
    switch (type) {
      case simdjson::ondemand::json_type::null: {
        // A token that begins like null but is not null ("nan", "nul") is an error of its
        // row, not of the run.
        bool is_null = false;
        if (value.is_null().get(is_null) == simdjson::SUCCESS && is_null) return std::nullopt;
        return std::string("not valid JSON");
      }
      case simdjson::ondemand::json_type::number: {
        const std::string_view token = trim_right(value.raw_json_token());
        float check;
        if (!read_float(token, check)) return float_fault(token);
        field.kind = Field::Kind::value;
        field.text.assign(token);
        return std::nullopt;
      }
      case simdjson::ondemand::json_type::string: {
        std::string_view text;
        if (auto code = value.get_string().get(text)) return json_error(code);
        field.kind = Field::Kind::value;
        field.text.assign(text);
        return std::nullopt;
      }
      case simdjson::ondemand::json_type::array: {
        // The array left unread here is stepped over by the parser with the next key.
        if (read_plain_number_array(value.raw_json_token().data(), last, field.numbers)) {
          field.kind = Field::Kind::numbers;
          return std::nullopt;
        }
        simdjson::ondemand::array array;
        if (auto code = value.get_array().get(array)) return json_error(code);
        field.numbers.clear();
        std::size_t k = 0;
        for (auto element : array) {
          simdjson::ondemand::value item;
          if (auto code = element.get(item)) return json_error(code);
          // A token that is not a number (a string, an array, ...) does not read as one.
          float number;
          if (!read_float(item.raw_json_token(), number)) {
            return "element " + std::to_string(k) + " of the array is not a number";
          }
          field.numbers.push_back(number);
          ++k;
        }
        field.kind = Field::Kind::numbers;
        return std::nullopt;
      }
      case simdjson::ondemand::json_type::boolean: {
        if (!takes_boolean) return std::string("a true or false where a number or text is expected");
        bool yes = false;
        if (auto code = value.get_bool().get(yes)) return json_error(code);
        field.kind = Field::Kind::value;
        field.text = yes ? "true" : "false";
        return std::nullopt;
      }
      case simdjson::ondemand::json_type::object:
        return std::string("an object where a number or text is expected");
    }
    return std::string("not valid JSON");
  }

  const Schema& schema_;
  simdjson::ondemand::parser parser_;
  std::vector<char> buffer_;
  std::string terminated_;  // a record copied so that a NUL follows it
  std::vector<float> trailing_;      // the array taken out of the text
  const char* array_at_ = nullptr;   // where it was, now its '0'
  bool array_placed_ = false;        // whether a key took it
};

}  // namespace

std::unique_ptr<RowParser> make_jsonl_parser(const Schema& schema) {
  return std::make_unique<JsonRowParser>(schema);
}

}  // namespace vtprop::cli
