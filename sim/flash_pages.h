// The unit's FLASH: the full 32-bit range, held as a sparse map of 256-byte
// pages so only what was programmed costs memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace qbxsim {

constexpr std::size_t kFlashPageSize = 256;
constexpr std::uint8_t kErasedByte = 0xFF;

using FlashPage = std::array<std::uint8_t, kFlashPageSize>;

struct Flash {
  std::map<std::uint32_t, FlashPage> pages;  // keyed by page start address
};

// Byte-wise, so a block that does not start on a page boundary lands where it
// says; addresses wrap modulo 2^32 rather than fall off the end.
void FlashWrite(Flash& flash, std::uint32_t address, const std::uint8_t* data, std::size_t size);
void FlashRead(const Flash& flash, std::uint32_t address, std::uint8_t* out, std::size_t size);

}  // namespace qbxsim
