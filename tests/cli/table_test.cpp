// Readers and writers of the command-line tool's tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <chrono>
#include <future>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numbers.hpp"
#include "table.hpp"
#include "text.hpp"

namespace vtprop::cli {
namespace {

// ---------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------

TEST(Numbers, EveryKindOfFloatSurvivesTheRoundTripBitForBit) {
  // The edge values come first: both zeros, the smallest subnormal (1e-45f), the smallest normal
  // and the largest float, and direct neighbours of 1 and 100, which need many digits to be told
  // apart.
  std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.1f, 1.0f / 3.0f, 126.4f, 1e-45f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::max(),
                               std::nextafter(1.0f, 2.0f), std::nextafter(100.0f, 0.0f)};
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int k = 0; k < 100000; ++k) {
    // Random bit patterns rather than random numbers, so that every exponent is as likely as
    // another and tiny and huge values are covered as well as ordinary ones.
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // Patterns with all exponent bits set are infinities or NaNs; about one in 256 is left out
    // here.
    if (std::isfinite(value)) values.push_back(value);
  }
  for (const float value : values) {
    const std::string text = float_text(value);
    const auto back = parse_float(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Compared as bits because -0.0f == 0.0f is true and would hide a lost sign.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(value)) << text;
  }
}

TEST(Numbers, ShortDecimalsReadAsTheStandardLibraryReadsThem) {
  // Plain decimals take a quicker path than other forms: it must give the correctly
  // rounded float, which std::from_chars gives, for every one.
  std::mt19937 random(2024);
  // The list sits on the edges of exact float arithmetic. 16777216 is 2^24, from where on floats
  // no longer hold every whole number: 16777217 lies halfway between two floats and must round to
  // the even one, 16777216.
  std::vector<std::string> texts = {"0", "-0", "16777216", "16777217", "167772.17",
                                    "0.0000000001", "9999999.9", "1234567890", "0.1", "-.5"};
  char text[40];
  for (int k = 0; k < 200000; ++k) {
    // One decimal, in steps of 0.1 from -5000.0 up to 14999.9.
    std::snprintf(text, sizeof text, "%.1f", k * 0.1 - 5000.0);
    texts.emplace_back(text);
    // Up to 10 decimals behind a whole number below 20000000. That range passes 2^24, so some
    // digit strings, read as an integer, fit a float exactly and others do not.
    const int decimals = static_cast<int>(random() % 11);
    std::snprintf(text, sizeof text, "%.*f", decimals,
                  static_cast<double>(random() % 20000000) / std::pow(10.0, decimals));
    texts.emplace_back(text);
  }
  for (const auto& t : texts) {
    float expected = 0.0f;
    // The reference value. No text here starts with a plus sign, which from_chars would refuse.
    std::from_chars(t.data(), t.data() + t.size(), expected);
    const auto value = parse_float(t);
    ASSERT_TRUE(value.has_value()) << t;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*value), std::bit_cast<std::uint32_t>(expected)) << t;
  }
}

TEST(Numbers, ShortestTextIsWritten) {
  // The shortest decimal that reads back: a float's 0.1 is not printed as 0.100000001.
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(126.4f), "126.4");
  // The sign of zero must show in the text, or the round trip would lose it.
  EXPECT_EQ(float_text(-0.0f), "-0");
  EXPECT_EQ(float_text(1e-45f), "1e-45");
  // Infinity has a text of its own, although parse_float refuses a number too large for a float.
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
}

// One field text and the float it must give; nullopt means the text must be refused.
struct ParseCase {
  const char* text;
  std::optional<float> expected;
};

class ParseFloat : public ::testing::TestWithParam<ParseCase> {};

// Blanks around the number are allowed, but anything else left over after it makes the whole field
// invalid; a number at the front is not enough.
TEST_P(ParseFloat, ReadsWholeFieldsOnly) {
  const auto& c = GetParam();
  const auto value = parse_float(c.text);
  // Both must agree on whether there is a value before either is dereferenced below.
  ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.text;
  if (c.expected) {
    EXPECT_EQ(*value, *c.expected) << c.text;
  }
}

// A single leading plus is accepted, though std::from_chars itself does not take one, and a second
// plus is refused. A point may lack digits on one side (.5 and 5.), and a comma is no decimal
// point.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseFloat,
    ::testing::Values(ParseCase{"12.5", 12.5f}, ParseCase{"  12.5\t", 12.5f},
                      ParseCase{"+3", 3.0f}, ParseCase{"-1e3", -1000.0f},
                      ParseCase{".5", 0.5f}, ParseCase{"5.", 5.0f},
                      ParseCase{"", std::nullopt}, ParseCase{"   ", std::nullopt},
                      ParseCase{"abc", std::nullopt}, ParseCase{"1.5x", std::nullopt},
                      ParseCase{"1 5", std::nullopt}, ParseCase{"1,5", std::nullopt},
                      ParseCase{"++1", std::nullopt},
                      // beyond the float range: refused, not made infinite
                      ParseCase{"1e40", std::nullopt}));

// ---------------------------------------------------------------------------------------
// CSV records and fields
// ---------------------------------------------------------------------------------------

struct SplitCase {
  const char* record;
  // Not looked at when error_field is set, so the error cases leave it empty.
  std::vector<std::string> fields;
  std::size_t error_field;  // 0: no error
};

