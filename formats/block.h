#pragma once
// The 256-byte block the unit programs into its FLASH and reads back: what
// the programming run assembles from a file and --prepare lays a file out in.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qbxflash {

constexpr int kBlockSize = 256;

struct BlockBuffer {
  std::array<uint8_t, kBlockSize> bytes{};  // entry i stands for startAddress + i
  uint32_t startAddress = 0;
};

// An address as an offset in the block at start, held to 0..kBlockSize:
// where a range from one address to another begins and ends in a block.
inline size_t OffsetInBlock(uint64_t address, uint64_t start) {
  if (address <= start) return 0;
  return address - start < kBlockSize ? static_cast<size_t>(address - start) : kBlockSize;
}

}  // namespace qbxflash
