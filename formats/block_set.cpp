#include "formats/block_set.h"

namespace qbxflash {

namespace {

constexpr uint32_t kBlocksPerPage = 4096;
constexpr uint32_t kPages = (uint32_t{1} << 24) / kBlocksPerPage;

bool Has(const BlockSet& set, uint32_t block) {
  const auto& page = set.pages[block / kBlocksPerPage];
  if (!page) return false;
  const uint32_t bit = block % kBlocksPerPage;
  return ((*page)[bit / 64] >> (bit % 64)) & 1u;
}

}  // namespace

bool InsertBlock(BlockSet& set, uint32_t address) {
  if (set.pages.empty()) set.pages.resize(kPages);
  const uint32_t block = address >> 8;
  auto& page = set.pages[block / kBlocksPerPage];
  if (!page) page = std::make_unique<std::array<uint64_t, 64>>();
  const uint32_t bit = block % kBlocksPerPage;
  uint64_t& word = (*page)[bit / 64];
  const uint64_t mask = uint64_t{1} << (bit % 64);
  if (word & mask) return false;
  word |= mask;
  ++set.count;
  return true;
}

BlockRanks RankBlocks(const BlockSet& set) {
  BlockRanks ranks;
  ranks.before.resize(set.pages.size());
  uint64_t count = 0;
  for (size_t page = 0; page < set.pages.size(); ++page) {
    ranks.before[page] = count;
    if (!set.pages[page]) continue;
    for (const uint64_t word : *set.pages[page]) count += static_cast<uint64_t>(__builtin_popcountll(word));
  }
  return ranks;
}

bool RankOf(const BlockSet& set, const BlockRanks& ranks, uint32_t address, uint64_t* rank) {
  const uint32_t block = address >> 8;
  if (set.pages.empty() || !Has(set, block)) return false;
  const auto& page = *set.pages[block / kBlocksPerPage];
  const uint32_t bit = block % kBlocksPerPage;
  uint64_t count = ranks.before[block / kBlocksPerPage];
  for (uint32_t word = 0; word < bit / 64; ++word)
    count += static_cast<uint64_t>(__builtin_popcountll(page[word]));
  const uint64_t below = (uint64_t{1} << (bit % 64)) - 1;
  *rank = count + static_cast<uint64_t>(__builtin_popcountll(page[bit / 64] & below));
  return true;
}

void EachBlock(const BlockSet& set, void* context, void (*visit)(void* context, uint32_t start)) {
  for (uint32_t page = 0; page < set.pages.size(); ++page) {
    if (!set.pages[page]) continue;
    for (uint32_t word = 0; word < 64; ++word) {
      uint64_t bits = (*set.pages[page])[word];
      while (bits != 0) {
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        visit(context, (page * kBlocksPerPage + word * 64 + bit) << 8);
      }
    }
  }
}

std::vector<AddressRange> BlockRanges(const BlockSet& set, size_t maxShown, uint64_t* rangeCount) {
  std::vector<AddressRange> ranges;
  *rangeCount = 0;
  bool open = false;
  AddressRange current;
  for (uint32_t page = 0; page < set.pages.size(); ++page) {
    if (!set.pages[page]) {
      if (open && ranges.size() < maxShown) ranges.push_back(current);
      open = false;
      continue;
    }
    for (uint32_t bit = 0; bit < kBlocksPerPage; ++bit) {
      const uint32_t block = page * kBlocksPerPage + bit;
      if (Has(set, block)) {
        if (!open) {
          open = true;
          ++*rangeCount;
          current.first = uint64_t{block} << 8;
        }
        current.last = (uint64_t{block} << 8) + 0xFF;
      } else if (open) {
        open = false;
        if (ranges.size() < maxShown) ranges.push_back(current);
      }
    }
  }
  if (open && ranges.size() < maxShown) ranges.push_back(current);
  return ranges;
}

}  // namespace qbxflash
