/*
 * Pins the exact text printed for numbers and the rule by which a typed answer is read as one,
 * comparing formatter output with literals and running the parser over a table of answers.
 */
#include <gtest/gtest.h>

#include "base/characters.h"
#include "base/hex_text.h"
#include "console/number_format.h"
#include "console/prompts.h"

namespace qbxflash {

namespace {

// The sign has a place of its own, blank for zero and above, and one blank follows the digits: 22
// takes four characters, -5 three.
TEST(NumberFormat, SignPositionDigitsAndTrailingBlank) {
  EXPECT_EQ(FormatNumber(22), " 22 ");
  EXPECT_EQ(FormatNumber(0), " 0 ");
  EXPECT_EQ(FormatNumber(-5), "-5 ");
  EXPECT_EQ(FormatNumber(256), " 256 ");
  EXPECT_EQ(FormatNumber(-32768), "-32768 ");
}

TEST(NumberFormat, HexUpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(FormatHex(0), "0");
  EXPECT_EQ(FormatHex(5), "5");
  EXPECT_EQ(FormatHex(0x10000), "10000");
  EXPECT_EQ(FormatHex(0xFFFFFF00U), "FFFFFF00");
  EXPECT_EQ(FormatHexByte(5), "05");
  EXPECT_EQ(FormatHexByte(0xA5), "A5");
}

TEST(NumberFormat, UpperCaseTouchesOnlyAtoZ) { EXPECT_EQ(UpperCase("fw1.s19 \xe4z{`"), "FW1.S19 \xe4Z{`"); }

struct AnswerCase {
  const char* answer;
  bool reads;
  int16_t value;
};

class NumericAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(NumericAnswers, ReadAsTheConsoleDoes) {
  // No case expects 99, so a parser that reports success without storing a value fails.
  int16_t value = 99;
  const bool reads = ParseNumericAnswer(GetParam().answer, &value);
  EXPECT_EQ(reads, GetParam().reads) << '"' << GetParam().answer << '"';
  if (GetParam().reads) {
    EXPECT_EQ(value, GetParam().value) << '"' << GetParam().answer << '"';
  }
}

// Blanks alone read as 0, but a blank between sign and digits is refused. 32768 is one past the
// int16_t range and is refused, not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Answers, NumericAnswers,
    testing::Values(AnswerCase{"", true, 0}, AnswerCase{"   ", true, 0}, AnswerCase{"2", true, 2},
                    AnswerCase{"  3  ", true, 3}, AnswerCase{"-1", true, -1}, AnswerCase{"+4", true, 4},
                    AnswerCase{" - 1", false, 0}, AnswerCase{"007", true, 7},
                    AnswerCase{"32767", true, 32767}, AnswerCase{"-32768", true, -32768},
                    AnswerCase{"32768", false, 0}, AnswerCase{"99999999999999999999", false, 0},
                    AnswerCase{"abc", false, 0}, AnswerCase{"2x", false, 0}, AnswerCase{"1 2", false, 0},
                    AnswerCase{"-", false, 0}, AnswerCase{"\t2", false, 0}));

}  // namespace

}  // namespace qbxflash
