#pragma once
// The blocks of a BlockLayout, filled as a reading's data records come in.
// A layout of 16 MiB is about as large as its data: records that come in
// ascending order, as tools write them, append to the blocks in place, and
// only when a record goes back to a block not made yet is an index of the
// blocks kept and the blocks sorted once at the end. Every block is held
// once, so a later record's bytes simply overwrite the earlier ones.
#include <cstdint>
#include <unordered_map>

#include "formats/block_layout.h"

namespace qbxflash {

struct LayoutBuilder {
  BlockLayout layout;
  size_t current = 0;                            // the block written last
  bool ascending = true;                         // the blocks are in ascending order so far
  std::unordered_map<uint32_t, size_t> indexOf;  // by start address, once they are not
};

// textBytes: the length of the text the data come from, 0 when unknown.
// Each data byte takes two of its characters, so a dense text's blocks are
// reserved at once; the reserve is address space, which costs memory only
// as blocks fill it, and spares a copy of the whole image when it grows.
LayoutBuilder MakeLayoutBuilder(uint64_t textBytes);
// The bytes from address on, which must not run past 0xFFFFFFFF.
void PlaceData(LayoutBuilder& builder, uint32_t address, const uint8_t* data, int count);
// The blocks in ascending order; the builder is used up.
BlockLayout FinishLayout(LayoutBuilder& builder);

}  // namespace qbxflash