class SplitCsv : public ::testing::TestWithParam<SplitCase> {};

// An error is returned as a value that carries the number of the field, counted from 1. That is
// what lets 0 stand for no error in the table.
TEST_P(SplitCsv, FollowsTheQuotingRules) {
  const auto& c = GetParam();
  std::vector<std::string> fields;
  const auto error = split_csv(c.record, fields);
  if (c.error_field == 0) {
    ASSERT_FALSE(error.has_value()) << error->message;
    EXPECT_EQ(fields, c.fields);
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->field, c.error_field);
  }
}

// An empty record is one empty field, and a trailing comma adds one more, so "a,,c," has four.
// Blanks outside quotes are kept here; trimming is left to later steps. The three faults are a
// quote never closed, text after a closing quote, and a quote in the middle of an unquoted field.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCsv,
    ::testing::Values(
        SplitCase{"a,b,c", {"a", "b", "c"}, 0},
        SplitCase{"", {""}, 0},
        SplitCase{"a,,c,", {"a", "", "c", ""}, 0},
        SplitCase{"\"x, y\",2", {"x, y", "2"}, 0},
        SplitCase{"\"say \"\"hi\"\"\",2", {"say \"hi\"", "2"}, 0},
        SplitCase{"\"two\nlines\",\"\"", {"two\nlines", ""}, 0},
        SplitCase{" a , b ", {" a ", " b "}, 0},
        SplitCase{"1,\"open", {}, 2},
        SplitCase{"\"closed\"x,2", {}, 1},
        SplitCase{"1,2,ab\"c", {}, 3}));

// A file holding the text, read from its start: the reader reads its descriptor.
std::FILE* file_holding(const std::string& text) {
  // A temporary file goes away when it is closed, so each caller must fclose what it gets.
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  // Besides going back to the start, this flushes the buffered text. A reader that goes to the
  // descriptor directly would otherwise not find it there.
  std::rewind(file);
  return file;
}

// Reads a whole input record by record and keeps the number of the line each record starts on. It
// is the reference that the block tests compare with.
std::vector<std::pair<long, std::string>> read_records(const std::string& text,
                                                       TableFormat format) {
  std::FILE* file = file_holding(text);
  RecordReader reader(file, format);
  std::vector<std::pair<long, std::string>> records;
  std::string record;
  while (reader.next(record)) records.emplace_back(reader.first_line(), record);
  // Line ends and skipped blank lines count as read too, so the total must reach the full length
  // of the input. The progress line depends on such a count.
  EXPECT_EQ(reader.bytes_read(), text.size());
  std::fclose(file);
  return records;
}

TEST(RecordReader, CsvRecordsGoOnOverLineEndsInsideQuotes) {
  const auto records =
      read_records("h1,h2\r\n\"a\nb\",1\r\n\r\n   \nlast,\"x\"\"\ny\"\nend", TableFormat::csv);
  const std::vector<std::pair<long, std::string>> expected = {
      {1, "h1,h2"}, {2, "\"a\nb\",1"}, {6, "last,\"x\"\"\ny\""}, {8, "end"}};
  EXPECT_EQ(records, expected);
}

TEST(RecordReader, JsonLinesAreLinesWhateverTheQuotes) {
  const auto records = read_records("{\"a\":\"\\\"\"}\n\n{\"b\":1}\r\n", TableFormat::jsonl);
  const std::vector<std::pair<long, std::string>> expected = {{1, "{\"a\":\"\\\"\"}"},
                                                              {3, "{\"b\":1}"}};
  EXPECT_EQ(records, expected);
}

// The records of a whole input read block by block, with their lines.
std::vector<std::pair<long, std::string>> read_blocks(const std::string& text, TableFormat format,
                                                      std::size_t bytes) {
  std::FILE* file = file_holding(text);
  RecordReader reader(file, format);
  std::vector<std::pair<long, std::string>> records;
  RecordBlock block;
  while (reader.next_block(block, bytes)) {
    // A block handed out holds at least one record; the end of input is told by the return value,
    // not by an empty block.
    EXPECT_GT(block.size(), 0u);
    for (std::size_t k = 0; k < block.size(); ++k) {
      // The text is copied into a string of its own because the same block is filled again on the
      // next turn.
      records.emplace_back(block.first_line(k), std::string(block.record(k)));
    }
  }
  EXPECT_EQ(reader.bytes_read(), text.size());
  std::fclose(file);
  return records;
}

// A quote that does not open a field, or one that is never closed, spoils its own line
// only: the reader starts again at the next line, and every later record arrives.
TEST(RecordReader, AMisplacedQuoteIsAFaultOfItsOwnLineOnly) {
  using Records = std::vector<std::pair<long, std::string>>;
  const std::pair<std::string, Records> cases[] = {
      {"id,p\na\"b,P\nsecond,P\nthird,P\n",
       {{1, "id,p"}, {2, "a\"b,P"}, {3, "second,P"}, {4, "third,P"}}},
      {"id,p\nx,a\"b\nsecond,\"quoted,\"\"\n\"\n",
       {{1, "id,p"}, {2, "x,a\"b"}, {3, "second,\"quoted,\"\"\n\""}}},
      {"id,p\n\"closed\"text,P\nnext,P\n", {{1, "id,p"}, {2, "\"closed\"text,P"}, {3, "next,P"}}},
      {"id,p\n\"never closed,P\r\nsecond,P\nthird,P\n",
       {{1, "id,p"}, {2, "\"never closed,P"}, {3, "second,P"}, {4, "third,P"}}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_records(text, TableFormat::csv), expected) << text;
    // A size of 1 byte is smaller than any record here, while 262144 bytes take the whole input at
    // once; where blocks are cut must not change how a fault is handled.
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{1} << 18}) {
      EXPECT_EQ(read_blocks(text, TableFormat::csv, bytes), expected) << text;
    }
  }
}

