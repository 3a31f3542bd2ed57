#include "station/serial_image.h"

#include <algorithm>
#include <utility>

#include "base/hex_text.h"

namespace qbxflash {

namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// The block that holds address, added filled with 0xFF when blocks has none.
BlockBuffer& BlockAt(std::vector<BlockBuffer>& blocks, uint32_t address) {
  const uint32_t start = address - address % kBlockSize;
  const auto at = std::lower_bound(blocks.begin(), blocks.end(), start,
                                   [](const BlockBuffer& block, uint32_t key) {
                                     return block.startAddress < key;
                                   });
  if (at != blocks.end() && at->startAddress == start) return *at;
  BlockBuffer added;
  added.bytes.fill(0xFF);
  added.startAddress = start;
  return *blocks.insert(at, added);
}

}  // namespace

bool WithSerial(const BlockLayout& image, uint32_t address, const std::vector<uint8_t>& bytes,
                BlockLayout* unitImage, std::string* why) {
  if (address + uint64_t{bytes.size()} > kAddressSpace) {
    *why = "the serial number's " + std::to_string(bytes.size()) + " bytes at " + FormatHex(address) +
           " run past the end of the address space (FFFFFFFF)";
    return false;
  }
  BlockLayout copy = image;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto at = static_cast<uint32_t>(address + i);
    BlockAt(copy.blocks, at).bytes[at % kBlockSize] = bytes[i];
  }
  *unitImage = std::move(copy);
  return true;
}

}  // namespace qbxflash
