// The programming run's S-record reader with block assembly, on any file
// content: every block handed on starts on a 256-byte boundary and holds
// byte values only, and the run ends with one of its outcomes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/block_assembly.h"
#include "image/char_source.h"
#include "image/srecord_reader.h"

namespace {

void DiscardLine(void*, std::string_view) {}

void CheckBlock(const BlockBuffer& block) {
  if ((block.startAddress & 0xFFu) != 0) __builtin_trap();
  for (int16_t value : block.bytes) {
    if (value < 0 || value > 255) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextSource text{std::string_view(reinterpret_cast<const char*>(data), size)};
  SRecordReader reader{SourceOf(text), ReaderConsole{nullptr, DiscardLine}};
  const BlockOperations check{CheckBlock, CheckBlock};
  const RunOutcome outcome = AssembleBlocks(reader, check);
  if (outcome != RunOutcome::Terminate && outcome != RunOutcome::Abort && outcome != RunOutcome::PastEnd)
    __builtin_trap();
  if (text.position > size) __builtin_trap();
  return 0;
}
