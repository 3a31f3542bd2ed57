#pragma once
// The data records of a text as they came, held as pieces (a record's bytes,
// its address and its line) rather than as whole blocks: a file that touches
// a million blocks with a few bytes each costs about its data, not 256 bytes
// a block. The blocks are made one at a time as they are walked, in
// ascending order, each with the bytes the latest record left there and 0xFF
// where none gave any; a byte that two records give is found on the walk.
#include <cstdint>
#include <vector>

#include "formats/block.h"
#include "formats/block_set.h"

namespace qbxflash {

struct DataPiece {
  uint64_t line = 0;    // the record's; later records have higher lines
  uint64_t offset = 0;  // of its first byte in SparseImage::bytes
  uint32_t address = 0;
  uint16_t count = 0;
};

struct SparseImage {
  std::vector<DataPiece> pieces;  // in file order until walked, then by address
  std::vector<uint8_t> bytes;
  bool sorted = true;
  uint32_t entryAddress = 0;  // of the S7, S8 or S9 record
};

// The record's bytes from address on, which must not run past 0xFFFFFFFF;
// count from 1 to 255.
void AddPiece(SparseImage& image, uint64_t line, uint32_t address, const uint8_t* data, int count);

// Bytes of a later record over those of an earlier one, within one block.
struct Overlap {
  uint64_t line = 0;         // the later record's
  uint64_t earlierLine = 0;  // the record whose bytes it gives again
  uint32_t firstAddress = 0;
  uint8_t value = 0;  // at firstAddress, the later record's
  uint8_t earlierValue = 0;
  uint64_t bytes = 0;  // given again with other values
};

// What a walk saw of the data.
struct ImageSummary {
  uint64_t bytes = 0;                // addresses with data
  uint64_t sameAgain = 0;            // bytes a later record gives again with the same value
  uint64_t otherAgain = 0;           // ... with another value, which the later one replaces
  uint64_t blocks = 0;               // blocks touched
  uint64_t topAddress = 0;           // the last address of the highest block touched
  std::vector<AddressRange> ranges;  // the first stretches of data, ascending
  uint64_t rangeCount = 0;
};

struct BlockVisit {
  void* context = nullptr;
  // false stops the walk
  bool (*visit)(void* context, const BlockBuffer& block) = nullptr;
};
struct OverlapSink {
  void* context = nullptr;
  void (*report)(void* context, const Overlap& overlap) = nullptr;
};

// Walks the blocks in ascending order, giving each to visit (when set) and
// every overlap of other values to overlaps (when set); summary gets the
// first shownRanges ranges. False when visit stopped it.
bool WalkBlocks(SparseImage& image, BlockVisit visit, OverlapSink overlaps, size_t shownRanges,
                ImageSummary* summary);

}  // namespace qbxflash
