// The raw binary row of the table of formats: the file's bytes as they
// are, the first at --base, as objcopy -O binary writes an image. It has
// no mark of its own: a file is read as one only when --base says where it
// goes (or --format bin with it).
#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/firmware_format.h"
#include "formats/format_table.h"

namespace qbxflash {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kPiece = 255;  // the most a data piece holds

FormatClaim ClaimNothing(const uint8_t*, size_t) { return FormatClaim::None; }

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

void TellPastTop(const FormatReading& reading) {
  if (reading.findings.report == nullptr) return;
  const uint64_t top = uint64_t{reading.options.base} + reading.input.size - 1;
  reading.findings.report(reading.findings.context,
                          Finding{FindingKind::PastTop, 0,
                                  "its " + std::to_string(reading.input.size) + " bytes at --base " +
                                      Hex(reading.options.base) + " would reach " + Hex(top) +
                                      ", beyond 0xFFFFFFFF"});
}

uint32_t ReadRawBinary(const FormatReading& reading) {
  const uint64_t room = uint64_t{0x100000000} - reading.options.base;
  if (reading.input.size > room) {
    TellPastTop(reading);
    return 0;
  }
  std::string chunk(kChunk, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(chunk.data());
  uint64_t offset = 0;
  while (offset < room) {
    const int64_t got = reading.input.readAt(reading.input.context, offset, bytes,
                                             static_cast<size_t>(std::min<uint64_t>(kChunk, room - offset)));
    if (got <= 0) break;
    const uint64_t have = static_cast<uint64_t>(got);
    for (uint64_t at = 0; at < have; at += kPiece) {
      const int count = static_cast<int>(std::min<uint64_t>(kPiece, have - at));
      reading.data.data(reading.data.context, 1, static_cast<uint32_t>(reading.options.base + offset + at),
                        bytes + at, count);
    }
    offset += have;
  }
  return 0;
}

// Exactly the bytes from up to to: 0xFF where no block holds any.
bool WriteRawBinaryRange(const BlockLayout& layout, uint64_t from, uint64_t to, TextSink sink) {
  std::string text;
  uint64_t at = from;
  const auto flush = [&](bool always) {
    if (!always && text.size() < kChunk) return true;
    const bool written = text.empty() || sink.write(sink.context, text);
    text.clear();
    return written;
  };
  for (const BlockBuffer& block : layout.blocks) {
    const uint64_t start = block.startAddress;
    const uint64_t end = std::min<uint64_t>(start + kBlockSize, to);
    if (end <= at) continue;
    if (start >= to) break;
    if (start > at) text.append(static_cast<size_t>(start - at), '\xFF');
    const uint64_t first = std::max(at, start);
    text.append(reinterpret_cast<const char*>(block.bytes.data() + (first - start)),
                static_cast<size_t>(end - first));
    at = end;
    if (!flush(false)) return false;
  }
  if (at < to) text.append(static_cast<size_t>(to - at), '\xFF');
  return flush(true);
}

constexpr const char* kEndings[] = {".bin", nullptr};

}  // namespace

extern const FirmwareFormat kRawBinaryFormat = {
    "bin", "raw binary", ClaimNothing, ReadRawBinary, WriteRawBinaryRange, false, true, kEndings,
};

}  // namespace qbxflash
