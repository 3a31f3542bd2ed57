#include "formats/block_layout.h"

#include "formats/firmware_format.h"
#include "formats/layout_builder.h"
#include "formats/record_types.h"
#include "formats/strict_reader.h"

namespace qbxflash {

BlockLayout LayOutBlocks(CharSource text, FindingSink findings, uint64_t textBytes) {
  LayoutBuilder builder = MakeLayoutBuilder(textBytes);
  StrictReader reader = MakeStrictReader(text, findings);
  StrictRecord record;
  while (ReadStrictRecord(reader, &record)) {
    if (IsDataType(record.type)) {
      PlaceData(builder, record.address, record.data.data(), record.dataCount);
    } else if (record.type >= '7') {
      builder.layout.entryAddress = record.address;
    }
  }
  return FinishLayout(builder);
}

namespace {

void AddToImage(void* context, uint64_t line, uint32_t address, const uint8_t* bytes, int count) {
  AddPiece(*static_cast<SparseImage*>(context), line, address, bytes, count);
}

}  // namespace

SparseImage GatherData(CharSource text, FindingSink findings, uint64_t textBytes, TextFormat format) {
  SparseImage image;
  image.bytes.reserve(static_cast<size_t>(textBytes / 2));  // two digits a byte at the least
  image.entryAddress = ReadDataRecords(text, format, findings, {&image, AddToImage});
  return image;
}

SparseImage GatherFormatData(const FirmwareFormat& format, FormatReading reading) {
  SparseImage image;
  image.bytes.reserve(
      static_cast<size_t>(reading.input.size / 2));  // a text's two digits a byte at the least
  reading.data = {&image, AddToImage};
  image.entryAddress = format.read(reading);
  return image;
}

}  // namespace qbxflash
