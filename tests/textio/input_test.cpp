#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated_input.hpp"
#include "textio/input.hpp"

namespace {

std::vector<std::string> read_all(std::FILE* f, std::size_t keep) {
  textio::LineReader reader(f, keep);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line)) {
    lines.push_back(line);
    EXPECT_EQ(reader.line_number(), static_cast<std::int64_t>(lines.size()));
  }
  EXPECT_EQ(reader.error(), 0);
  std::fclose(f);
  return lines;
}

// The lines of the data read through a stream without a descriptor (a character at a
// time) and from a file's descriptor (in blocks); both readings must agree.
std::vector<std::string> read_lines(const std::string& data, std::size_t keep = 256) {
  std::FILE* memory = data.empty() ? std::tmpfile()
                                   : fmemopen(const_cast<char*>(data.data()), data.size(), "r");
  const auto by_character = read_all(memory, keep);
  std::FILE* file = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), file);
  std::rewind(file);
  EXPECT_EQ(read_all(file, keep), by_character) << "read in blocks";
  return by_character;
}

TEST(LineReader, EveryLineEndAndALastLineWithoutOne) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_lines("a\nb\r\nc\rd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(read_lines("\n\r\n\r"), (V{"", "", ""}));
  EXPECT_EQ(read_lines("a\r\r\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(read_lines(""), V{});
  EXPECT_EQ(read_lines(std::string("a\0b\n", 4)), (V{std::string("a\0b", 3)}));
}

// Line ends that fall on the edges of the blocks the descriptor is read in (64 KiB): a
// '\r' last in a block with its '\n' first in the next, and each end just before and
// after an edge.
TEST(LineReader, LineEndsAtTheEdgesOfTheBlocks) {
  constexpr std::size_t kBlock = 1 << 16;
  for (const std::size_t at : {kBlock - 2, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1}) {
    for (const char* end : {"\r\n", "\n", "\r", "\r\r"}) {
      const std::string data = std::string(at, 'x') + end + "next\r\nlast";
      const auto lines = read_lines(data, 300000);
      ASSERT_GE(lines.size(), 3u) << at << " " << std::strlen(end);
      EXPECT_EQ(lines.front(), std::string(at, 'x'));
      EXPECT_EQ(lines[lines.size() - 2], "next");
      EXPECT_EQ(lines.back(), "last");
    }
  }
}

// Reading in blocks from a pipe still returns each line as soon as it has arrived,
// without waiting for the rest of a block or for a '\n' after a '\r'.
TEST(LineReader, AnInteractiveLineIsReturnedWithoutWaitingForMore) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* in = fdopen(ends[0], "r");
  ASSERT_NE(in, nullptr);
  textio::LineReader reader(in);
  std::string line;
  const auto send = [&](const char* text) {
    ASSERT_EQ(write(ends[1], text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
  };
  send("first\r");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "first");
  send("\nsecond\nthi");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "second");
  send("rd\n");
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(line, "third");
  close(ends[1]);
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(reader.error(), 0);
  EXPECT_EQ(reader.line_number(), 3);
  std::fclose(in);
}

TEST(LineReader, KeepsOnlyTheFirstColumnsOfALongLine) {
  const std::string data = std::string(100000, 'x') + "\nnext\n";
  const auto lines = read_lines(data, 80);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(80, 'x'));
  EXPECT_EQ(lines[1], "next");
}

