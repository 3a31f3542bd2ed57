#pragma once
// The 256-byte block the unit programs into its FLASH and reads back: what
// the programming run assembles from a file and --prepare lays a file out in.
#include <array>
#include <cstdint>

namespace qbxflash {

constexpr int kBlockSize = 256;

struct BlockBuffer {
  std::array<uint8_t, kBlockSize> bytes{};  // entry i stands for startAddress + i
  uint32_t startAddress = 0;
};

}  // namespace qbxflash
