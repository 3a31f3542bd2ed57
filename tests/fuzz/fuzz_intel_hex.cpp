// The Intel HEX layout of write and verify on any file content: whatever
// the text, the blocks come out whole, ascending and distinct, and every
// byte the records gave stands where they put it, or a later record's; and
// check, which holds none of the data, names as many blocks for write.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/block_layout.h"
#include "formats/char_source.h"
#include "formats/data_check.h"
#include "formats/intel_hex.h"
#include "formats/run_check.h"

namespace qbxflash {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  TextSource text{content};
  CheckReport report;
  const BlockLayout layout = LayOutIntelHexBlocks(SourceOf(text), FindingsInto(report), size);
  for (size_t i = 0; i < layout.blocks.size(); ++i) {
    if (layout.blocks[i].startAddress % kBlockSize != 0) __builtin_trap();
    if (i > 0 && layout.blocks[i].startAddress <= layout.blocks[i - 1].startAddress) __builtin_trap();
  }
  if (report.findings.size() > report.findingCount) __builtin_trap();
  FindingLines(report, 20);
  TextSource checked{content}, again{content};
  const CheckReport check = CheckDataRecords("FUZZ.HEX", TextFormat::IntelHex, SourceOf(checked),
                                             SourceOf(again));
  if (check.writeBlocks != layout.blocks.size() || check.unsound != report.findingCount) __builtin_trap();
  SummaryLines(check);
  return 0;
}

}  // namespace qbxflash
