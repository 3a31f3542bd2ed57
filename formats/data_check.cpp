#include "formats/data_check.h"

#include <algorithm>

#include "formats/block.h"
#include "formats/sparse_image.h"

namespace qbxflash {

namespace {

struct Gathered {
  const Coverage& covered;
  SparseImage image;
};

void KeepOverlapping(void* context, uint64_t line, uint32_t address, const uint8_t* bytes, int count) {
  Gathered& gathered = *static_cast<Gathered*>(context);
  if (CoveredAgain(gathered.covered, address, address + static_cast<uint32_t>(count - 1))) {
    AddPiece(gathered.image, line, address, bytes, count);
  }
}

// The blocks the spans reach into, as write lays them out.
void CountWriteBlocks(const Coverage& covered, CheckReport& report) {
  bool open = false;
  AddressRange range;
  for (const Span& span : covered.spans) {
    const uint64_t first = span.first >> 8;
    const uint64_t last = span.last >> 8;
    if (open && first <= (range.last >> 8) + 1) {
      report.writeBlocks += last - std::max(first, (range.last >> 8) + 1) + 1;
      range.last = (last << 8) + 0xFF;
      continue;
    }
    if (open && report.writeRanges.size() < kShownRanges) report.writeRanges.push_back(range);
    open = true;
    ++report.writeRangeCount;
    report.writeBlocks += last - first + 1;
    range = {first << 8, (last << 8) + 0xFF};
  }
  if (open && report.writeRanges.size() < kShownRanges) report.writeRanges.push_back(range);
}

struct DataCount {
  CheckReport& report;
  Coverage covered;
};

void CountData(void* context, uint64_t, uint32_t address, const uint8_t*, int count) {
  DataCount& data = *static_cast<DataCount*>(context);
  ++data.report.dataRecords;
  Cover(data.covered, address, count);
}

}  // namespace

void SumUpCoverage(Coverage& covered, TextFormat format, CharSource againText, CheckReport& report) {
  SettleCoverage(covered);
  report.dataBytes = CoveredBytes(covered);
  report.dataRangeCount = covered.spans.size();
  for (size_t i = 0; i < covered.spans.size() && i < kShownRanges; ++i) {
    report.dataRanges.push_back({covered.spans[i].first, covered.spans[i].last});
  }
  CountWriteBlocks(covered, report);
  if (covered.again.empty()) return;
  Gathered gathered{covered, {}};
  ReadDataRecords(againText, format, {}, {&gathered, KeepOverlapping});
  const ImageSummary summary = SumUpData(gathered.image, report);
  report.sameAgain = summary.sameAgain;
  report.otherAgain = summary.otherAgain;
}

CheckReport CheckDataRecords(const std::string& name, TextFormat format, CharSource text,
                             CharSource againText) {
  CheckReport report;
  report.name = name;
  report.intelHex = format == TextFormat::IntelHex;
  UnsoundCounter unsound{report, FindingsInto(report)};
  DataCount data{report, {}};
  ReadDataRecords(text, format, CountingUnsound(unsound), {&data, CountData}, true);
  SumUpCoverage(data.covered, format, againText, report);
  return report;
}

}  // namespace qbxflash
