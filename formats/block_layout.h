#pragma once
// The 256-byte blocks an S-record text fills, read strictly: every block it
// touches whole, in ascending order, with 0xFF where no record has data.
// Records may come in any order, so the blocks are held in memory; where
// records overlap, the later one's bytes win, as they would in the unit.
// Programming the blocks one after the other programs exactly the text's data.
// The memory held is about the blocks' own (formats/layout_builder.h).
#include <cstdint>
#include <vector>

#include "formats/block.h"
#include "formats/char_source.h"
#include "formats/data_records.h"
#include "formats/findings.h"
#include "formats/sparse_image.h"

namespace qbxflash {

struct BlockLayout {
  std::vector<BlockBuffer> blocks;  // ascending, each at a multiple of 256
  uint32_t entryAddress = 0;        // of the S7, S8 or S9 record
};

// The text's problems go to findings as the strict reading finds them.
// textBytes, the text's length when known (a file's size), lets the blocks
// be reserved at once rather than grown by copies.
BlockLayout LayOutBlocks(CharSource text, FindingSink findings, uint64_t textBytes = 0);
// The same reading with the data held as the records gave them, for a text
// whose blocks may lie far apart: it costs about its data, whatever the
// blocks they touch.
// An Intel HEX text too, given its format.
SparseImage GatherData(CharSource text, FindingSink findings, uint64_t textBytes = 0,
                       TextFormat format = TextFormat::SRecord);
struct FirmwareFormat;  // formats/firmware_format.h
struct FormatReading;
// The same of a file in any format: the reading's data go to the image.
SparseImage GatherFormatData(const FirmwareFormat& format, FormatReading reading);

}  // namespace qbxflash