// While the input stalls, a block holds what has come: the records so far are not held
// back until a whole block's worth arrives.
TEST(RecordReader, ABlockEndsWhereTheInputStalls) {
  // The same lines serve as CSV: their quotes come after a brace and so open no field, which
  // leaves each line a record.
  for (const TableFormat format : {TableFormat::jsonl, TableFormat::csv}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE* in = fdopen(ends[0], "r");
    // Two complete lines and the beginning of a third. The write end stays open, so the reader
    // cannot take the pause for the end of the input.
    const std::string first = "{\"a\":1}\n{\"b\":2}\n{\"c\":";
    ASSERT_EQ(write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    RecordReader reader(in, format);
    RecordBlock block;
    // Run on another thread because the call may block. Called directly, a reader that waits for a
    // full block would hang the test.
    auto read = std::async(std::launch::async, [&] { return reader.next_block(block, 1 << 18); });
    const bool returned = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the block waited for more input";
    if (returned) {
      ASSERT_TRUE(read.get());
      ASSERT_EQ(block.size(), 2u);
      EXPECT_EQ(block.record(1), "{\"b\":2}");
    }
    const std::string rest = "3}\n";
    ASSERT_EQ(write(ends[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    // Closing the write end gives the reader its end of input; without it the last next_block
    // would wait for more.
    close(ends[1]);
    // A read that was late can finish now that the pipe is closed. It must be over before reader
    // and block are used again on this thread.
    if (!returned) read.wait();
    // The part of the third line read earlier must have been kept and joined with the rest: {"c":
    // and 3} become one record.
    ASSERT_TRUE(reader.next_block(block, 1 << 18));
    EXPECT_EQ(block.record(block.size() - 1), "{\"c\":3}");
    EXPECT_FALSE(reader.next_block(block, 1 << 18));
    // Also closes ends[0], which the stream took over from fdopen.
    std::fclose(in);
  }
}

// Each input is read once record by record and then in blocks of several sizes; records and line
// numbers must be the same. Block size is a matter of speed and memory, not of result.
TEST(RecordReader, BlocksHoldTheRecordsOneByOneReadingGives) {
  // 70009 bytes, far more than the three small block sizes below, so a block has to grow for it.
  const std::string long_line = "{\"p\": [" + std::string(70000, '1') + "]}";
  const std::string inputs[] = {
      "{\"a\":1}\n{\"b\":2}\n",
      "{\"a\":1}\r\n\r\n  \t\n{\"b\":2}",           // CRLF, blank lines, no last line end
      "\n\n\n{\"a\":1}\n\n",                          // blank lines before and after
      "\n \n\r\n",                                   // nothing but blank lines
      "",
      long_line + "\n{\"x\":1}\n" + long_line,         // lines longer than a block
      "h1,h2\r\n\"a\nb\",1\r\n\r\n   \nlast,\"x\"\"\ny\"\nend",  // CSV: quoted line ends
  };
  // Every input is read in both formats, even where it is written for one. The expected records
  // are taken in the same format, so the quoted line ends of the last input split lines in JSON
  // Lines and not in CSV.
  for (const TableFormat format : {TableFormat::jsonl, TableFormat::csv}) {
    for (const std::string& text : inputs) {
      const auto expected = read_records(text, format);
      // 1 and 7 bytes cut inside almost every record, 64 holds a few short ones, and 262144 holds
      // each of these inputs whole.
      for (const std::size_t bytes : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 18}) {
        EXPECT_EQ(read_blocks(text, format, bytes), expected)
            << (format == TableFormat::csv ? "csv" : "jsonl") << ", blocks of " << bytes
            << ", input of " << text.size() << " bytes";
      }
    }
  }
}

TEST(RecordReader, BlocksOfBlankLinesDoNotGrow) {
  // A long run of blank lines before a record needs no room beyond a block.
  const std::string text = std::string(1 << 20, '\n') + "{\"a\":1}\n";
  std::FILE* file = file_holding(text);
  RecordReader reader(file, TableFormat::jsonl);
  RecordBlock block;
  ASSERT_TRUE(reader.next_block(block, 4096));
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block.record(0), "{\"a\":1}");
  EXPECT_EQ(block.first_line(0), (1 << 20) + 1);
  // At most 12288 bytes, although more than a megabyte was passed over: blank lines must be
  // dropped as they are read and not collected until a record comes.
  EXPECT_LE(block.capacity(), std::size_t{3 * 4096});
  std::fclose(file);
}

// The second line has no line end, so a long record cut off by the end of the input must arrive
// whole too.
TEST(RecordReader, RecordsLongerThanTheBufferArriveWhole) {
  const std::string line(200000, 'x');
  const auto records = read_records(line + "\n" + line, TableFormat::csv);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].second, line);
  EXPECT_EQ(records[1].first, 2);
}

