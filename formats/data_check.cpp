#include "formats/data_check.h"

#include <algorithm>

#include "formats/block.h"
#include "formats/format_table.h"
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

void SumUpCoverage(Coverage& covered, const FirmwareFormat& format, FormatReading again,
                   CheckReport& report) {
  SettleCoverage(covered);
  report.dataBytes = CoveredBytes(covered);
  report.dataRangeCount = covered.spans.size();
  for (size_t i = 0; i < covered.spans.size() && i < kShownRanges; ++i) {
    report.dataRanges.push_back({covered.spans[i].first, covered.spans[i].last});
  }
  CountWriteBlocks(covered, report);
  if (covered.again.empty()) return;
  Gathered gathered{covered, {}};
  again.findings = {};
  again.checkLines = nullptr;
  again.data = {&gathered, KeepOverlapping};
  format.read(again);
  const ImageSummary summary = SumUpData(gathered.image, report);
  report.sameAgain = summary.sameAgain;
  report.otherAgain = summary.otherAgain;
}

void SumUpCoverage(Coverage& covered, TextFormat format, CharSource againText, CheckReport& report) {
  FormatReading again;
  again.input.text = againText;
  SumUpCoverage(covered, format == TextFormat::IntelHex ? kIntelHexFormat : kSRecordFormat, again, report);
}

CheckReport CheckFormatData(const std::string& name, const FirmwareFormat& format, FormatReading first,
                            FormatReading again) {
  CheckReport report;
  report.name = name;
  report.format = &format;
  UnsoundCounter unsound{report, FindingsInto(report)};
  DataCount data{report, {}};
  first.findings = CountingUnsound(unsound);
  first.data = {&data, CountData};
  first.refusesUnsound = true;
  first.checkLines = &report.formatLines;
  first.name = &report.name;
  format.read(first);
  SumUpCoverage(data.covered, format, again, report);
  return report;
}

CheckReport CheckDataRecords(const std::string& name, TextFormat format, CharSource text,
                             CharSource againText) {
  FormatReading first;
  first.input.text = text;
  FormatReading again;
  again.input.text = againText;
  return CheckFormatData(name, format == TextFormat::IntelHex ? kIntelHexFormat : kSRecordFormat, first,
                         again);
}

}  // namespace qbxflash
