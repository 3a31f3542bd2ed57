// The ELF reading on any bytes: it never reads outside the input, every
// piece is 1 to 255 bytes within the 32-bit space and is the input's own
// bytes, and a second reading without findings gives the same pieces (the
// loader fills its blocks from it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_table.h"

namespace qbxflash {

namespace {

struct Pieces {
  std::vector<uint8_t> seen;  // address, line and bytes of every piece, in turn
};

void Keep(void* context, uint64_t line, uint32_t address, const uint8_t* bytes, int count) {
  if (count < 1 || count > 255 || uint64_t{address} + static_cast<uint64_t>(count) - 1 > 0xFFFFFFFFu)
    __builtin_trap();
  Pieces& pieces = *static_cast<Pieces*>(context);
  const uint64_t head[] = {line, address, static_cast<uint64_t>(count)};
  const auto* raw = reinterpret_cast<const uint8_t*>(head);
  pieces.seen.insert(pieces.seen.end(), raw, raw + sizeof head);
  pieces.seen.insert(pieces.seen.end(), bytes, bytes + count);
}

void Ignore(void*, Finding) {}

std::vector<uint8_t> Read(std::string_view content, bool told, uint32_t* entry) {
  MemoryInput memory{{content}};
  FormatReading reading;
  reading.input = InputOf(memory);
  Pieces pieces;
  reading.data = {&pieces, Keep};
  std::vector<std::string> lines;
  const std::string name = "FUZZ.ELF";
  if (told) {
    reading.findings = {nullptr, Ignore};
    reading.checkLines = &lines;
    reading.name = &name;
  }
  *entry = kElfFormat.read(reading);
  return pieces.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  uint32_t firstEntry = 0;
  uint32_t secondEntry = 0;
  if (Read(content, true, &firstEntry) != Read(content, false, &secondEntry) || firstEntry != secondEntry)
    __builtin_trap();
  return 0;
}

}  // namespace qbxflash
