#include "srecord/block_layout.h"

#include <map>

#include "srecord/record_types.h"
#include "srecord/strict_reader.h"

namespace qbxflash {

namespace {

using BlocksByAddress = std::map<uint32_t, BlockBuffer>;

void PlaceRecord(BlocksByAddress& blocks, const StrictRecord& record) {
  for (int i = 0; i < record.dataCount; ++i) {
    const uint32_t address = record.address + static_cast<uint32_t>(i);
    auto [entry, made] = blocks.try_emplace(address & ~0xFFu);
    if (made) {
      entry->second.startAddress = entry->first;
      entry->second.bytes.fill(0xFF);
    }
    entry->second.bytes[address & 0xFFu] = record.data[static_cast<size_t>(i)];
  }
}

}  // namespace

BlockLayout LayOutBlocks(CharSource text, FindingSink findings) {
  BlockLayout layout;
  BlocksByAddress blocks;
  StrictReader reader = MakeStrictReader(text, findings);
  StrictRecord record;
  while (ReadStrictRecord(reader, &record)) {
    if (IsDataType(record.type)) {
      PlaceRecord(blocks, record);
    } else if (record.type >= '7') {
      layout.entryAddress = record.address;
    }
  }
  layout.blocks.reserve(blocks.size());
  for (const auto& entry : blocks) layout.blocks.push_back(entry.second);
  return layout;
}

}  // namespace qbxflash
