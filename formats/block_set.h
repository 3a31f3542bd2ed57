#pragma once
// A set of 256-byte block addresses: one bit per block, in pages of 4096
// blocks (1 MiB of address space) made when a block in them first comes, so
// it costs 512 bytes per MiB of image and at most 2 MiB for the whole
// 32-bit address space.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qbxflash {

struct BlockSet {
  std::vector<std::unique_ptr<std::array<uint64_t, 64>>> pages;
  uint64_t count = 0;  // blocks in the set
};

// Adds the block that holds address; false when it was already there.
bool InsertBlock(BlockSet& set, uint32_t address);

struct AddressRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};

// Where each block of the set stands among them in ascending order, found
// without a table of the blocks: the count of blocks before each page.
struct BlockRanks {
  std::vector<uint64_t> before;  // by page
};
BlockRanks RankBlocks(const BlockSet& set);
// The place of the block that holds address; false when it is not in the set.
bool RankOf(const BlockSet& set, const BlockRanks& ranks, uint32_t address, uint64_t* rank);
// Each block's start address in ascending order, to visit.
void EachBlock(const BlockSet& set, void* context, void (*visit)(void* context, uint32_t start));

// The set as ranges of whole blocks in ascending order: the first
// maxShown of them, and how many there are in all.
std::vector<AddressRange> BlockRanges(const BlockSet& set, size_t maxShown, uint64_t* rangeCount);

}  // namespace qbxflash
