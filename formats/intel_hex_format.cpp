// The Intel HEX row of the table of formats: records as objcopy and the
// vendors' tools write them, read strictly (formats/intel_hex.h); read
// writes them with 32 data bytes a record, an 04 record wherever the upper
// half of the address changes, and CR LF line ends.
#include <algorithm>
#include <string>

#include "formats/firmware_format.h"
#include "formats/format_table.h"
#include "formats/intel_hex.h"

namespace qbxflash {

namespace {

constexpr size_t kRecordData = 32;
constexpr size_t kFlushSize = 64 * 1024;

FormatClaim ClaimIntelHex(const uint8_t* head, size_t count) {
  return count > 0 && head[0] == ':' ? FormatClaim::Sure : FormatClaim::None;
}

uint32_t ReadIntelHexFile(const FormatReading& reading) {
  return ReadDataRecords(reading.input.text, TextFormat::IntelHex, reading.findings, reading.data,
                         reading.refusesUnsound);
}

void AppendHexByte(std::string& text, uint8_t byte, uint8_t& sum) {
  static const char kDigits[] = "0123456789ABCDEF";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0xF];
  sum = static_cast<uint8_t>(sum + byte);
}

void AppendHexRecord(std::string& text, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
  uint8_t sum = 0;
  text += ':';
  AppendHexByte(text, static_cast<uint8_t>(count), sum);
  AppendHexByte(text, static_cast<uint8_t>(address >> 8), sum);
  AppendHexByte(text, static_cast<uint8_t>(address), sum);
  AppendHexByte(text, type, sum);
  for (size_t i = 0; i < count; ++i) AppendHexByte(text, data[i], sum);
  uint8_t ignored = 0;
  AppendHexByte(text, static_cast<uint8_t>(0x100 - sum), ignored);
  text += "\r\n";
}

struct HexWriter {
  TextSink sink;
  std::string text;
  uint32_t upper = 0;  // of the last 04 record; 0 before any
};

void AppendUpper(HexWriter& writer, uint32_t address) {
  const uint32_t upper = address >> 16;
  if (upper == writer.upper) return;
  writer.upper = upper;
  const uint8_t bytes[] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
  AppendHexRecord(writer.text, kHexLinearBase, 0, bytes, 2);
}

// The block's bytes first to end (offsets in it); a block never crosses a
// 64 KiB edge, so one 04 record serves it.
bool WriteHexBlockPart(HexWriter& writer, const BlockBuffer& block, size_t first, size_t end) {
  AppendUpper(writer, block.startAddress);
  for (size_t at = first - first % kRecordData; at < end; at += kRecordData) {
    const size_t from = std::max(at, first);
    const size_t to = std::min(at + kRecordData, end);
    AppendHexRecord(writer.text, kHexData, static_cast<uint16_t>(block.startAddress + from),
                    block.bytes.data() + from, to - from);
  }
  if (writer.text.size() < kFlushSize) return true;
  const bool written = writer.sink.write(writer.sink.context, writer.text);
  writer.text.clear();
  return written;
}

bool WriteIntelHexRange(const BlockLayout& layout, uint64_t from, uint64_t to, TextSink sink) {
  HexWriter writer{sink, {}, 0};
  for (const BlockBuffer& block : layout.blocks) {
    const size_t first = OffsetInBlock(from, block.startAddress);
    const size_t end = OffsetInBlock(to, block.startAddress);
    if (first < end && !WriteHexBlockPart(writer, block, first, end)) return false;
  }
  if (layout.entryAddress != 0) {
    const uint32_t entry = layout.entryAddress;
    const uint8_t bytes[] = {static_cast<uint8_t>(entry >> 24), static_cast<uint8_t>(entry >> 16),
                             static_cast<uint8_t>(entry >> 8), static_cast<uint8_t>(entry)};
    AppendHexRecord(writer.text, kHexLinearStart, 0, bytes, 4);
  }
  AppendHexRecord(writer.text, kHexEnd, 0, nullptr, 0);
  return writer.sink.write(writer.sink.context, writer.text);
}

constexpr const char* kEndings[] = {".hex", ".ihex", nullptr};

}  // namespace

extern const FirmwareFormat kIntelHexFormat = {
    "ihex", "Intel HEX", ClaimIntelHex, ReadIntelHexFile, WriteIntelHexRange, true, false, kEndings,
};

}  // namespace qbxflash
