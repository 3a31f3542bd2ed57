// The check of --check and --prepare on any file content: the strict reading
// beside the run's own, and the report built from them. Counts agree with
// what is kept, and the report's lines can always be written; and what the
// check, holding none of the data, sums up of them is what the data held
// whole sum up to.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/block_layout.h"
#include "formats/char_source.h"
#include "formats/run_check.h"
#include "formats/sparse_image.h"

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
  TextSource whole{content};
  SparseImage held = GatherData(SourceOf(whole), {});
  CheckReport heldReport;
  const ImageSummary summary = SumUpData(held, heldReport);
  if (summary.bytes != report.dataBytes || summary.rangeCount != report.dataRangeCount ||
      summary.sameAgain != report.sameAgain || summary.otherAgain != report.otherAgain ||
      summary.blocks != report.writeBlocks)
    __builtin_trap();
  const size_t overlap = static_cast<size_t>(FindingKind::Overlap);
  if (heldReport.counts[overlap] != report.counts[overlap]) __builtin_trap();
  for (size_t i = 0; i < summary.ranges.size(); ++i) {
    if (summary.ranges[i].first != report.dataRanges[i].first ||
        summary.ranges[i].last != report.dataRanges[i].last)
      __builtin_trap();
  }
  return 0;
}

}  // namespace qbxflash
