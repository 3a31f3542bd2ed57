#pragma once
// Which bytes of a block the firmware file gives, for a write that keeps
// the unit's own bytes where the file has none (--keep-unwritten) and a
// verify that compares only the file's. The file's addresses are held as
// merged spans, not as a mask a block: a block is looked up in them when
// it is reached.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/block.h"
#include "formats/coverage.h"

namespace qbxflash {

using BlockMask = std::bitset<kBlockSize>;

// given: merged and ascending spans. Entry i: the file gives start + i.
BlockMask GivenMask(const std::vector<Span>& given, uint32_t start);

// The unit's bytes where mask has none of the file's.
void KeepUnitBytes(BlockBuffer& block, const std::array<uint8_t, kBlockSize>& unit, const BlockMask& mask);

// Whether unit holds block's bytes wherever mask says the file gives them.
bool SameWhereGiven(const BlockBuffer& block, const std::array<uint8_t, kBlockSize>& unit,
                    const BlockMask& mask);

// count bytes from address on (not past 0xFFFFFFFF) given too, as a
// station's serial number is: given stays merged and ascending.
void AddGiven(std::vector<Span>& given, uint32_t address, size_t count);

}  // namespace qbxflash