// ---------------------------------------------------------------------------------------
// Rows of a schema
// ---------------------------------------------------------------------------------------

const Schema kSchema{{"id", "frequency_mhz", "profile"}};

// The result has one entry per column of the file, holding that column's index in the schema:
// profile is 2 and id is 0. The three bytes in front are a UTF-8 byte order mark, which must not
// become part of the first name, and the blank before id is trimmed. A schema column missing from
// the header is no error at this point.
TEST(CsvHeader, MapsNamesToTheSchemaInAnyOrder) {
  EXPECT_EQ(read_csv_header("\xEF\xBB\xBFprofile, id", kSchema), (std::vector<std::size_t>{2, 0}));
}

// A faulty header and a piece of text that the error must contain.
struct HeaderCase {
  const char* header;
  const char* message_part;
};

class CsvHeaderError : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(CsvHeaderError, NamesTheFieldAndWhatIsWrong) {
  try {
    read_csv_header(GetParam().header, kSchema);
    // Reached only if nothing was thrown. FAIL records the failure and returns, so the handler
    // below does not see it.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos) << e.what();
  }
}

// Fields are counted from 1 and the name is quoted as given. A name given twice is reported at its
// second place, field 3 here, and a fault in the quoting is reported by field like a bad name.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvHeaderError,
    ::testing::Values(HeaderCase{"id,frequency", "field 2: unknown column \"frequency\""},
                      HeaderCase{"id,frequency_mhz,id", "field 3: column \"id\" given twice"},
                      HeaderCase{"id,,profile", "field 2: empty column name"},
                      HeaderCase{"id,\"profile", "field 2: a quoted field has no closing quote"}));

TEST(CsvRows, FieldsLandInTheirSchemaColumnsAndEmptyOnesAreAbsent) {
  // The mapping read_csv_header would give for "frequency_mhz,id": the first field of a record
  // goes to schema column 1, the second to column 0.
  auto parser = make_csv_parser(kSchema, {1, 0});
  Row row;
  ASSERT_FALSE(parser->parse(" 900 ,\"a,b\"", row).has_value());
  // The row has a field for each schema column, not for each field of the record, so code that
  // uses it can index by schema column.
  ASSERT_EQ(row.fields.size(), 3u);
  EXPECT_EQ(row.fields[0].kind, Field::Kind::value);
  EXPECT_EQ(row.fields[0].text, "a,b");
  // Blanks around an unquoted value are trimmed here, which split_csv does not do.
  EXPECT_EQ(row.fields[1].text, "900");
  // The file has no profile column, so this field is absent in every row.
  EXPECT_EQ(row.fields[2].kind, Field::Kind::absent);
  // The row is reused: a field given before and empty now is absent again.
  ASSERT_FALSE(parser->parse(",x", row).has_value());
  EXPECT_EQ(row.fields[1].kind, Field::Kind::absent);
}

TEST(CsvRows, ErrorsNameTheColumn) {
  auto parser = make_csv_parser(kSchema, {1, 0});
  Row row;
  auto error = parser->parse("1,2,3", row);
  ASSERT_TRUE(error.has_value());
  // A wrong number of fields belongs to no single column, so the column stays empty.
  EXPECT_EQ(error->column, "");
  EXPECT_EQ(error->message, "the row has 3 fields, the header 2");
  error = parser->parse("1,\"x\"y", row);
  ASSERT_TRUE(error.has_value());
  // The fault is in the second field of the record, which the mapping sends to schema column 0;
  // the message must use that column's name.
  EXPECT_EQ(error->column, "id");
}

TEST(JsonRows, NumbersKeepTheirTextStringsAreUnescapedArraysAreRead) {
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  const auto error = parser->parse(
      R"( {"profile": [1, 2.5e1 , -0.1], "frequency_mhz": 9.000e2, "id": "a\"b\u00e9"} )", row);
  ASSERT_FALSE(error.has_value()) << error->column << ": " << error->message;
  EXPECT_EQ(row.fields[0].text, "a\"b\xC3\xA9");
  EXPECT_EQ(row.fields[1].text, "9.000e2");
  ASSERT_EQ(row.fields[2].kind, Field::Kind::numbers);
  EXPECT_EQ(row.fields[2].numbers, (std::vector<float>{1.0f, 25.0f, -0.1f}));
}

