#include "srecord/image_writer.h"

#include <algorithm>
#include <string>

#include "srecord/record_encoder.h"

namespace qbxflash {

namespace {

constexpr size_t kRecordData = 32;  // data bytes per written record
constexpr size_t kFlushSize = 64 * 1024;

// The address bytes that reach the highest address the records name.
int AddressBytesFor(const BlockLayout& layout) {
  uint64_t top = layout.entryAddress;
  if (!layout.blocks.empty()) top = std::max<uint64_t>(top, layout.blocks.back().startAddress + 0xFFu);
  return top <= 0xFFFF ? 2 : top <= 0xFFFFFF ? 3 : 4;
}

}  // namespace

bool WriteImage(const BlockLayout& layout, TextSink sink) {
  const int addressBytes = AddressBytesFor(layout);
  const char dataType = static_cast<char>('0' + addressBytes - 1);  // S1, S2, S3
  const char endType = static_cast<char>('0' + 11 - addressBytes);  // S9, S8, S7
  std::string text;
  for (const BlockBuffer& block : layout.blocks) {
    for (size_t at = 0; at < block.bytes.size(); at += kRecordData) {
      AppendRecord(text, dataType, block.startAddress + static_cast<uint32_t>(at), block.bytes.data() + at,
                   kRecordData);
    }
    if (text.size() >= kFlushSize) {
      if (!sink.write(sink.context, text)) return false;
      text.clear();
    }
  }
  AppendRecord(text, endType, layout.entryAddress, nullptr, 0);
  return sink.write(sink.context, text);
}

}  // namespace qbxflash
