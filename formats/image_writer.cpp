#include "formats/image_writer.h"

#include <algorithm>
#include <string>

#include "formats/record_encoder.h"

namespace qbxflash {

namespace {

constexpr size_t kRecordData = 32;  // data bytes per written record
constexpr size_t kFlushSize = 64 * 1024;

// The address bytes that reach the highest address the records name.
int AddressBytesFor(uint64_t top) { return top <= 0xFFFF ? 2 : top <= 0xFFFFFF ? 3 : 4; }

// "S", the type, count, address, data and checksum in hex, CR LF.
uint64_t RecordLength(int addressBytes, uint64_t dataBytes) {
  return 2 + 2 * (1 + static_cast<uint64_t>(addressBytes) + dataBytes + 1) + 2;
}

// The block's bytes first to end (offsets in it) in records at the writer's
// 32-byte steps, the first and last cut to them.
bool WriteBlockPart(ImageWriter& writer, const BlockBuffer& block, size_t first, size_t end) {
  const char dataType = static_cast<char>('0' + writer.addressBytes - 1);  // S1, S2, S3
  for (size_t at = first - first % kRecordData; at < end; at += kRecordData) {
    const size_t from = std::max(at, first);
    const size_t to = std::min(at + kRecordData, end);
    AppendRecord(writer.text, dataType, block.startAddress + static_cast<uint32_t>(from),
                 block.bytes.data() + from, to - from);
  }
  if (writer.text.size() < kFlushSize) return true;
  const bool written = writer.sink.write(writer.sink.context, writer.text);
  writer.text.clear();
  return written;
}

}  // namespace

ImageWriter StartImage(uint64_t topAddress, TextSink sink) {
  ImageWriter writer;
  writer.sink = sink;
  writer.addressBytes = AddressBytesFor(topAddress);
  return writer;
}

bool WriteBlock(ImageWriter& writer, const BlockBuffer& block) {
  return WriteBlockPart(writer, block, 0, kBlockSize);
}

bool FinishImage(ImageWriter& writer, uint32_t entryAddress) {
  const char endType = static_cast<char>('0' + 11 - writer.addressBytes);  // S9, S8, S7
  AppendRecord(writer.text, endType, entryAddress, nullptr, 0);
  return writer.sink.write(writer.sink.context, writer.text);
}

uint64_t ImageTextSize(uint64_t blocks, uint64_t topAddress) {
  const int addressBytes = AddressBytesFor(topAddress);
  const uint64_t recordsPerBlock = kBlockSize / kRecordData;
  return blocks * recordsPerBlock * RecordLength(addressBytes, kRecordData) + RecordLength(addressBytes, 0);
}

bool WriteImage(const BlockLayout& layout, TextSink sink) {
  if (layout.blocks.empty()) return WriteImageRange(layout, 0, 0, sink);
  return WriteImageRange(layout, layout.blocks.front().startAddress,
                         uint64_t{layout.blocks.back().startAddress} + kBlockSize, sink);
}

bool WriteImageRange(const BlockLayout& layout, uint64_t from, uint64_t to, TextSink sink) {
  ImageWriter writer = StartImage(std::max<uint64_t>(layout.entryAddress, to == 0 ? 0 : to - 1), sink);
  for (const BlockBuffer& block : layout.blocks) {
    const size_t first = OffsetInBlock(from, block.startAddress);
    const size_t end = OffsetInBlock(to, block.startAddress);
    if (first < end && !WriteBlockPart(writer, block, first, end)) return false;
  }
  return FinishImage(writer, layout.entryAddress);
}

}  // namespace qbxflash