TEST(JsonRows, ArrayElementsReadAsTheStandardLibraryReadsThem) {
  // The usual arrays are read from their text rather than element by element: every
  // element must still be the float std::from_chars reads from its token, whatever the
  // form of the number and the blanks around the commas.
  std::mt19937 random(77);
  // Besides the rounding edges there are forms strict JSON does not allow, such as -.5, 5. and
  // nan. Inside an array they are accepted and read as from_chars reads them.
  std::vector<std::string> tokens = {"0",        "-0",         "16777216",     "16777217",
                                     "0.1",      "-.5",        "5.",           "1e-45",
                                     "3.4028235e38", "0.0000000001", "0.00000000001",
                                     "12345678901234567890", "9999999.9", "-1234.5", "2.5E1",
                                     "nan"};
  char text[48];
  for (int k = 0; k < 20000; ++k) {
    // 0 to 12 decimals, so digit strings both shorter and longer than a quick path could take
    // exactly.
    const int decimals = static_cast<int>(random() % 13);
    const double magnitude = static_cast<double>(random() % 100000000) / std::pow(10.0, decimals);
    // Three forms at random: plain decimals, negative numbers with an exponent, and one-decimal
    // values from -1000.0 to 999.9.
    switch (random() % 3) {
      case 0: std::snprintf(text, sizeof text, "%.*f", decimals, magnitude); break;
      case 1: std::snprintf(text, sizeof text, "%.*e", decimals, -magnitude); break;
      default: std::snprintf(text, sizeof text, "%.1f", static_cast<double>(k) * 0.1 - 1000.0);
    }
    tokens.emplace_back(text);
  }
  // Used in turn, so blanks before, after and on both sides of a comma all occur, tabs and line
  // ends among them.
  const char* separators[] = {",", ", ", " ,", "\t,\r\n ", ",  "};
  std::string line = "{\"profile\": [ ";
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (k > 0) line += separators[k % std::size(separators)];
    line += tokens[k];
  }
  // A key after the array shows whether the parser finds its place again once the array is read.
  line += " ], \"id\": \"after\"}";
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  const auto error = parser->parse(line, row);
  ASSERT_FALSE(error.has_value()) << error->column << ": " << error->message;
  // One lost or extra element would shift all later ones, so the count is checked before comparing
  // them pair by pair.
  ASSERT_EQ(row.fields[2].numbers.size(), tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const auto& t = tokens[k];
    float expected = 0.0f;
    std::from_chars(t.data(), t.data() + t.size(), expected);
    // Bits again: the nan token would not compare equal to itself as a float.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(row.fields[2].numbers[k]),
              std::bit_cast<std::uint32_t>(expected))
        << t;
  }
  // The parser went on past the array to the next key.
  EXPECT_EQ(row.fields[0].text, "after");
}

TEST(JsonRows, AnArrayAtTheEndIsReadWithTheRestOfTheRow) {
  // A trailing array is read apart from the rest of the row: brackets in the strings
  // before it, blanks around the braces and a parser reused row after row change nothing.
  struct Case {
    const char* line;
    const char* id;
    std::vector<float> numbers;
  };
  // The last case has the array first, so its row ends in a string that looks like an array, and
  // that string must stay text.
  const Case cases[] = {
      {"{\"id\": \"a\", \"profile\": [1, 2.5] }\t ", "a", {1.0f, 2.5f}},
      {R"({"id": "x [", "profile": [3]})", "x [", {3.0f}},
      {R"({"id": "[1, 2]", "profile": [-0.5,4e1]})", "[1, 2]", {-0.5f, 40.0f}},
      {R"({"profile": [7, 8], "id": "[9]"})", "[9]", {7.0f, 8.0f}},
  };
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  // The second round starts after the last row of the first, so anything the parser kept from an
  // earlier row would show.
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (const auto& c : cases) {
      const auto error = parser->parse(c.line, row);
      ASSERT_FALSE(error.has_value()) << c.line << ": " << error->message;
      EXPECT_EQ(row.fields[0].text, c.id) << c.line;
      EXPECT_EQ(row.fields[2].numbers, c.numbers) << c.line;
      EXPECT_EQ(row.fields[1].kind, Field::Kind::absent) << c.line;
    }
  }
}

TEST(JsonRows, ANulInAnArrayIsNoEndOfIt) {
  // The array reader stops at the NUL the parser's padding puts after the text; one
  // inside the row is a character like any other.
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  // The length is given because a string made from the literal alone would end at the NUL. There
  // are 17 characters before it and 5 after, 23 with the NUL itself.
  const std::string line("{\"profile\": [1, 2\0, 3]}", 23);
  const auto error = parser->parse(line, row);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->column, "profile");
  // Elements are counted from 0, unlike CSV fields. Element 1 is the 2 with the NUL behind it;
  // taking the NUL for the end would have lost the fault.
  EXPECT_EQ(error->message, "element 1 of the array is not a number");
}

TEST(JsonRows, EmptyArrayIsAnArrayOfNoNumbers) {
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  for (const char* line : {R"({"profile": []})", R"({"profile": [ ], "id": "x"})"}) {
    ASSERT_FALSE(parser->parse(line, row).has_value()) << line;
    // An empty array is a given value with no elements, which is different from a key that is
    // missing or null.
    EXPECT_EQ(row.fields[2].kind, Field::Kind::numbers) << line;
    EXPECT_TRUE(row.fields[2].numbers.empty()) << line;
  }
}

TEST(JsonRows, NullIsAbsent) {
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  ASSERT_FALSE(parser->parse(R"({"id": null, "frequency_mhz": 1})", row).has_value());
  // null is treated as if the key had not been given, so code reading the row has one case to
  // handle and not two.
  EXPECT_EQ(row.fields[0].kind, Field::Kind::absent);
  EXPECT_EQ(row.fields[1].kind, Field::Kind::value);
}

