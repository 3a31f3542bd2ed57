#include "station/serial_image.h"

#include <algorithm>
#include <utility>

#include "base/hex_text.h"

namespace qbxflash {

namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

uint32_t BlockStart(uint32_t address) { return address - address % kBlockSize; }

// Where the block starting at start is or would go, in ascending blocks.
template <typename Blocks>
auto PlaceOf(Blocks& blocks, uint32_t start) {
  return std::lower_bound(blocks.begin(), blocks.end(), start,
                          [](const BlockBuffer& block, uint32_t key) { return block.startAddress < key; });
}

BlockBuffer BlockFor(const BlockLayout& image, uint32_t start) {
  const auto at = PlaceOf(image.blocks, start);
  if (at != image.blocks.end() && at->startAddress == start) return *at;
  BlockBuffer added;
  added.bytes.fill(0xFF);
  added.startAddress = start;
  return added;
}

}  // namespace

bool SerialBlocks(const BlockLayout& image, uint32_t address, const std::vector<uint8_t>& bytes,
                  std::vector<BlockBuffer>* blocks, std::string* why) {
  if (address + uint64_t{bytes.size()} > kAddressSpace) {
    *why = "the serial number's " + std::to_string(bytes.size()) + " bytes at " + FormatHex(address) +
           " run past the end of the address space (FFFFFFFF)";
    return false;
  }
  std::vector<BlockBuffer> touched;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto at = static_cast<uint32_t>(address + i);
    if (touched.empty() || touched.back().startAddress != BlockStart(at)) {
      touched.push_back(BlockFor(image, BlockStart(at)));
    }
    touched.back().bytes[at % kBlockSize] = bytes[i];
  }
  *blocks = std::move(touched);
  return true;
}

bool WithSerial(const BlockLayout& image, uint32_t address, const std::vector<uint8_t>& bytes,
                BlockLayout* unitImage, std::string* why) {
  std::vector<BlockBuffer> touched;
  if (!SerialBlocks(image, address, bytes, &touched, why)) return false;
  BlockLayout copy = image;
  for (const BlockBuffer& block : touched) {
    const auto at = PlaceOf(copy.blocks, block.startAddress);
    if (at != copy.blocks.end() && at->startAddress == block.startAddress) {
      *at = block;
    } else {
      copy.blocks.insert(at, block);
    }
  }
  *unitImage = std::move(copy);
  return true;
}

}  // namespace qbxflash
