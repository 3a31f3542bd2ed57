/*
 * Turns S-record text into a sparse map of 256-byte blocks and writes that map back as uniform
 * records. Reading sends data records into the blocks and keeps the end record's address; writing
 * first picks one address width for the whole file, then emits the blocks in map order and the end
 * record last. Output collects in a string that goes to the sink in large pieces.
 */
#include "image/srecord_prepare.h"

#include <algorithm>
#include <string>

#include "image/block_buffer.h"

#include "image/sound_reader.h"

namespace {

constexpr int kRecordData = 32;  // data bytes per written record
constexpr size_t kFlushSize = 64 * 1024;

void ReportFinding(void* context, Finding finding) {
  AddFinding(*static_cast<CheckReport*>(context), std::move(finding));
}

void PlaceRecord(PreparedImage& image, const SoundRecord& record) {
  for (int i = 0; i < record.dataCount; ++i) {
    const uint32_t address = record.address + static_cast<uint32_t>(i);
    // Address 0x1234 goes to block 0x1200, offset 0x34. The block is looked up per byte, so a
    // record may cross a block boundary.
    auto [entry, made] = image.blocks.try_emplace(address & ~0xFFu);
    // Only a new block is filled; filling an existing one would wipe bytes of earlier records.
    if (made) entry->second.fill(0xFF);
    entry->second[address & 0xFFu] = record.data[static_cast<size_t>(i)];
  }
}

void AppendHex(std::string& text, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  text += kDigits[(value >> 4) & 0xF];
  text += kDigits[value & 0xF];
}

// One record line: type, count, address, data, checksum, CR LF.
void AppendRecord(std::string& text, char type, int addressLength, uint32_t address, const uint8_t* data,
                  int count) {
  // The count covers address, data and checksum: 2 + 32 + 1 = 35, written as 23.
  const unsigned byteCount = static_cast<unsigned>(addressLength + count + 1);
  unsigned sum = byteCount;
  text += 'S';
  text += type;
  AppendHex(text, byteCount);
  for (int shift = 8 * (addressLength - 1); shift >= 0; shift -= 8) {
    const unsigned byte = (address >> shift) & 0xFFu;
    sum += byte;
    AppendHex(text, byte);
  }
  for (int i = 0; i < count; ++i) {
    sum += data[i];
    AppendHex(text, data[i]);
  }
  // Ones' complement of the sum's low byte: an S9 record for address 0 sums to 03, so its checksum
  // is FC.
  AppendHex(text, ~sum & 0xFFu);
  text += "\r\n";
}

}  // namespace

PreparedImage ReadImage(CharSource text, CheckReport* report) {
  PreparedImage image;
  SoundReader reader = MakeSoundReader(text, {report, ReportFinding});
  SoundRecord record;
  while (ReadSoundRecord(reader, &record)) {
    if (IsDataType(record.type)) {
      PlaceRecord(image, record);
    } else if (record.type >= '7') {
      image.entryAddress = record.address;
    }
  }
  return image;
}

bool WriteImage(const PreparedImage& image, TextSink sink) {
  // The entry address counts too, since the end record uses the same address width as the data.
  uint64_t top = image.entryAddress;
  if (!image.blocks.empty()) top = std::max<uint64_t>(top, image.blocks.rbegin()->first + 0xFFu);
  const int addressLength = top <= 0xFFFF ? 2 : top <= 0xFFFFFF ? 3 : 4;
  const char dataType = static_cast<char>('0' + addressLength - 1);
  // Widths 2, 3 and 4 pair S1 with S9, S2 with S8 and S3 with S7.
  const char endType = static_cast<char>('0' + 11 - addressLength);
  std::string text;
  for (const auto& [address, bytes] : image.blocks) {
    for (int at = 0; at < kBlockSize; at += kRecordData) {
      AppendRecord(text, dataType, addressLength, address + static_cast<uint32_t>(at), bytes.data() + at,
                   kRecordData);
    }
    if (text.size() >= kFlushSize) {
      if (!sink.write(sink.context, text)) return false;
      text.clear();
    }
  }
  AppendRecord(text, endType, addressLength, image.entryAddress, nullptr, 0);
  return sink.write(sink.context, text);
}