TEST(JsonRows, BooleansAreReadOnlyInTheColumnsThatTakeThem) {
  // The second list names the columns that take true and false; kSchema gives none, so it refuses
  // them everywhere.
  const Schema schema{{"id", "enabled"}, {"enabled"}};
  auto parser = make_jsonl_parser(schema);
  Row row;
  for (const auto& [line, text] : {std::pair{R"({"id": "a", "enabled": true})", "true"},
                                   std::pair{R"({"enabled": false, "id": "b"})", "false"}}) {
    ASSERT_FALSE(parser->parse(line, row).has_value()) << line;
    EXPECT_EQ(row.fields[1].kind, Field::Kind::value) << line;
    EXPECT_EQ(row.fields[1].text, text) << line;
  }
  // Being allowed in one column does not open the others: id is refused although enabled, later in
  // the same row, would be fine.
  const auto error = parser->parse(R"({"id": true, "enabled": true})", row);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->column, "id");
  EXPECT_NE(error->message.find("true or false where a number or text is expected"), std::string::npos)
      << error->message;
}

// A faulty line, the column the error must name (empty when the fault belongs to no key) and a
// part of its message. An empty part is found in any message, so such cases check only that there
// is an error and where.
struct JsonErrorCase {
  const char* line;
  const char* column;
  const char* message_part;
};

class JsonRowError : public ::testing::TestWithParam<JsonErrorCase> {};

TEST_P(JsonRowError, NamesTheKeyAndWhatIsWrong) {
  auto parser = make_jsonl_parser(kSchema);
  Row row;
  const auto error = parser->parse(GetParam().line, row);
  ASSERT_TRUE(error.has_value()) << GetParam().line;
  EXPECT_EQ(error->column, GetParam().column);
  EXPECT_NE(error->message.find(GetParam().message_part), std::string::npos) << error->message;
  // Read where it lies, the record gives the same error.
  const std::string record = GetParam().line;
  const auto in_place = parser->parse_terminated(record, row);
  ASSERT_TRUE(in_place.has_value()) << GetParam().line;
  EXPECT_EQ(in_place->column, error->column) << GetParam().line;
  EXPECT_EQ(in_place->message, error->message) << GetParam().line;
}

TEST(JsonRows, ARecordReadWhereItLiesGivesTheFieldsOfACopiedOne) {
  // Records followed by a NUL (a block's) are parsed without being copied first: the same
  // fields come out, a parser reused row after row, the two ways taken in turn.
  const std::string lines[] = {
      R"({"id": "a", "profile": [1, 2.5] })",
      R"({"id": "x [", "profile": [3]})",
      R"({"id": "[1, 2]", "profile": [-0.5,4e1]})",
      R"({"profile": [7, 8], "id": "[9]"})",
      R"({"frequency_mhz": 100, "profile": [])",
      R"({"frequency_mhz": 100, "profile": []})",
      R"({"id": null, "profile": [1e-3, 2, 16777217]})",
      std::string("{\"profile\": [1, 2\0, 3]}", 23),
  };
  // Each way has a parser of its own, used for all eight lines twice over. The fifth line lacks
  // its closing brace and the last has a NUL in its array, so good rows also follow failed ones.
  auto copied = make_jsonl_parser(kSchema);
  auto in_place = make_jsonl_parser(kSchema);
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (const std::string& line : lines) {
      // Fresh rows for each line, so a field that a parser forgot to set cannot pass with a value
      // from the line before.
      Row a;
      Row b;
      const auto error_a = copied->parse(line, a);
      const auto error_b = in_place->parse_terminated(line, b);
      // Both ways must accept or refuse the line together; only then does it make sense to compare
      // errors or fields.
      ASSERT_EQ(error_a.has_value(), error_b.has_value()) << line;
      if (error_a) {
        EXPECT_EQ(error_a->column, error_b->column) << line;
        EXPECT_EQ(error_a->message, error_b->message) << line;
        // After an error the fields are not compared; only the error counts.
        continue;
      }
      for (std::size_t k = 0; k < a.fields.size(); ++k) {
        EXPECT_EQ(a.fields[k].kind, b.fields[k].kind) << line << ", field " << k;
        EXPECT_EQ(a.fields[k].text, b.fields[k].text) << line << ", field " << k;
        EXPECT_EQ(a.fields[k].numbers, b.fields[k].numbers) << line << ", field " << k;
      }
    }
  }
}

