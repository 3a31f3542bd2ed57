#include "terminal/message_framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qbxflash {

namespace {

// The bytes as the terminal lays them out: each followed by a space, a line
// end wherever the framing says a message is complete.
std::string Lines(const std::vector<uint8_t>& bytes, MessageFraming framing = {}) {
  std::string shown;
  for (const uint8_t value : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", value);
    shown += hex;
    framing = FrameByte(framing, value);
    if (framing.atHeader) shown += '\n';
  }
  return shown;
}

struct FramingCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* lines;
};

const FramingCase kCases[] = {
    {"a reply", {0x91, 0x2E}, "91 2E \n"},
    {"handshake answers", {0x91, 0x12, 0x92, 0x04, 0x00}, "91 12 \n92 04 00 \n"},
    {"a header of count 0 is a message by itself", {0x80, 0x00, 0x91, 0x2E}, "80 \n00 \n91 2E \n"},
    {"count 15 keeps fifteen bytes on the line",
     {0x9F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x61},
     "9F 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n61 "},
    {"body bytes are never headers", {0x62, 0x0F, 0x91, 0x61, 0x37}, "62 0F 91 \n61 37 \n"},
    {"only the low nibble counts", {0x01, 0xFF, 0xF0, 0x3A}, "01 FF \nF0 \n3A "},
    {"a message cut short stays open", {0x57, 0x3A, 0x00}, "57 3A 00 "},
};

TEST(MessageFraming, OneMessagePerLine) {
  for (const FramingCase& c : kCases) {
    EXPECT_EQ(Lines(c.bytes), c.lines) << c.name;
  }
}

TEST(MessageFraming, FramingAfterEachByte) {
  MessageFraming framing;
  framing = FrameByte(framing, 0x92);
  EXPECT_FALSE(framing.atHeader);
  EXPECT_EQ(framing.bodyBytesLeft, 2);
  framing = FrameByte(framing, 0x04);
  EXPECT_EQ(framing.bodyBytesLeft, 1);
  framing = FrameByte(framing, 0x92);
  EXPECT_TRUE(framing.atHeader);
  EXPECT_EQ(framing.bodyBytesLeft, 0);
  // A restart (the header block, F2) in the middle of a message reads the
  // rest as headers.
  EXPECT_EQ(Lines({0x04, 0x00}, MessageFraming{}), "04 00 ");
}

}  // namespace

}  // namespace qbxflash
