// The unit's FLASH: the full 32-bit range, held as a sparse map of 256-byte
// pages so only what was programmed costs memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace qbxsim {

constexpr std::size_t flash_page_size = 256;
constexpr std::uint8_t erased_byte = 0xFF;

using FlashPage = std::array<std::uint8_t, flash_page_size>;

struct Flash {
  std::map<std::uint32_t, FlashPage> pages;  // keyed by page start address
};

// Byte-wise, so a block that does not start on a page boundary lands where it
// says; addresses wrap modulo 2^32 rather than fall off the end.
void flash_write(Flash& flash, std::uint32_t address, const std::uint8_t* data, std::size_t size);
void flash_read(const Flash& flash, std::uint32_t address, std::uint8_t* out, std::size_t size);

}  // namespace qbxsim