// Faults inside an array name the element, counted from 0, where the message can tell: [1, 1e40]
// fails at element 1 because 1e40 is beyond the float range. A cut line or text after the closing
// brace belongs to no key. A nan standing alone is refused, although an array takes it.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonRowError,
    ::testing::Values(JsonErrorCase{R"({"id": 1, "freq": 2})", "freq", "unknown key"},
                      JsonErrorCase{R"({"id": 1, "id": 2})", "id", "given twice"},
                      JsonErrorCase{R"({"id": true})", "id", "true or false"},
                      JsonErrorCase{R"({"id": {"a": 1}})", "id", "an object"},
                      JsonErrorCase{R"({"profile": [1, "2"]})", "profile", "element 1"},
                      JsonErrorCase{R"({"profile": [1, [2]]})", "profile", "element 1"},
                      JsonErrorCase{R"({"profile": [1, 2 3]})", "profile", ""},
                      JsonErrorCase{R"({"profile": [1, ]})", "profile", ""},
                      JsonErrorCase{R"({"profile": [1,, 2]})", "profile", ""},
                      JsonErrorCase{R"({"profile": [1, 2"x"]})", "profile", ""},
                      JsonErrorCase{R"({"profile": [1, 1e40]})", "profile", "element 1"},
                      JsonErrorCase{R"({"profile": [1, 2.5x]})", "profile", "element 1"},
                      JsonErrorCase{R"({"profile": [1, 2)", "", ""},
                      // After an array read from its text the row goes on being checked.
                      JsonErrorCase{R"({"profile": [1, 2], "freq": 3})", "freq", "unknown key"},
                      JsonErrorCase{R"({"profile": [1, 2]} x)", "", ""},
                      JsonErrorCase{R"({"profile": [1, 2]}})", "", ""},
                      JsonErrorCase{R"({"profile": [1, 2])", "", ""},
                      JsonErrorCase{R"({"profile": [1], "profile": [2]})", "profile", "given twice"},
                      JsonErrorCase{R"({"id": "a", "id": "b", "profile": [2]})", "id", "given twice"},
                      JsonErrorCase{R"({"profile": {"a": [1, 2]}})", "profile", "an object"},
                      JsonErrorCase{R"({"profile": [[1, 2]]})", "profile", "element 0"},
                      JsonErrorCase{R"({"id": tru, "profile": [2]})", "id", ""},
                      JsonErrorCase{R"([1, 2])", "", "not a JSON object"},
                      JsonErrorCase{R"({"id": 1} x)", "", "not valid JSON"},
                      JsonErrorCase{R"({"id": 1)", "", "not valid JSON"},
                      JsonErrorCase{R"({"frequency_mhz": 12abc})", "frequency_mhz", ""},
                      JsonErrorCase{R"({"frequency_mhz": nan})", "frequency_mhz", "not valid JSON"},
                      JsonErrorCase{R"({"id": nul})", "id", "not valid JSON"}));

// ---------------------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------------------

TEST(RowWriter, CsvQuotesOnlyWhatNeedsIt) {
  // The columns are fixed here, and the values of each row must then come in this order. begin
  // names the string to append to, and end closes the row with a line end.
  RowWriter writer(TableFormat::csv, {"id", "loss_db", "error"});
  EXPECT_EQ(writer.header(), "id,loss_db,error\n");
  std::string out;
  writer.begin(out);
  writer.text("a,b");
  writer.number(126.4f);
  writer.text("say \"no\"");
  writer.end();
  writer.begin(out);
  writer.text("plain");
  // A column without a value still has to be given, or the row would be one short; in CSV it
  // leaves nothing between the commas.
  writer.empty();
  writer.text("line\nend");
  writer.end();
  // Quotes go around fields with a comma, a quote or a line end, and quotes inside are doubled.
  // The number and the plain word stay bare.
  EXPECT_EQ(out, "\"a,b\",126.4,\"say \"\"no\"\"\"\nplain,,\"line\nend\"\n");
}

TEST(RowWriter, JsonEscapesAndWritesNullForWhatIsNotANumber) {
  RowWriter writer(TableFormat::jsonl, {"id", "loss_db", "status", "n"});
  // JSON Lines has no header because every row carries its keys. The empty string lets callers
  // write it without asking for the format.
  EXPECT_EQ(writer.header(), "");
  std::string out;
  writer.begin(out);
  writer.text("q\"\\\x01\t");
  writer.number(std::numeric_limits<float>::quiet_NaN());
  writer.empty();
  writer.integer(-3);
  writer.end();
  EXPECT_EQ(out, "{\"id\":\"q\\\"\\\\\\u0001\\t\",\"loss_db\":null,\"status\":null,\"n\":-3}\n");
}

TEST(RowWriter, ARowMustGiveEveryColumnOnce) {
  RowWriter writer(TableFormat::csv, {"a", "b"});
  std::string out;
  writer.begin(out);
  writer.number(1.0f);
  // Only one of two columns was given. The error is a logic_error because the calling code is
  // wrong, not the data.
  EXPECT_THROW(writer.end(), std::logic_error);
  // begin starts the count again after the failed row, so the two numbers below are accepted and
  // only the third is refused, at once and not first in end.
  writer.begin(out);
  writer.number(1.0f);
  writer.number(2.0f);
  EXPECT_THROW(writer.number(3.0f), std::logic_error);
}

TEST(RowWriter, WrittenRowsReadBackThroughTheReaders) {
  // What the writers produce, the readers take back unchanged, numbers bit for bit.
  const Schema schema{{"id", "value"}};
  // Each id needs care in at least one format, apart from the plain one. The numbers include a
  // subnormal (-1e-38f) and the largest float.
  const std::vector<std::pair<std::string, float>> rows = {
      {"plain", 0.1f}, {"comma, \"quote\"", -1e-38f}, {"new\nline", 3.4028235e38f}};
  for (const TableFormat format : {TableFormat::csv, TableFormat::jsonl}) {
    RowWriter writer(format, {"id", "value"});
    std::string text = writer.header();
    for (const auto& [id, value] : rows) {
      writer.begin(text);
      writer.text(id);
      writer.number(value);
      writer.end();
    }
    std::FILE* file = file_holding(text);
    RecordReader reader(file, format);
    std::string record;
    std::unique_ptr<RowParser> parser;
    // A CSV file starts with its header, which has to be read first to make the parser. JSON Lines
    // starts with the first row, so reading one here would lose it.
    if (format == TableFormat::csv) {
      ASSERT_TRUE(reader.next(record));
      parser = make_csv_parser(schema, read_csv_header(record, schema));
    } else {
      parser = make_jsonl_parser(schema);
    }
    for (const auto& [id, value] : rows) {
      ASSERT_TRUE(reader.next(record));
      Row row;
      ASSERT_FALSE(parser->parse(record, row).has_value());
      EXPECT_EQ(row.fields[0].text, id);
      // None of the values is zero or NaN, so equality here means equal bits.
      EXPECT_EQ(parse_float(row.fields[1].text), value);
    }
    // Nothing may be left: the line end inside the third id must not have made an extra record.
    EXPECT_FALSE(reader.next(record));
    std::fclose(file);
  }
}

