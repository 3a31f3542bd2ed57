// The programming run's grid reader with block assembly, on any file
// content: every block handed on starts on a 256-byte boundary, and the
// assembly ends with one of the endings a reading can have.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/block_assembly.h"
#include "formats/char_source.h"
#include "formats/grid_reader.h"
#include "formats/run_events.h"

namespace qbxflash {

namespace {

// Every event has its console text.
void ShowEvent(void*, const RunEvent& event) {
  if (RunEventLines(event).empty()) __builtin_trap();
}

bool CheckBlock(void*, const BlockBuffer& block) {
  if ((block.startAddress & 0xFFu) != 0) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TextSource text{std::string_view(reinterpret_cast<const char*>(data), size)};
  GridReader reader{SourceOf(text), RunEventSink{nullptr, ShowEvent}};
  const BlockOperations check{nullptr, CheckBlock, CheckBlock};
  const AssemblyEnd end = AssembleBlocks(reader, check);
  if (end != AssemblyEnd::LastRecord && end != AssemblyEnd::Misaligned && end != AssemblyEnd::PastEnd)
    __builtin_trap();
  if (text.position > size) __builtin_trap();
  return 0;
}

}  // namespace qbxflash
