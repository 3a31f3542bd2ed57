// The hex-line tokenizer on any text, typed or from a download file: it never
// gives more than the value list's 20 entries, and none for a line too long.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_output.h"
#include "terminal/hex_line.h"

namespace qbxflash {

namespace {

void Discard(std::string_view) {}

void CheckCount(int count) {
  if (count < 0 || count > kValueListSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseConsoleWriter(Discard);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string prepared = PrepareHexLine(text);
  if (prepared.empty() || prepared.back() != ' ') __builtin_trap();
  ValueList list;
  for (LineOrigin origin : {LineOrigin::Typed, LineOrigin::File}) {
    const ParsedHexLine parsed = ParseHexLine(text, origin);
    CheckCount(parsed.count);
    if (parsed.result == ParseResult::TooLong && parsed.count != 0) __builtin_trap();
    KeepParsedValues(list, parsed);
    CheckCount(list.valueCount);
  }
  return 0;
}

}  // namespace qbxflash
