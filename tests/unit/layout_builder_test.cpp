#include "formats/layout_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace qbxflash {

namespace {

struct Piece {
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

// The layout as it is defined: every byte at its address, the later
// piece's where they overlap, each block touched whole with 0xFF around.
std::vector<BlockBuffer> Expected(const std::vector<Piece>& pieces) {
  std::map<uint32_t, BlockBuffer> blocks;
  for (const Piece& piece : pieces) {
    for (size_t i = 0; i < piece.data.size(); ++i) {
      const uint32_t address = piece.address + static_cast<uint32_t>(i);
      auto [entry, made] = blocks.try_emplace(address & ~0xFFu);
      if (made) {
        entry->second.startAddress = entry->first;
        entry->second.bytes.fill(0xFF);
      }
      entry->second.bytes[address & 0xFFu] = piece.data[i];
    }
  }
  std::vector<BlockBuffer> list;
  list.reserve(blocks.size());
  for (const auto& entry : blocks) list.push_back(entry.second);
  return list;
}

BlockLayout Built(const std::vector<Piece>& pieces, uint64_t textBytes) {
  LayoutBuilder builder = MakeLayoutBuilder(textBytes);
  for (const Piece& piece : pieces) {
    PlaceData(builder, piece.address, piece.data.data(), static_cast<int>(piece.data.size()));
  }
  return FinishLayout(builder);
}

::testing::AssertionResult SameBlocks(const std::vector<BlockBuffer>& got,
                                      const std::vector<BlockBuffer>& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " blocks, not " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].startAddress != want[i].startAddress || got[i].bytes != want[i].bytes) {
      return ::testing::AssertionFailure() << "block " << i << " at " << want[i].startAddress << " differs";
    }
  }
  return ::testing::AssertionSuccess();
}

// Records of 1 to 40 bytes over a few KiB, many of them overlapping, some
// across block boundaries, some at the top of the address space.
std::vector<Piece> Pieces(std::mt19937& random, int count) {
  std::vector<Piece> pieces;
  for (int i = 0; i < count; ++i) {
    Piece piece;
    piece.address = (i % 7 == 0 ? 0xFFFFF000u : 0x8000u) + static_cast<uint32_t>(random() % 4000);
    piece.data.resize(1 + random() % 40);
    for (uint8_t& byte : piece.data) byte = static_cast<uint8_t>(random());
    pieces.push_back(piece);
  }
  return pieces;
}

// Ascending as tools write files, descending, shuffled, and ascending with
// one record that goes back: the blocks the definition gives, whatever the
// text's length says to reserve.
TEST(LayoutBuilderTest, AnyOrderGivesTheDefinedBlocks) {
  std::mt19937 random(11);
  const std::vector<Piece> pieces = Pieces(random, 600);
  std::vector<Piece> ascending = pieces;
  std::stable_sort(ascending.begin(), ascending.end(),
                   [](const Piece& a, const Piece& b) { return a.address < b.address; });
  std::vector<Piece> descending(ascending.rbegin(), ascending.rend());
  std::vector<Piece> goesBack = ascending;
  goesBack.push_back({0x10, {1, 2, 3}});
  goesBack.push_back({0x8000, {4}});
  goesBack.push_back({0xFFFFFFFF, {5}});
  const std::vector<Piece> orders[] = {ascending, descending, pieces, goesBack};
  for (const std::vector<Piece>& order : orders) {
    for (const uint64_t textBytes : {uint64_t{0}, uint64_t{100}, uint64_t{1} << 20}) {
      const BlockLayout layout = Built(order, textBytes);
      EXPECT_TRUE(SameBlocks(layout.blocks, Expected(order))) << "reserving for " << textBytes;
    }
  }
}

// The top block ends the address space: the piece ends there without
// wrapping round to block 0.
TEST(LayoutBuilderTest, APieceEndingAtTheTopStaysThere) {
  const BlockLayout layout = Built({{0xFFFFFFFEu, {1, 2}}}, 0);
  ASSERT_EQ(layout.blocks.size(), 1u);
  EXPECT_EQ(layout.blocks[0].startAddress, 0xFFFFFF00u);
  EXPECT_EQ(layout.blocks[0].bytes[254], 1);
  EXPECT_EQ(layout.blocks[0].bytes[255], 2);
}

}  // namespace

}  // namespace qbxflash
