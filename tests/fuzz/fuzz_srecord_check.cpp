// The check of --check and --prepare on any file content: the strict reading
// beside the run's own, and the report built from them. Counts agree with
// what is kept, and the report's lines can always be written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "srecord/char_source.h"
#include "srecord/run_check.h"

namespace qbxflash {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  TextSource run{content}, strict{content}, again{content};
  const CheckReport report = CheckSRecords("FUZZ.S19", SourceOf(run), SourceOf(strict), SourceOf(again));
  if (report.findings.size() > report.findingCount) __builtin_trap();
  if (report.dataRanges.size() > report.dataRangeCount) __builtin_trap();
  if (report.blockRanges.size() > report.blockRangeCount) __builtin_trap();
  if (report.distinctBlocks > report.blocksSent) __builtin_trap();
  if (report.dataBytes > 255 * report.dataRecords) __builtin_trap();
  uint64_t counted = 0;
  for (uint64_t count : report.counts) counted += count;
  if (counted != report.findingCount) __builtin_trap();
  SummaryLines(report);
  FindingLines(report, 20);
  return 0;
}

}  // namespace qbxflash
