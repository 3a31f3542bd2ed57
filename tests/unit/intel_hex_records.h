#pragma once
// Intel HEX lines and a view of laid-out blocks, for the image tests.
#include <cstdint>
#include <string>
#include <vector>

#include "base/hex_text.h"
#include "formats/block_layout.h"

namespace qbxflash {

namespace hex_test {

// One record with its count and checksum, and the line end given.
inline std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                             const std::string& end = "\r\n") {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const uint8_t byte : bytes) sum += byte;
  bytes.push_back(static_cast<uint8_t>(0x100u - (sum & 0xFFu)));
  std::string line = ":";
  for (const uint8_t byte : bytes) AppendHexByte(line, byte);
  return line + end;
}

inline std::string HexData(uint16_t address, const std::vector<uint8_t>& data) {
  return HexRecord(0x00, address, data);
}

inline const std::string kHexEndRecord = ":00000001FF\r\n";

// The layout as its block count, "ADDRESS:BYTES" for each stretch of bytes
// that are not 0xFF and the entry address: "2 blocks 120:0102 2000:AA
// entry 0". A shifted, lost or stray byte shows, and so does a block that
// is not on a boundary or out of order.
inline std::string Described(const BlockLayout& layout) {
  std::string text;
  bool inStretch = false;
  uint32_t previousStart = 0;
  for (size_t b = 0; b < layout.blocks.size(); ++b) {
    const BlockBuffer& block = layout.blocks[b];
    if (block.startAddress % 256 != 0 || (b > 0 && block.startAddress <= previousStart)) {
      return "blocks out of order or not on block boundaries";
    }
    if (b > 0 && block.startAddress != previousStart + 256) inStretch = false;
    previousStart = block.startAddress;
    for (size_t i = 0; i < block.bytes.size(); ++i) {
      if (block.bytes[i] == 0xFF) {
        inStretch = false;
        continue;
      }
      if (!inStretch) text += (text.empty() ? "" : " ") + FormatHex(block.startAddress + i) + ":";
      inStretch = true;
      AppendHexByte(text, block.bytes[i]);
    }
  }
  return std::to_string(layout.blocks.size()) + " blocks " + text + (text.empty() ? "" : " ") + "entry " +
         FormatHex(layout.entryAddress);
}

}  // namespace hex_test

}  // namespace qbxflash
