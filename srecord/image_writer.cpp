/*
 * Gathers S-records in memory and hands them to a sink in large pieces. StartImage fixes one
 * address width, WriteBlock then takes the blocks, and FinishImage adds the end record and sends
 * what is still held, so without it the tail of the text is lost. WriteImage runs that order over
 * a finished layout; ImageTextSize works out the length without writing.
 */
#include "srecord/image_writer.h"

#include <algorithm>
#include <string>

#include "srecord/record_encoder.h"

namespace qbxflash {

namespace {

// Has to divide the block size: WriteBlock takes full records only, and a remainder would make the
// last one read past the block.
constexpr size_t kRecordData = 32;  // data bytes per written record
constexpr size_t kFlushSize = 64 * 1024;

// The address bytes that reach the highest address the records name.
int AddressBytesFor(uint64_t top) { return top <= 0xFFFF ? 2 : top <= 0xFFFFFF ? 3 : 4; }

// "S", the type, count, address, data and checksum in hex, CR LF.
uint64_t RecordLength(int addressBytes, uint64_t dataBytes) {
  // With 2 address bytes and 32 data bytes this is 2 + 2 * 36 + 2 = 76 characters; the end record,
  // without data, has 12.
  return 2 + 2 * (1 + static_cast<uint64_t>(addressBytes) + dataBytes + 1) + 2;
}

}  // namespace

ImageWriter StartImage(uint64_t topAddress, TextSink sink) {
  ImageWriter writer;
  writer.sink = sink;
  writer.addressBytes = AddressBytesFor(topAddress);
  return writer;
}

bool WriteBlock(ImageWriter& writer, const BlockBuffer& block) {
  const char dataType = static_cast<char>('0' + writer.addressBytes - 1);  // S1, S2, S3
  for (size_t at = 0; at < block.bytes.size(); at += kRecordData) {
    AppendRecord(writer.text, dataType, block.startAddress + static_cast<uint32_t>(at),
                 block.bytes.data() + at, kRecordData);
  }
  if (writer.text.size() < kFlushSize) return true;
  const bool written = writer.sink.write(writer.sink.context, writer.text);
  // Cleared even when the sink refused, so a refused piece is not sent again.
  writer.text.clear();
  return written;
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
  uint64_t top = layout.entryAddress;
  // An entry address above the blocks widens the data records too: blocks up to FFFF with entry
  // 10000 give S2 and S8.
  if (!layout.blocks.empty()) top = std::max<uint64_t>(top, layout.blocks.back().startAddress + 0xFFu);
  ImageWriter writer = StartImage(top, sink);
  for (const BlockBuffer& block : layout.blocks) {
    if (!WriteBlock(writer, block)) return false;
  }
  return FinishImage(writer, layout.entryAddress);
}

}  // namespace qbxflash