// A read that fails ends the input with its reason; the line it cut short is not
// returned, and the stream is not read again.
TEST(LineReader, AFailedReadEndsTheInputWithItsReason) {
  test_support::GeneratedInput input("a\nb\r\ncut sho", "", 0, "", EIO);
  std::FILE* f = input.open();
  textio::LineReader reader(f);
  std::string line;
  std::vector<std::string> lines;
  while (reader.next(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader.error(), EIO);
  EXPECT_EQ(reader.line_number(), 2);
  EXPECT_EQ(reader.next_line_number(), 3);
  EXPECT_FALSE(reader.next(line));
  EXPECT_EQ(reader.error(), EIO);
  std::fclose(f);

  // A directory cannot be read as a stream of lines.
  std::FILE* directory = std::fopen("/", "r");
  ASSERT_NE(directory, nullptr);
  textio::LineReader from_directory(directory);
  EXPECT_FALSE(from_directory.next(line));
  EXPECT_EQ(from_directory.error(), EISDIR);
  std::fclose(directory);

  // The plain end of the input is no error.
  test_support::GeneratedInput ends("last", "", 0, "");
  std::FILE* g = ends.open();
  textio::LineReader normal(g);
  EXPECT_TRUE(normal.next(line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(normal.next(line));
  EXPECT_EQ(normal.error(), 0);
  std::fclose(g);
}

TEST(Columns, ShortLinesReadAsBlanks) {
  EXPECT_EQ(textio::columns("12345", 2, 3), "23");
  EXPECT_EQ(textio::columns("12345", 4, 10), "45");
  EXPECT_EQ(textio::columns("12345", 6, 10), "");
}

struct RealCase {
  const char* field;
  std::optional<float> expected;
};

class RealField : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealField, ReadsTheDeckNumberForms) {
  const RealCase& c = GetParam();
  const auto got = textio::read_real_field(c.field);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.field << '"';
  if (got) {
    EXPECT_EQ(*got, *c.expected) << '"' << c.field << '"';
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << '"' << c.field << '"';
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealField,
    ::testing::Values(RealCase{"          ", 0.0f}, RealCase{"       100", 100.0f},
                      RealCase{"1 0 0     ", 100.0f},  // blanks anywhere are ignored
                      RealCase{" - 1 . 5  ", -1.5f}, RealCase{"1.5 E 2", 150.0f},
                      RealCase{"1.5 + 2", 150.0f}, RealCase{"1.5E+ 2", 150.0f},
                      RealCase{"123456789", 123456792.0f},  // past the quick path
                      RealCase{"1 2345678 9", 123456792.0f},
                      RealCase{"1.5E- 12", 1.5e-12f}, RealCase{"..5", std::nullopt},
                      RealCase{"1.5EE2", std::nullopt}, RealCase{"1.5+-2", std::nullopt},
                      RealCase{"     0.005", 0.005f}, RealCase{"  -12.5   ", -12.5f},
                      RealCase{"+.5", 0.5f}, RealCase{"5.", 5.0f},
                      RealCase{"1.5E2", 150.0f}, RealCase{"1.5d2", 150.0f},
                      RealCase{"1.5e+2", 150.0f}, RealCase{"1.5D-1", 0.15f},
                      RealCase{"1.5+2", 150.0f}, RealCase{"15-1", 1.5f},
                      RealCase{"1E-50", 0.0f},    // too small for single precision
                      RealCase{"-1E-50", -0.0f},  // ... keeps its sign
                      RealCase{"1E39", std::nullopt},  // beyond single precision
                      RealCase{"-", std::nullopt}, RealCase{".", std::nullopt},
                      RealCase{"+.", std::nullopt}, RealCase{"1.5E", std::nullopt},
                      RealCase{"E5", std::nullopt}, RealCase{"1.2.3", std::nullopt},
                      RealCase{"12a", std::nullopt}, RealCase{"\t1", std::nullopt},
                      RealCase{"Inf", std::nullopt}, RealCase{"NaN", std::nullopt},
                      RealCase{"0x10", std::nullopt}, RealCase{"1,5", std::nullopt}));

TEST(IntegerField, SignAndDigitsOnly) {
  EXPECT_EQ(textio::read_integer_field(" "), 0);
  EXPECT_EQ(textio::read_integer_field("7"), 7);
  EXPECT_EQ(textio::read_integer_field(" 5"), 5);
  EXPECT_EQ(textio::read_integer_field("-1"), -1);
  EXPECT_EQ(textio::read_integer_field("1 5"), 15);
  EXPECT_EQ(textio::read_integer_field("1."), std::nullopt);
  EXPECT_EQ(textio::read_integer_field("-"), std::nullopt);
  EXPECT_EQ(textio::read_integer_field("x"), std::nullopt);
  EXPECT_EQ(textio::read_integer_field("99999999999"), std::nullopt);
  EXPECT_EQ(textio::read_integer_field("-2147483648"), -2147483647 - 1);
}

TEST(EditorNumber, BlanksOnlyAroundTheNumber) {
  EXPECT_EQ(textio::read_editor_number("   5.0   "), 5.0f);
  EXPECT_EQ(textio::read_editor_number(".5"), 0.5f);
  EXPECT_EQ(textio::read_editor_number("+5"), 5.0f);
  EXPECT_EQ(textio::read_editor_number("2e3"), 2000.0f);
  EXPECT_EQ(textio::read_editor_number("2D-1"), 0.2f);
  EXPECT_EQ(textio::read_editor_number("1 0"), std::nullopt);
  EXPECT_EQ(textio::read_editor_number("1.5+2"), std::nullopt);
  EXPECT_EQ(textio::read_editor_number("Inf"), std::nullopt);
  EXPECT_EQ(textio::read_editor_number("NaN"), std::nullopt);
  EXPECT_EQ(textio::read_editor_number("q"), std::nullopt);
  EXPECT_EQ(textio::read_editor_number("-"), std::nullopt);
  EXPECT_EQ(textio::read_editor_number("1e39"), std::nullopt);
}

}  // namespace

namespace {

// Every decimal form a deck uses must read as the correctly rounded float, the value
// strtof gives, whichever way the reader takes to it.
TEST(RealField, ReadsTheCorrectlyRoundedValue) {
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const char* exponents[] = {"", "E3", "e-7", "D10", "d-10", "+2", "-11", "E11"};
  char text[64];
  for (int trial = 0; trial < 200000; ++trial) {
    const unsigned digits = next() % 100000000u;
    const int point = static_cast<int>(next() % 10u);
    const char* exponent = exponents[next() % 8u];
    const char* sign = (next() & 1u) ? "-" : "";
    char mantissa[16];
    std::snprintf(mantissa, sizeof mantissa, "%u", digits);
    const std::string m(mantissa);
    const auto cut = std::min<std::size_t>(static_cast<std::size_t>(point), m.size());
    std::snprintf(text, sizeof text, "%s%s.%s%s", sign, m.substr(0, cut).c_str(),
                  m.substr(cut).c_str(), exponent);
    // The same number in the form strtof reads: E for D, and an E before a bare sign.
    std::string exponent_for_strtof(exponent);
    if (!exponent_for_strtof.empty()) {
      if (exponent_for_strtof[0] == '+' || exponent_for_strtof[0] == '-') {
        exponent_for_strtof = "e" + exponent_for_strtof;
      } else {
        exponent_for_strtof[0] = 'e';
      }
    }
    char for_strtof[64];
    std::snprintf(for_strtof, sizeof for_strtof, "%s%s.%s%s", sign, m.substr(0, cut).c_str(),
                  m.substr(cut).c_str(), exponent_for_strtof.c_str());
    const auto got = textio::read_real_field(text);
    ASSERT_TRUE(got.has_value()) << text;
    const float expected = std::strtof(for_strtof, nullptr);
    ASSERT_EQ(std::memcmp(&*got, &expected, sizeof expected), 0)
        << text << " read as " << *got << ", correctly rounded " << expected;
  }
}

}  // namespace
