#include "formats/layout_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qbxflash {

namespace {

// Enough for every block of the 32-bit address space.
constexpr uint64_t kMostBlocks = uint64_t{1} << 24;

size_t Append(LayoutBuilder& builder, uint32_t start) {
  std::vector<BlockBuffer>& blocks = builder.layout.blocks;
  blocks.emplace_back();
  blocks.back().startAddress = start;
  blocks.back().bytes.fill(0xFF);
  const size_t index = blocks.size() - 1;
  if (!builder.ascending) builder.indexOf.emplace(start, index);
  return index;
}

// Called when a block has to be made before the last one: from now on the
// blocks are found by the index.
void StopAscending(LayoutBuilder& builder) {
  builder.ascending = false;
  const std::vector<BlockBuffer>& blocks = builder.layout.blocks;
  builder.indexOf.reserve(blocks.size() * 2);
  for (size_t i = 0; i < blocks.size(); ++i) builder.indexOf.emplace(blocks[i].startAddress, i);
}

// The index of the block that starts at start, made when there is none.
size_t BlockAt(LayoutBuilder& builder, uint32_t start) {
  std::vector<BlockBuffer>& blocks = builder.layout.blocks;
  if (builder.current < blocks.size() && blocks[builder.current].startAddress == start) {
    return builder.current;
  }
  if (!builder.ascending) {
    const auto found = builder.indexOf.find(start);
    return found != builder.indexOf.end() ? found->second : Append(builder, start);
  }
  if (blocks.empty() || start > blocks.back().startAddress) return Append(builder, start);
  const auto found = std::lower_bound(blocks.begin(), blocks.end(), start,
                                      [](const BlockBuffer& block, uint32_t address) {
                                        return block.startAddress < address;
                                      });
  if (found->startAddress == start) return static_cast<size_t>(found - blocks.begin());
  StopAscending(builder);
  return Append(builder, start);
}

}  // namespace

LayoutBuilder MakeLayoutBuilder(uint64_t textBytes) {
  LayoutBuilder builder;
  const uint64_t denseBlocks = textBytes / (2 * kBlockSize) + 2;
  if (textBytes > 0) builder.layout.blocks.reserve(static_cast<size_t>(std::min(denseBlocks, kMostBlocks)));
  return builder;
}

void PlaceData(LayoutBuilder& builder, uint32_t address, const uint8_t* data, int count) {
  while (count > 0) {
    const uint32_t offset = address % kBlockSize;
    const int piece = std::min(count, kBlockSize - static_cast<int>(offset));
    builder.current = BlockAt(builder, address - offset);
    BlockBuffer& block = builder.layout.blocks[builder.current];
    std::memcpy(block.bytes.data() + offset, data, static_cast<size_t>(piece));
    address += static_cast<uint32_t>(piece);  // 0 after the top block: the loop ends there
    data += piece;
    count -= piece;
  }
}

BlockLayout FinishLayout(LayoutBuilder& builder) {
  if (!builder.ascending) {
    std::sort(builder.layout.blocks.begin(), builder.layout.blocks.end(),
              [](const BlockBuffer& a, const BlockBuffer& b) { return a.startAddress < b.startAddress; });
    std::unordered_map<uint32_t, size_t>().swap(builder.indexOf);
  }
  return std::move(builder.layout);
}

}  // namespace qbxflash
