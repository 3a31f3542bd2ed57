/*
 * Splits each byte's address into a page start, the map key, and an offset within the page.
 * Writing creates missing pages filled with the erased value; reading a missing page yields that
 * value without creating it.
 */
#include "sim/flash_pages.h"

namespace qbxsim {

namespace {

constexpr std::uint32_t kPageMask = ~static_cast<std::uint32_t>(kFlashPageSize - 1);

FlashPage& PageForWrite(Flash& flash, std::uint32_t start) {
  auto [it, inserted] = flash.pages.try_emplace(start);
  if (inserted) it->second.fill(kErasedByte);
  return it->second;
}

}  // namespace

void FlashWrite(Flash& flash, std::uint32_t address, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    // Address 0x1234 goes to page 0x1200, offset 0x34.
    PageForWrite(flash, at & kPageMask)[at & ~kPageMask] = data[i];
  }
}

void FlashRead(const Flash& flash, std::uint32_t address, std::uint8_t* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const auto it = flash.pages.find(at & kPageMask);
    out[i] = it == flash.pages.end() ? kErasedByte : it->second[at & ~kPageMask];
  }
}

}  // namespace qbxsim
