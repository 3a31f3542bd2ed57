/*
 * Two readings of the same text that differ in what they keep: LayOutBlocks hands each data record
 * to a builder of whole blocks, GatherData adds it to an image as a separate piece. Both pull
 * records from the strict reader until it returns false, and problems go to the findings sink on
 * the way.
 */
#include "srecord/block_layout.h"

#include "srecord/layout_builder.h"
#include "srecord/record_types.h"
#include "srecord/strict_reader.h"

namespace qbxflash {

BlockLayout LayOutBlocks(CharSource text, FindingSink findings, uint64_t textBytes) {
  LayoutBuilder builder = MakeLayoutBuilder(textBytes);
  StrictReader reader = MakeStrictReader(text, findings);
  StrictRecord record;
  while (ReadStrictRecord(reader, &record)) {
    if (IsDataType(record.type)) {
      PlaceData(builder, record.address, record.data.data(), record.dataCount);
    } else if (record.type >= '7') {
      // The type is a character, so this takes '7', '8' and '9'; should several come, the last
      // one's address stays. Header and count records match neither branch.
      builder.layout.entryAddress = record.address;
    }
  }
  return FinishLayout(builder);
}

SparseImage GatherData(CharSource text, FindingSink findings, uint64_t textBytes) {
  SparseImage image;
  // A text of 1000 characters reserves 500 bytes; an unknown length of 0 reserves none.
  image.bytes.reserve(static_cast<size_t>(textBytes / 2));  // two digits a byte at the least
  StrictReader reader = MakeStrictReader(text, findings);
  StrictRecord record;
  while (ReadStrictRecord(reader, &record)) {
    // A data record with no bytes adds no piece.
    if (IsDataType(record.type) && record.dataCount > 0) {
      AddPiece(image, record.line, record.address, record.data.data(), record.dataCount);
    } else if (record.type >= '7') {
      image.entryAddress = record.address;
    }
  }
  return image;
}

}  // namespace qbxflash
