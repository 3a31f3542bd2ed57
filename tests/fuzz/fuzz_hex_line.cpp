// The hex-line tokenizer on any text, typed or from a download file: the
// value list never holds more than its 20 entries, each a byte value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_output.h"
#include "terminal/hex_line.h"

namespace {

void Discard(std::string_view) {}

void CheckValues() {
  if (valueCount < 0 || valueCount > kValueListSize) __builtin_trap();
  for (int i = 0; i < valueCount; ++i) {
    if (ValueList[i] < 0 || ValueList[i] > 255) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UseConsoleWriter(Discard);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string prepared = PrepareHexLine(text);
  if (prepared.empty() || prepared.back() != ' ') __builtin_trap();
  for (LineOrigin origin : {LineOrigin::Typed, LineOrigin::File}) {
    const ParseResult result = ParseHexLine(text, origin);
    CheckValues();
    if (result == ParseResult::TooLong && valueCount != 0) __builtin_trap();
  }
  return 0;
}
