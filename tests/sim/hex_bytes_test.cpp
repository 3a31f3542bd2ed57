/*
 * Checks the reading of hex byte lists, as typed by a user, into Bytes and the writing of Bytes as
 * text. Digits of either case and mixed separators are read; the output has one fixed form.
 */
#include "sim/hex_bytes.h"

#include <gtest/gtest.h>

namespace qbxsim {
namespace {

struct HexCase {
  const char* text;
  // No value means the text is refused, which differs from an empty list.
  std::optional<Bytes> bytes;
};

class HexBytesParse : public testing::TestWithParam<HexCase> {};

TEST_P(HexBytesParse, AcceptsOnlyWellFormedLists) {
  EXPECT_EQ(ParseHexBytes(GetParam().text), GetParam().bytes);
}

// A single digit is a whole byte, so 4 reads as 0x04, but 912E is refused and not split in two.
INSTANTIATE_TEST_SUITE_P(Lists, HexBytesParse,
                         testing::Values(HexCase{"91 2E 92 04 7F", Bytes{0x91, 0x2E, 0x92, 0x04, 0x7F}},
                                         HexCase{"91,2e, 92\t4", Bytes{0x91, 0x2E, 0x92, 0x04}},
                                         HexCase{"", Bytes{}}, HexCase{"  , ", Bytes{}},
                                         HexCase{"00 ff", Bytes{0x00, 0xFF}}, HexCase{"912E", std::nullopt},
                                         HexCase{"9G", std::nullopt}, HexCase{"0x91", std::nullopt},
                                         HexCase{"91;2E", std::nullopt}));

TEST(HexBytesFormat, UpperCaseTwoDigitsSingleSpaces) {
  EXPECT_EQ(FormatHex(Bytes{0x00, 0x0A, 0xFF}), "00 0A FF");
  EXPECT_EQ(FormatHex(Bytes{}), "");
}

}  // namespace
}  // namespace qbxsim
