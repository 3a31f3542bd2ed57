#pragma once
// --prepare's output: blocks as S-records the programming run reads
// exactly: CR LF line ends, no header, every block whole in records of 32
// bytes, one record type wide enough for every address, and its end record.
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/block_layout.h"

namespace qbxflash {

// Where the written text goes, piece by piece; false stops the writing.
struct TextSink {
  void* context = nullptr;
  bool (*write)(void* context, std::string_view text) = nullptr;
};

// A writing under way: the blocks come one at a time, in ascending order.
struct ImageWriter {
  TextSink sink;
  int addressBytes = 2;
  std::string text;  // written to the sink in pieces of about 64 KiB
};

// topAddress: the highest address any block or the entry address reaches.
ImageWriter StartImage(uint64_t topAddress, TextSink sink);
// False when the sink refused a piece.
bool WriteBlock(ImageWriter& writer, const BlockBuffer& block);
bool FinishImage(ImageWriter& writer, uint32_t entryAddress);
// The length of the text the above write for that many blocks.
uint64_t ImageTextSize(uint64_t blocks, uint64_t topAddress);

// The whole layout at once; false when the sink refused a piece.
bool WriteImage(const BlockLayout& layout, TextSink sink);
// The same with only the bytes from address from up to (not including) to:
// the records at either end are cut to them, so the text holds exactly a
// range that does not begin or end on a block's edge.
bool WriteImageRange(const BlockLayout& layout, uint64_t from, uint64_t to, TextSink sink);

}  // namespace qbxflash
