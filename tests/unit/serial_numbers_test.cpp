// Serial numbers as the bytes a unit gets, and the unit's image with them
// written in.
#include "station/serial_numbers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "station/serial_image.h"

namespace qbxflash {

namespace {

using testing::HasSubstr;

std::vector<uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

struct BytesCase {
  std::string format;
  uint64_t number;
  std::vector<uint8_t> bytes;
};

// Parses formatText, then has SerialBytes write the number with the resulting format and digits.
// An empty result means the number was refused and why holds the reason; no accepted format gives
// zero bytes, so the two cases cannot be confused.
std::vector<uint8_t> BytesOf(const std::string& formatText, uint64_t number, std::string* why) {
  SerialFormat format{};
  unsigned digits = 0;
  EXPECT_TRUE(ParseSerialFormat(formatText, &format, &digits, why)) << *why;
  // The byte already in the vector shows whether SerialBytes replaces what it is given: if it
  // appended, 0xAA would lead the result and the comparisons in BytesOfEachFormat would fail.
  std::vector<uint8_t> bytes{0xAA};
  if (!SerialBytes(number, format, digits, &bytes, why)) return {};
  return bytes;
}

// The text formats pad with leading zeros to the digit count, so dec:6 turns 1234 into 001234, and
// hex digits are upper case. UINT64_MAX has 20 decimal and 16 hex digits, so it exactly fills the
// widest format of each kind.
TEST(SerialNumbers, BytesOfEachFormat) {
  const BytesCase cases[] = {
      {"u16le", 0x1234, {0x34, 0x12}},
      {"u16be", 0x1234, {0x12, 0x34}},
      {"u16le", 0xFFFF, {0xFF, 0xFF}},
      {"u32le", 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {"u32be", 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {"u32be", 0, {0, 0, 0, 0}},
      {"dec:6", 1234, Ascii("001234")},
      {"dec:1", 9, Ascii("9")},
      {"dec:20", UINT64_MAX, Ascii("18446744073709551615")},
      {"hex:4", 0xAB, Ascii("00AB")},
      {"hex:16", UINT64_MAX, Ascii("FFFFFFFFFFFFFFFF")},
      {"hex:2", 0, Ascii("00")},
  };
  for (const BytesCase& c : cases) {
    std::string why;
    EXPECT_EQ(c.bytes, BytesOf(c.format, c.number, &why)) << c.format << " " << c.number << ": " << why;
  }
}

// Each number is one more than its format holds, so number - 1 is the largest that fits: 1000 is
// refused for dec:3 and 999 is taken. SerialBytes, SerialFits and LargestSerial must all agree on
// that limit.
TEST(SerialNumbers, ANumberThatDoesNotFitIsRefusedWithTheLargest) {
  const struct {
    std::string format;
    uint64_t number;
    std::string why;
  } cases[] = {
      {"u16le", 65536, "the serial number 65536 does not fit u16le, whose largest is 65535"},
      {"u32be", 0x100000000, "the serial number 4294967296 does not fit u32be, whose largest is 4294967295"},
      {"dec:3", 1000, "the serial number 1000 does not fit dec:3, whose largest is 999"},
      {"hex:2", 256, "the serial number 256 does not fit hex:2, whose largest is 255"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_TRUE(BytesOf(c.format, c.number, &why).empty()) << c.format;
    // Compared before the parse and SerialFits below are handed the same string.
    EXPECT_EQ(c.why, why);
    SerialFormat format{};
    unsigned digits = 0;
    ASSERT_TRUE(ParseSerialFormat(c.format, &format, &digits, &why));
    EXPECT_FALSE(SerialFits(c.number, format, digits, &why));
    EXPECT_TRUE(SerialFits(c.number - 1, format, digits, &why)) << c.format;
    EXPECT_EQ(c.number - 1, LargestSerial(format, digits));
  }
}

TEST(SerialNumbers, FormatsThatAreNotOnesAreRefused) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "is not a serial number's format"},       {"U16LE", "is not a serial number's format"},
      {"u64le", "is not a serial number's format"},  {"dec", "is not a serial number's format"},
      {"dec:", "the digits of dec:N are 1 to 20"},   {"dec:0", "the digits of dec:N are 1 to 20"},
      {"dec:21", "the digits of dec:N are 1 to 20"}, {"dec:+5", "the digits of dec:N are 1 to 20"},
      {"dec:5 ", "the digits of dec:N are 1 to 20"}, {"hex:17", "the digits of hex:N are 1 to 16"},
      {"hex:-1", "the digits of hex:N are 1 to 16"},
  };
  for (const auto& c : cases) {
    // Hex and 7 differ from the zeroed values the other tests start with, so the checks at the end
    // of the loop show that a refused text leaves both outputs as they were.
    SerialFormat format = SerialFormat::Hex;
    unsigned digits = 7;
    std::string why;
    EXPECT_FALSE(ParseSerialFormat(c.text, &format, &digits, &why)) << c.text;
    EXPECT_THAT(why, HasSubstr(c.why)) << c.text;
    EXPECT_EQ(SerialFormat::Hex, format);
    EXPECT_EQ(7U, digits);
  }
}

// A parsed format must print as the text it came from. The u formats have no digit count in their
// text, so their names must come out right with whatever digits the parser left.
TEST(SerialNumbers, NamesReadBack) {
  for (const std::string text : {"u16le", "u16be", "u32le", "u32be", "dec:1", "dec:20", "hex:1", "hex:16"}) {
    SerialFormat format{};
    unsigned digits = 0;
    std::string why;
    ASSERT_TRUE(ParseSerialFormat(text, &format, &digits, &why)) << text;
    EXPECT_EQ(text, SerialFormatName(format, digits));
  }
}

BlockBuffer Block(uint32_t start, uint8_t fill) {
  BlockBuffer block;
  block.startAddress = start;
  block.bytes.fill(fill);
  return block;
}

// The blocks at 0x10000 and 0x10100 adjoin, while 0x10200 to 0x103FF is a gap before 0x10400. The
// different fills tell which block a byte came from.
BlockLayout TwoBlocks() {
  BlockLayout image;
  image.blocks = {Block(0x10000, 0x11), Block(0x10100, 0x22), Block(0x10400, 0x44)};
  image.entryAddress = 0x10000;
  return image;
}

TEST(SerialImage, BytesInsideABlockChangeOnlyThatBlock) {
  const BlockLayout image = TwoBlocks();
  BlockLayout unit;
  std::string why;
  ASSERT_TRUE(WithSerial(image, 0x10110, {1, 2, 3, 4}, &unit, &why)) << why;
  ASSERT_EQ(3U, unit.blocks.size());
  EXPECT_EQ(image.entryAddress, unit.entryAddress);
  EXPECT_EQ(image.blocks[0].bytes, unit.blocks[0].bytes);
  EXPECT_EQ(image.blocks[2].bytes, unit.blocks[2].bytes);
  BlockBuffer expected = image.blocks[1];
  // 0x10110 lies 0x10 bytes into the block at 0x10100, so the values 1 to 4 land at offsets 0x10
  // to 0x13 and the rest keeps its fill.
  for (uint8_t i = 0; i < 4; ++i) expected.bytes[0x10 + i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(expected.bytes, unit.blocks[1].bytes);
  EXPECT_EQ(0x10100U, unit.blocks[1].startAddress);
  EXPECT_EQ(0x22, image.blocks[1].bytes[0x10]);  // the image itself is the next unit's
}

// From 0x100FE only two bytes fit before the block ends at 0x100FF; the other two open the next
// block. The neighbours at offsets 0xFD and 2 must keep their fill.
TEST(SerialImage, BytesSpanningTwoBlocks) {
  BlockLayout unit;
  std::string why;
  ASSERT_TRUE(WithSerial(TwoBlocks(), 0x100FE, {1, 2, 3, 4}, &unit, &why)) << why;
  ASSERT_EQ(3U, unit.blocks.size());
  EXPECT_EQ(1, unit.blocks[0].bytes[0xFE]);
  EXPECT_EQ(2, unit.blocks[0].bytes[0xFF]);
  EXPECT_EQ(0x11, unit.blocks[0].bytes[0xFD]);
  EXPECT_EQ(3, unit.blocks[1].bytes[0]);
  EXPECT_EQ(4, unit.blocks[1].bytes[1]);
  EXPECT_EQ(0x22, unit.blocks[1].bytes[2]);
}

// A missing block starts at the address rounded down to a block boundary, so 0x0FF10 brings in
// 0x0FF00, and it is inserted in address order. At 0x102FE the four bytes straddle two missing
// blocks, and both are added.
TEST(SerialImage, OutsideTheImageNewBlocksFilledWithFFInOrder) {
  const struct {
    uint32_t address;
    std::vector<uint32_t> starts;
  } cases[] = {
      {0x102FE, {0x10000, 0x10100, 0x10200, 0x10300, 0x10400}},  // a gap, over two new blocks
      {0x0FF10, {0x0FF00, 0x10000, 0x10100, 0x10400}},           // before the first
      {0x20000, {0x10000, 0x10100, 0x10400, 0x20000}},           // after the last
      {0xFFFFFFFC, {0x10000, 0x10100, 0x10400, 0xFFFFFF00}},     // the very end
  };
  for (const auto& c : cases) {
    BlockLayout unit;
    std::string why;
    ASSERT_TRUE(WithSerial(TwoBlocks(), c.address, {1, 2, 3, 4}, &unit, &why)) << why;
    std::vector<uint32_t> starts;
    for (const BlockBuffer& block : unit.blocks) starts.push_back(block.startAddress);
    EXPECT_EQ(c.starts, starts) << std::hex << c.address;
    for (const BlockBuffer& block : unit.blocks) {
      for (int i = 0; i < kBlockSize; ++i) {
        const uint64_t at = block.startAddress + static_cast<uint64_t>(i);
        // The sum needs 64 bits: 0xFFFFFFFC + 4 would wrap to 0 in 32 bits, and no byte of the
        // last case would count as part of the serial number.
        if (at >= c.address && at < uint64_t{c.address} + 4) {
          // The serial bytes are 1 to 4, so each equals its distance from the address plus one.
          EXPECT_EQ(at - c.address + 1, block.bytes[static_cast<size_t>(i)]);
        } else if (block.startAddress != 0x10000 && block.startAddress != 0x10100 &&
                   block.startAddress != 0x10400) {
          EXPECT_EQ(0xFF, block.bytes[static_cast<size_t>(i)]) << std::hex << at;
        }
      }
    }
  }
}

// SerialBlocks gives just the blocks the bytes fall in, added ones included, with the same
// contents WithSerial gives them in the whole image.
TEST(SerialImage, TheTouchedBlocksAloneAreTheOnesWithSerialChanges) {
  const struct {
    uint32_t address;
    std::vector<uint32_t> starts;
  } cases[] = {{0x10110, {0x10100}}, {0x100FE, {0x10000, 0x10100}}, {0x102FE, {0x10200, 0x10300}}};
  for (const auto& c : cases) {
    std::vector<BlockBuffer> blocks;
    BlockLayout unit;
    std::string why;
    ASSERT_TRUE(SerialBlocks(TwoBlocks(), c.address, {1, 2, 3, 4}, &blocks, &why)) << why;
    ASSERT_TRUE(WithSerial(TwoBlocks(), c.address, {1, 2, 3, 4}, &unit, &why)) << why;
    std::vector<uint32_t> starts;
    for (const BlockBuffer& block : blocks) {
      starts.push_back(block.startAddress);
      const auto in = std::find_if(unit.blocks.begin(), unit.blocks.end(), [&](const BlockBuffer& b) {
        return b.startAddress == block.startAddress;
      });
      // Must stop the test here, since the next line dereferences the iterator.
      ASSERT_NE(unit.blocks.end(), in);
      EXPECT_EQ(in->bytes, block.bytes);
    }
    EXPECT_EQ(c.starts, starts) << std::hex << c.address;
  }
}

// Three bytes from 0xFFFFFFFE would need 0x100000000, one past the last address. A refusal must
// leave the output alone, which the entry address of 7 and the single block placed beforehand make
// visible.
TEST(SerialImage, BytesPastTheAddressSpaceAreRefused) {
  BlockLayout unit = TwoBlocks();
  unit.entryAddress = 7;
  std::string why;
  EXPECT_FALSE(WithSerial(TwoBlocks(), 0xFFFFFFFE, {1, 2, 3}, &unit, &why));
  EXPECT_THAT(why, HasSubstr("run past the end of the address space"));
  EXPECT_EQ(7U, unit.entryAddress);
  std::vector<BlockBuffer> blocks(1);
  EXPECT_FALSE(SerialBlocks(TwoBlocks(), 0xFFFFFFFE, {1, 2, 3}, &blocks, &why));
  EXPECT_EQ(1U, blocks.size());
}

}  // namespace

}  // namespace qbxflash
