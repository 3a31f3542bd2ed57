/*
 * Checks how a line of hex values becomes bytes to send, whether it was typed or came from a
 * download file. Parsing only returns a result, the values and the report lines; keeping the
 * parsed values replaces the terminal's list and prints the reports; sending then works from that
 * list. The tests check each step apart and watch the console through a writer that collects its
 * output in captured. Every test needs the fixture's SetUp for that, and its TearDown takes the
 * writer away again.
 */
#include "terminal/hex_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_output.h"
#include "link/serial_unit_link.h"

namespace qbxflash {

namespace {

// At file level because the console writer is a plain function without a context to carry it.
std::string captured;
void Capture(std::string_view text) { captured += text; }

class HexLineTest : public ::testing::Test {
 protected:
  // Also called by hand for each case of the parse table, so it must be fit to run many times in
  // one test.
  void SetUp() override {
    captured.clear();
    UseConsoleWriter(Capture);
    // Leftovers of an earlier parse must never leak into a new one.
    list.values.fill(0x77);
    // No parse in the table yields 7 values, so a list that was touched shows.
    list.valueCount = 7;
  }
  void TearDown() override { UseConsoleWriter(nullptr); }

  ValueList list;

  static std::vector<int> Values(const ParsedHexLine& parsed) {
    // Only the first count entries belong to the line; what the array holds after them is not
    // looked at.
    return std::vector<int>(parsed.values.begin(), parsed.values.begin() + parsed.count);
  }
  // The report lines as the console shows them.
  static std::string Shown(const std::vector<std::string>& reports) {
    std::string shown;
    for (const std::string& line : reports) shown += line + "\n";
    return shown;
  }
};

// What one line gives for either origin. Values can be there for a malformed line too: those read
// before the error, as F1 in "F1  A5".
struct ParseCase {
  const char* text;
  ParseResult result;
  std::vector<int> values;
  const char* fileReport;   // what a download line prints
  const char* typedReport;  // what a typed line prints
};

std::string Tokens(int count) {
  std::string line;
  // Single digits with one space between them, starting again at 0 after 9.
  for (int i = 0; i < count; ++i) line += (i ? " " : "") + std::to_string(i % 10);
  return line;
}

// The most values a line may hold, and below it one more than that.
const std::string kTwenty = Tokens(20);
const std::string kTwentyOne = Tokens(21);

// clang-format off
const ParseCase kParseCases[] = {
    {"f1 a5", ParseResult::Parsed, {0xF1, 0xA5}, "", ""},
    {"5", ParseResult::Parsed, {0x05}, "", ""},
    {"0 5", ParseResult::Parsed, {0x00, 0x05}, "", ""},
    {"  F1 5 A5  ", ParseResult::Parsed, {0xF1, 0x05, 0xA5}, "", ""},
    {"F1A5", ParseResult::Malformed, {},
     "\nError on input string. Ignored.\nInput string = F1A5 \n", "Error on input string.\n"},
    {"F1  A5", ParseResult::Malformed, {0xF1},
     "\nError on input string. Ignored.\nInput string = F1  A5 \n", "Error on input string.\n"},
    {"F1  5", ParseResult::Parsed, {0xF1, 0x05},
     "Not a valid character:   \n", "Not a valid character:   \n"},
    {"G1", ParseResult::Parsed, {0x01},
     "Not a valid character:  G\n", "Not a valid character:  G\n"},
    {"ZZ", ParseResult::Parsed, {0x00},
     "Not a valid character:  Z\nNot a valid character:  Z\n",
     "Not a valid character:  Z\nNot a valid character:  Z\n"},
    {"F1 ABC", ParseResult::Malformed, {0xF1},
     "\nError on input string. Ignored.\nInput string = F1 ABC \n", "Error on input string.\n"},
    {"", ParseResult::Malformed, {},
     "\nError on input string. Ignored.\nInput string =  \n", "Error on input string.\n"},
    {"   ", ParseResult::Malformed, {},
     "\nError on input string. Ignored.\nInput string =  \n", "Error on input string.\n"},
    {"F1\tA5", ParseResult::Malformed, {},
     "\nError on input string. Ignored.\nInput string = F1\tA5 \n", "Error on input string.\n"},
};
// clang-format on

TEST_F(HexLineTest, TokenizesAndReportsAsEachOriginRequires) {
  // With two spaces between values, the second space is taken as the first character of the next
  // one. In "F1  5" that makes " 5": the space is reported and counts as 0, giving 05. In "F1  A5"
  // it makes " A" with a 5 where a space should follow, so the line is malformed.
  for (const ParseCase& c : kParseCases) {
    for (LineOrigin origin : {LineOrigin::File, LineOrigin::Typed}) {
      // Clears captured and the list, so that each pass is judged alone.
      SetUp();
      bool typed = origin == LineOrigin::Typed;
      SCOPED_TRACE(std::string("line '") + c.text + (typed ? "' typed" : "' from a file"));
      const ParsedHexLine parsed = ParseHexLine(c.text, origin);
      EXPECT_EQ(parsed.result, c.result);
      EXPECT_EQ(Values(parsed), c.values);
      EXPECT_EQ(Shown(parsed.reports), typed ? c.typedReport : c.fileReport);
      // A parsed line reports nothing but its bad characters.
      EXPECT_EQ(parsed.badCharacter, c.result == ParseResult::Parsed && *c.typedReport != '\0');
      EXPECT_EQ(captured, "") << "the parse itself prints nothing";
      EXPECT_EQ(list.valueCount, 7) << "nor touches the terminal's list";
    }
  }
}

TEST_F(HexLineTest, TwentyValuesFillTheListExactly) {
  // The spaces at both ends must not count towards the limit.
  const ParsedHexLine parsed = ParseHexLine("  " + kTwenty + "  ", LineOrigin::Typed);
  EXPECT_EQ(parsed.result, ParseResult::Parsed);
  ASSERT_EQ(parsed.count, 20);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(parsed.values[i], i % 10) << "entry " << i;
  EXPECT_TRUE(parsed.reports.empty());
}

TEST_F(HexLineTest, LongerLinesAreRejectedWholeWithoutWritingPastTheList) {
  // Unlike a malformed line, one that is too long keeps none of its values.
  ParsedHexLine parsed = ParseHexLine(kTwentyOne, LineOrigin::Typed);
  EXPECT_EQ(parsed.result, ParseResult::TooLong);
  EXPECT_EQ(parsed.count, 0);
  EXPECT_EQ(Shown(parsed.reports), "Line too long: at most 20 values. Nothing sent.\n");

  // The line is refused for its length before its characters are reported: the bad ZZ appears only
  // in the echoed input, which is in upper case by then.
  const std::string longLine = kTwenty + " zz " + std::string(5000, '1');
  parsed = ParseHexLine(longLine, LineOrigin::File);
  EXPECT_EQ(parsed.result, ParseResult::TooLong);
  EXPECT_EQ(parsed.count, 0);
  EXPECT_EQ(Shown(parsed.reports), "\nLine too long: at most 20 values. Ignored.\nInput string = " + kTwenty +
                                       " ZZ " + std::string(5000, '1') + " \n");
}

TEST_F(HexLineTest, PreparedLineIsUpperCasedTrimmedAndEndsInOneSpace) {
  // A tab within the line stays as it is. The single space at the end closes the last value just
  // as a space closes the others, and even an empty line gets one.
  EXPECT_EQ(PrepareHexLine("  f1 \ta5  "), "F1 \tA5 ");
  EXPECT_EQ(PrepareHexLine(""), " ");
  EXPECT_EQ(PrepareHexLine("    "), " ");
}

TEST_F(HexLineTest, TokenValueCountsOnlyUpperCaseHexDigits) {
  struct Case {
    char high, low;
    int value;
    const char* report;
  } cases[] = {
      {'0', '0', 0x00, ""},
      {'F', 'F', 0xFF, ""},
      {'9', 'A', 0x9A, ""},
      {'a', '1', 0x01, "Not a valid character:  a\n"},
      {'1', 'G', 0x10, "Not a valid character:  G\n"},
      {'@', '/', 0x00, "Not a valid character:  @\nNot a valid character:  /\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.high) + c.low);
    std::vector<std::string> reports;
    EXPECT_EQ(HexTokenValue(c.high, c.low, reports), c.value);
    EXPECT_EQ(Shown(reports), c.report);
  }
}

TEST_F(HexLineTest, KeptValuesReplaceTheListAndTheirReportsArePrinted) {
  // Both the 7 old entries and their count must give way to the two new values. The report shows G
  // since the line was put in upper case first.
  KeepParsedValues(list, ParseHexLine("g1 2", LineOrigin::File));
  EXPECT_EQ(std::vector<int>(list.values.begin(), list.values.begin() + list.valueCount),
            (std::vector<int>{1, 2}));
  EXPECT_EQ(captured, "Not a valid character:  G\n");
}

// No port is open here, so every byte is refused.
TEST_F(HexLineTest, TypedLinesStopAtTheFirstRefusedByteDownloadsGoOn) {
  KeepParsedValues(list, ParseHexLine("1 2 3", LineOrigin::Typed));
  SerialLink closed;
  const UnitLink serial = SerialUnitLink(closed);
  const std::string refused = "Error # 25  writing to serial port.\n";
  // With true, sending stops at the first refused byte, so one error is printed; with false all
  // three bytes are tried and three errors appear. The result is false either way.
  EXPECT_FALSE(SendValueList(serial, list, true));
  EXPECT_EQ(captured, refused);
  captured.clear();
  EXPECT_FALSE(SendValueList(serial, list, false));
  EXPECT_EQ(captured, refused + refused + refused);
}

}  // namespace

}  // namespace qbxflash
