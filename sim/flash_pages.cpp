#include "sim/flash_pages.h"

namespace qbxsim {

namespace {

constexpr std::uint32_t page_mask = ~static_cast<std::uint32_t>(flash_page_size - 1);

FlashPage& page_for_write(Flash& flash, std::uint32_t start) {
  auto [it, inserted] = flash.pages.try_emplace(start);
  if (inserted) it->second.fill(erased_byte);
  return it->second;
}

}  // namespace

void flash_write(Flash& flash, std::uint32_t address, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    page_for_write(flash, at & page_mask)[at & ~page_mask] = data[i];
  }
}

void flash_read(const Flash& flash, std::uint32_t address, std::uint8_t* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const auto it = flash.pages.find(at & page_mask);
    out[i] = it == flash.pages.end() ? erased_byte : it->second[at & ~page_mask];
  }
}

}  // namespace qbxsim
