/*
 * Turns the file's spans into a mask for one block, which KeepUnitBytes and SameWhereGiven then
 * follow byte by byte. A span includes its last address, so sums past it are made in 64 bits,
 * where 0xFFFFFFFF + 1 does not wrap. AddGiven keeps the spans in the order FirstReaching's binary
 * search needs.
 */
#include "station/given_bytes.h"

#include <algorithm>

namespace qbxflash {

namespace {

// The first span that ends at address or later.
std::vector<Span>::const_iterator FirstReaching(const std::vector<Span>& given, uint32_t address) {
  return std::lower_bound(given.begin(), given.end(), address,
                          [](const Span& span, uint32_t at) { return span.last < at; });
}

}  // namespace

BlockMask GivenMask(const std::vector<Span>& given, uint32_t start) {
  BlockMask mask;
  const uint64_t end = uint64_t{start} + kBlockSize;  // past the block's last byte
  for (auto span = FirstReaching(given, start); span != given.end() && span->first < end; ++span) {
    const uint64_t from = std::max<uint64_t>(span->first, start);
    // For start 0x100, a span 0x102 to 0x104 sets bits 2, 3 and 4.
    const uint64_t to = std::min<uint64_t>(uint64_t{span->last} + 1, end);
    for (uint64_t at = from; at < to; ++at) mask.set(static_cast<size_t>(at - start));
  }
  return mask;
}

void KeepUnitBytes(BlockBuffer& block, const std::array<uint8_t, kBlockSize>& unit, const BlockMask& mask) {
  for (size_t i = 0; i < kBlockSize; ++i) {
    if (!mask.test(i)) block.bytes[i] = unit[i];
  }
}

bool SameWhereGiven(const BlockBuffer& block, const std::array<uint8_t, kBlockSize>& unit,
                    const BlockMask& mask) {
  for (size_t i = 0; i < kBlockSize; ++i) {
    if (mask.test(i) && block.bytes[i] != unit[i]) return false;
  }
  return true;
}

void AddGiven(std::vector<Span>& given, uint32_t address, size_t count) {
  if (count == 0) return;
  Span added{address, static_cast<uint32_t>(address + (count - 1))};
  // The spans that touch or overlap the added one are merged into it.
  auto from = FirstReaching(given, address == 0 ? 0 : address - 1);
  auto to = from;
  // The + 1 takes in a span that only touches: 4 bytes at 0x10 join 0x14-0x1F as 0x10-0x1F.
  while (to != given.end() && uint64_t{to->first} <= uint64_t{added.last} + 1) {
    added.first = std::min(added.first, to->first);
    added.last = std::max(added.last, to->last);
    ++to;
  }
  // With nothing to merge, erase returns from, still the right place in order.
  given.insert(given.erase(from, to), added);
}

}  // namespace qbxflash
