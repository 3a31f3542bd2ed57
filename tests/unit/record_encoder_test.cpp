/*
 * Checks the text of single S-records, from type, address and data to the closing line end.
 */
#include "formats/record_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qbxflash {

namespace {

struct LineCase {
  char type;
  std::uint32_t address;
  std::vector<uint8_t> data;
  const char* line;
};

TEST(RecordEncoder, CountAddressDataAndChecksum) {
  // In the first line the count 06 is two address bytes, three data bytes and the checksum; the
  // bytes add up to 0xE4, whose complement is 1B.
  const LineCase cases[] = {
      {'0', 0, {0x48, 0x44, 0x52}, "S00600004844521B\r\n"},
      {'1', 0x1000, {0xAA}, "S1041000AA41\r\n"},
      {'2', 0x010000, {0x00, 0x7F, 0x80, 0xFF}, "S208010000007F80FFF8\r\n"},
      {'3', 0xFFFFFF00u, {}, "S305FFFFFF00FD\r\n"},
      {'7', 0, {}, "S70500000000FA\r\n"},
      {'8', 0x010000, {}, "S804010000FA\r\n"},
      {'9', 0, {}, "S9030000FC\r\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(RecordLine(c.type, c.address, c.data), c.line) << c.type;
  }
}

}  // namespace

}  // namespace qbxflash