// Upper and lower case are the same, the dot in a directory name does not count, and ndjson is
// another name for JSON Lines. Anything else gives no format rather than a default.
TEST(Formats, ChosenByExtension) {
  EXPECT_EQ(format_from_extension("links.CSV"), TableFormat::csv);
  EXPECT_EQ(format_from_extension("dir.v1/links.jsonl"), TableFormat::jsonl);
  EXPECT_EQ(format_from_extension("links.ndjson"), TableFormat::jsonl);
  EXPECT_EQ(format_from_extension("links.txt"), std::nullopt);
  EXPECT_EQ(format_from_extension("links"), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Text from outside in messages and outputs

struct TextCase {
  // A std::string and not a char pointer, so that an input can contain a NUL.
  std::string in;
  // The byte offset where the first invalid sequence starts, or nullopt if the whole text is valid
  // UTF-8.
  std::optional<std::size_t> invalid_at;
  std::string utf8;       // as written to an output
  std::string printable;  // as shown in a message
};

class OutsideText : public ::testing::TestWithParam<TextCase> {};

// The same input goes through three functions: one finds the first fault, one prepares text for an
// output, one prepares it for a message. Outputs keep control characters as they are; messages
// must not, since a line end or an escape sequence would disturb the terminal.
TEST_P(OutsideText, IsValidUtf8InOutputsAndOneLineInMessages) {
  const TextCase& c = GetParam();
  EXPECT_EQ(invalid_utf8_offset(c.in), c.invalid_at);
  std::string utf8;
  append_utf8(utf8, c.in);
  EXPECT_EQ(utf8, c.utf8);
  EXPECT_EQ(printable(c.in), c.printable);
}

// Each invalid byte is replaced by U+FFFD (EF BF BD) on its own: the three bytes of the surrogate
// give three, the four bytes beyond U+10FFFF give four. In messages control characters are spelled
// out, so ESC becomes \x1b. The "31m" is a separate literal because the hex escape before it would
// otherwise take in its digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideText,
    ::testing::Values(
        TextCase{"plain", std::nullopt, "plain", "plain"},
        TextCase{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1", std::nullopt,
                 "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1"},
        TextCase{std::string("a\0b\n\x1B[2J\x7F", 9), std::nullopt, std::string("a\0b\n\x1B[2J\x7F", 9),
                 "a\\x00b\\x0a\\x1b[2J\\x7f"},
        TextCase{"\xC2\x9B" "31m", std::nullopt, "\xC2\x9B" "31m", "\\u009b31m"},  // a C1 control
        TextCase{"ab\xFF", 2u, "ab\xEF\xBF\xBD", "ab\xEF\xBF\xBD"},
        TextCase{"\xC3", 0u, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},                   // cut sequence
        TextCase{"x\xC0\xAF", 1u, "x\xEF\xBF\xBD\xEF\xBF\xBD", "x\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        TextCase{"\xED\xA0\x80", 0u, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                           // a surrogate
        TextCase{"\xF4\x90\x80\x80", 0u, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));             // beyond U+10FFFF

TEST(Echo, CutsAfter64CharactersAndGivesTheLength) {
  EXPECT_EQ(echo("short"), "\"short\"");
  // With false the surrounding quotes are left out.
  EXPECT_EQ(echo("p\xC3\xA9", false), "p\xC3\xA9");
  // 63 letters and one two-byte character make 64 characters in 65 bytes, so the cut must fall
  // after the whole character and not inside it. With "tail" the text has 69 bytes, and the length
  // is given in bytes.
  const std::string long_text = std::string(63, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(echo(long_text), "\"" + std::string(63, 'x') + "\xC3\xA9\"... (69 bytes)");
  EXPECT_EQ(echo(std::string(10000000, '9')), "\"" + std::string(64, '9') + "\"... (10000000 bytes)");
  // Exactly 64 characters are not cut, so no length follows.
  EXPECT_EQ(echo(std::string(64, 'x')), "\"" + std::string(64, 'x') + "\"");
}

TEST(RowWriter, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  for (const TableFormat format : {TableFormat::csv, TableFormat::jsonl}) {
    RowWriter writer(format, {"id"});
    std::string out;
    writer.begin(out);
    writer.text("a\xFF,b");
    writer.end();
    // The byte 0xFF becomes U+FFFD in both formats. The comma makes CSV put quotes around the
    // field and means nothing special in JSON.
    EXPECT_EQ(out, format == TableFormat::csv ? "\"a\xEF\xBF\xBD,b\"\n" : "{\"id\":\"a\xEF\xBF\xBD,b\"}\n");
  }
}

}  // namespace
}  // namespace vtprop::cli
