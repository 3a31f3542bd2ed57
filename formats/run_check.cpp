#include "formats/run_check.h"

#include <algorithm>
#include <string>

#include "base/hex_text.h"
#include "base/visible_text.h"
#include "formats/block_assembly.h"
#include "formats/coverage.h"
#include "formats/data_check.h"
#include "formats/data_records.h"
#include "formats/grid_reader.h"
#include "formats/record_types.h"
#include "formats/run_events.h"
#include "formats/sparse_image.h"
#include "formats/strict_reader.h"

namespace qbxflash {

namespace {

// The run's source, counting lines as the run's reads pass them, so what
// the run says can be put to the line it was reading.
struct CountingSource {
  CharSource inner;
  uint64_t line = 1;              // the line of the next character
  bool pendingCr = false;         // a CR whose line end is not settled yet
  uint64_t lineOfLastRead = 1;    // of the first character the last read took
  uint64_t lineOfReadBefore = 1;  // the same for the read before it
  uint64_t lineOfLastChar = 1;
};

int ReadCounting(void* context, char* out, int count) {
  CountingSource& source = *static_cast<CountingSource*>(context);
  const int got = source.inner.read(source.inner.context, out, count);
  source.lineOfReadBefore = source.lineOfLastRead;
  source.lineOfLastRead = got == 0 ? source.lineOfLastChar
                                   : source.line + (source.pendingCr && out[0] != '\n' ? 1 : 0);
  for (int i = 0; i < got; ++i) {
    const char c = out[i];
    if (source.pendingCr) {
      source.pendingCr = false;
      if (c != '\n') ++source.line;
    }
    source.lineOfLastChar = source.line;
    if (c == '\r') {
      source.pendingCr = true;
    } else if (c == '\n') {
      ++source.line;
    }
  }
  return got;
}

int PeekCounting(void* context) {
  CountingSource& source = *static_cast<CountingSource*>(context);
  return source.inner.peek(source.inner.context);
}

struct Check {
  Check(CheckReport& checkReport, CharSource runText, CharSource overlapText)
      : report(checkReport), againText(overlapText) {
    runSource.inner = runText;
  }
  CheckReport& report;
  CharSource againText;  // read again only for the records that overlap others
  CountingSource runSource;
  GridReader runReader;
  StrictReader strict;
  StrictRecord record;  // the strict record the comparison stands in
  int recordIndex = 0;
  bool haveRecord = false;
  bool inStep = true;  // the run's blocks have followed the file's data so far
  BlockSet sent;
  Coverage covered;       // the addresses the file's data records give
  uint64_t stopLine = 0;  // the line of the record type the run stopped at
  RunEvent stop;          // that record's end or unexpected type
  uint64_t abortLine = 0;
  RunEvent misaligned;       // the stretch the run aborts at
  uint64_t leftRecords = 0;  // data records the run does not program (in step)
  uint64_t firstLeftLine = 0;
  uint32_t firstLeftAddress = 0;
};

std::string Hex(uint64_t value) { return "0x" + FormatHex(value); }

std::string HexByte(uint8_t value) { return "0x" + FormatHexByte(value); }

// Counts the finding and keeps it unless kShownPerKind of its kind are kept.
void AddFinding(CheckReport& report, Finding finding) {
  const size_t kind = static_cast<size_t>(finding.kind);
  ++report.findingCount;
  if (++report.counts[kind] <= kShownPerKind) report.findings.push_back(std::move(finding));
}

void ReportToCheck(void* context, Finding finding) {
  AddFinding(*static_cast<CheckReport*>(context), std::move(finding));
}

void NoteData(Check& check, const StrictRecord& record) {
  CheckReport& report = check.report;
  ++report.dataRecords;
  report.dataTypes[static_cast<size_t>(record.type - '1')] = true;
  if (record.dataCount > 0) Cover(check.covered, record.address, record.dataCount);
}

// Moves on to the next strict data record with data; false at the end.
bool NextDataRecord(Check& check) {
  while (ReadStrictRecord(check.strict, &check.record)) {
    if (!IsDataType(check.record.type)) continue;
    NoteData(check, check.record);
    if (check.record.dataCount == 0) continue;
    check.recordIndex = 0;
    check.haveRecord = true;
    return true;
  }
  check.haveRecord = false;
  return false;
}

// The next byte of the file's data, not taken; false when there is none.
bool PeekStrictByte(Check& check, uint64_t* address) {
  if (!check.haveRecord || check.recordIndex == check.record.dataCount) {
    if (!NextDataRecord(check)) return false;
  }
  *address = uint64_t{check.record.address} + static_cast<uint64_t>(check.recordIndex);
  return true;
}

void Add(Check& check, FindingKind kind, uint64_t line, std::string text) {
  AddFinding(check.report, Finding{kind, line, std::move(text)});
}

// The block as the file's data would have it: the data from the block's
// first address on, as far as they go on without a gap, then 0xFF.
void CompareBlock(Check& check, const BlockBuffer& block, bool again) {
  const uint64_t start = block.startAddress;
  uint64_t address = 0;
  if (!PeekStrictByte(check, &address) || address != start) {
    const bool more = check.haveRecord;
    Add(check, FindingKind::RunOutOfStep, more ? check.record.line : check.runSource.lineOfLastRead,
        "the run programs block " + Hex(start) +
            (more ? " where the file's data go on at " + Hex(address) : " where the file has no more data") +
            "; from here on its blocks do not follow the file");
    check.inStep = false;
    return;
  }
  const uint64_t firstLine = check.record.line;
  // After the run has stopped reading, the block in hand goes out with 0xFF
  // after the run's last byte: the file's data from there on are left out,
  // not programmed differently.
  const bool lastBlock = check.stopLine != 0;
  bool inData = true;
  for (size_t i = 0; i < kBlockSize; ++i) {
    const uint8_t sent = block.bytes[i];
    inData = inData && PeekStrictByte(check, &address) && address == start + i &&
             !(lastBlock && sent == 0xFF &&
               check.record.data[static_cast<size_t>(check.recordIndex)] != 0xFF);
    if (!inData) {
      if (sent != 0xFF) {
        Add(check, FindingKind::RunExtra, check.runSource.lineOfLastRead,
            "the run programs " + HexByte(sent) + " at " + Hex(start + i) + ", where the file has no data");
      }
      continue;
    }
    const uint8_t wanted = check.record.data[static_cast<size_t>(check.recordIndex)];
    if (sent != wanted) {
      Add(check, FindingKind::RunByte, check.record.line,
          "the run programs " + HexByte(sent) + " at " + Hex(start + i) + ", not the record's " +
              HexByte(wanted) + (check.record.lowerCase ? " (it reads lower-case digits as 0)" : ""));
    }
    ++check.recordIndex;
  }
  if (again) {
    Add(check, FindingKind::RunAgain, firstLine,
        "this record overlaps data before it: the run programs block " + Hex(start) + " a second time");
  }
}

bool RecordProgram(void* context, const BlockBuffer& block) {
  Check& check = *static_cast<Check*>(context);
  ++check.report.blocksSent;
  const bool again = !InsertBlock(check.sent, block.startAddress);
  if (check.inStep) CompareBlock(check, block, again);
  return true;
}

bool RecordVerify(void*, const BlockBuffer&) { return true; }

// What the run reports, put to the line the run was reading.
void RecordRunEvent(void* context, const RunEvent& event) {
  Check& check = *static_cast<Check*>(context);
  switch (event.kind) {
    case RunEventKind::BadHighDigit:
    case RunEventKind::BadLowDigit: return;  // the compared bytes show what they did
    case RunEventKind::MisalignedStretch:
      check.abortLine = check.runSource.lineOfLastRead;
      check.misaligned = event;
      return;
    case RunEventKind::EndRecord:
    case RunEventKind::UnexpectedRecord:
      // The type pair was read before the count pair that ends the header.
      check.stopLine = check.runSource.lineOfReadBefore;
      check.stop = event;
      return;
  }
}

// After the run: the rest of the file's data, which the run never took.
void DrainStrict(Check& check) {
  if (check.haveRecord && check.recordIndex < check.record.dataCount) {
    ++check.leftRecords;
    check.firstLeftLine = check.record.line;
    check.firstLeftAddress = check.record.address + static_cast<uint32_t>(check.recordIndex);
  }
  while (NextDataRecord(check)) {
    if (check.leftRecords++ == 0) {
      check.firstLeftLine = check.record.line;
      check.firstLeftAddress = check.record.address;
    }
  }
}

// Text in double quotes, with line ends and other control characters
// written out.
std::string Visible(const std::string& text) {
  std::string shown = "\"";
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      AppendVisibleByte(shown, c);
    }
  }
  return shown + "\"";
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What is left unprogrammed, for the run's stopping findings.
std::string LeftOut(const Check& check) {
  if (!check.inStep || check.leftRecords == 0) return "";
  const std::string records = Plural(check.leftRecords, "data record", "data records") + " from line " +
                              std::to_string(check.firstLeftLine) + " on";
  if (check.report.blocksSent == 0) return "; nothing is programmed of the " + records;
  return "; the " + records + " " + (check.leftRecords == 1 ? "is" : "are") + " not programmed";
}

// How the run's stop reads: the record it stopped at, quoting what the run
// shows there.
std::string StopText(const Check& check) {
  if (check.stopLine == 0) return "the run stops here";
  const std::string type(check.stop.recordType.begin(), check.stop.recordType.end());
  const std::string quoted = "(" + Visible(RunEventLines(check.stop).front()) + ")";
  if (check.stop.kind == RunEventKind::EndRecord)
    return "the run stops at this " + type + " record " + quoted;
  if (type == "S0") return "the run stops at this S0 header record " + quoted;
  return "the run stops here, reading " + Visible(type) + " as the record type " + quoted;
}

void AddStopFinding(Check& check) {
  if (!check.inStep || check.leftRecords == 0) return;
  const std::string what = StopText(check);
  Add(check, FindingKind::RunStops, check.stopLine != 0 ? check.stopLine : check.firstLeftLine,
      what + LeftOut(check));
}

void AddAbortFinding(Check& check) {
  const bool known = check.inStep && check.leftRecords > 0 && check.firstLeftLine == check.abortLine;
  Add(check, FindingKind::RunAborts, check.abortLine,
      "the run aborts here (" + Visible(RunEventLines(check.misaligned).front()) + "): the data" +
          (known ? " at " + Hex(check.firstLeftAddress) : std::string()) +
          " neither go on from the record before nor start on a multiple of 256" + LeftOut(check));
}

void AddOutcomeFindings(Check& check, AssemblyEnd end) {
  switch (end) {
    case AssemblyEnd::LastRecord: AddStopFinding(check); return;
    case AssemblyEnd::Misaligned: AddAbortFinding(check); return;
    case AssemblyEnd::PastEnd:
      Add(check, FindingKind::RunPastEnd, check.runSource.lineOfLastRead,
          "the run ends here with " + Visible(kInputPastEnd) +
              ": the file ends inside what it reads as a record" + LeftOut(check));
      return;
    case AssemblyEnd::Stopped: return;  // the recorder never stops the run
  }
}

// " (3 lines end so)" for more than one.
std::string LinesSo(uint64_t count, const char* what) {
  return count > 1 ? " (" + std::to_string(count) + " " + what + ")" : std::string();
}

// How the run's fixed grid of character pairs meets the file's layout:
// only what comes before the last data record matters to it.
void AddLayoutFindings(Check& check) {
  const StrictLayout& layout = check.strict.layout;
  const uint64_t last = layout.lastDataLine;
  if (layout.firstLoneLineEnd != 0 && layout.firstLoneLineEnd < last) {
    Add(check, FindingKind::LineEnd, layout.firstLoneLineEnd,
        std::string("this line ends in ") + (layout.loneLineEndIsCr ? "CR" : "LF") +
            " alone, not CR LF: the run, which reads the file as a grid of character pairs, "
            "misreads every later line" +
            (layout.loneLineEnds > 1 ? " (" + std::to_string(layout.loneLineEnds) + " lines end so)" : ""));
  }
  if (layout.blankLinesBeforeData != 0) {
    Add(check, FindingKind::Layout, layout.firstBlankLine,
        "a blank line: the run reads its line end as a record and misreads every later line" +
            LinesSo(layout.blankLinesBeforeData, "blank lines before the last data record"));
  }
  if (layout.trailingLinesBeforeData != 0) {
    Add(check, FindingKind::Layout, layout.firstTrailingLine,
        "blanks after the checksum: the run reads them as part of the next record and misreads "
        "every later line" +
            LinesSo(layout.trailingLinesBeforeData, "lines with blanks before the last data record"));
  } else if (layout.trailingLines != 0) {
    Add(check, FindingKind::Note, layout.firstTrailingLine,
        "blanks after the checksum" + LinesSo(layout.trailingLines, "lines") +
            ": accepted, though srec_cat refuses them; the run has programmed every data byte before it "
            "meets them");
  }
  if (layout.firstLowerCaseLine != 0 && layout.firstLowerCaseLine <= last) {
    Add(check, FindingKind::LowerCase, layout.firstLowerCaseLine,
        "lower-case hex digits" +
            (layout.lowerCaseLines > 1 ? " (" + std::to_string(layout.lowerCaseLines) + " lines)"
                                       : std::string()) +
            ": the run takes only 0-9 and A-F and reads any other digit as 0");
  }
}

// The overlaps of one walk, gathered into findings.
struct OverlapFindings {
  CheckReport& report;
  Overlap overlap;  // being gathered, not yet a finding
};

void FlushOverlap(OverlapFindings& found) {
  const Overlap& o = found.overlap;
  if (o.bytes == 0) return;
  const FirmwareFormat* format = found.report.format;
  const std::string earlier = std::string(format ? format->place : "line") + " " +
                              std::to_string(o.earlierLine);
  const std::string first = HexByte(o.value) + " at " + Hex(o.firstAddress) + ", " + earlier + " gave " +
                            HexByte(o.earlierValue) + " there";
  const std::string gives = std::string("this ") + (format ? format->piece : "record") + " gives ";
  AddFinding(found.report,
             {FindingKind::Overlap, o.line,
              o.bytes == 1 ? gives + first
                           : gives + std::to_string(o.bytes) + " bytes from " + Hex(o.firstAddress) +
                                 " on other values than " + earlier + ": " + first});
  found.overlap = Overlap{};
}

// One finding for the bytes that one record gives another's values, though
// the walk tells them block by block.
void NoteOverlap(void* context, const Overlap& overlap) {
  OverlapFindings& found = *static_cast<OverlapFindings*>(context);
  Overlap& gathered = found.overlap;
  if (gathered.bytes != 0 && gathered.line == overlap.line && gathered.earlierLine == overlap.earlierLine) {
    gathered.bytes += overlap.bytes;
    return;
  }
  FlushOverlap(found);
  gathered = overlap;
}

// The file's data summed up in address order, and the bytes two records give.
void SumUpCheckedData(Check& check) {
  SumUpCoverage(check.covered, TextFormat::SRecord, check.againText, check.report);
}

void Finish(Check& check) {
  CheckReport& report = check.report;
  SumUpCheckedData(check);
  report.distinctBlocks = check.sent.count;
  report.blockRanges = BlockRanges(check.sent, kShownRanges, &report.blockRangeCount);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
}

std::string RangeText(const AddressRange& range) {
  return range.first == range.last ? Hex(range.first) : Hex(range.first) + "-" + Hex(range.last);
}

std::string RangesText(const std::vector<AddressRange>& ranges, uint64_t count) {
  std::string text = count == 1 ? " at " : " in " + std::to_string(count) + " ranges: ";
  for (size_t i = 0; i < ranges.size(); ++i) text += (i ? ", " : "") + RangeText(ranges[i]);
  if (count > ranges.size()) text += ", and " + std::to_string(count - ranges.size()) + " more";
  return text;
}

// "; 16 bytes given again with the same values", when some are.
std::string AgainText(const CheckReport& report) {
  const uint64_t again = report.sameAgain + report.otherAgain;
  if (again == 0) return "";
  const std::string given = "; " + Plural(again, "byte", "bytes") + " given again";
  if (report.otherAgain == 0) return given + " with the same " + (again == 1 ? "value" : "values");
  if (report.sameAgain == 0) return given + " with " + (again == 1 ? "another value" : "other values");
  return given + ", " + std::to_string(report.otherAgain) + " of them with other values";
}

}  // namespace

ImageSummary SumUpData(SparseImage& data, CheckReport& report) {
  OverlapFindings found{report, {}};
  ImageSummary summary;
  WalkBlocks(data, {}, {&found, NoteOverlap}, kShownRanges, &summary);
  FlushOverlap(found);
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return summary;
}

uint64_t ProblemCount(const CheckReport& report) {
  return report.findingCount - report.counts[static_cast<size_t>(FindingKind::Note)];
}

FindingSink FindingsInto(CheckReport& report) { return {&report, ReportToCheck}; }

namespace {

void CountUnsound(void* context, Finding finding) {
  UnsoundCounter& counter = *static_cast<UnsoundCounter*>(context);
  ++counter.report.unsound;
  counter.inner.report(counter.inner.context, std::move(finding));
}

}  // namespace

FindingSink CountingUnsound(UnsoundCounter& counter) { return {&counter, CountUnsound}; }

CheckReport CheckSRecords(const std::string& name, CharSource runText, CharSource strictText,
                          CharSource againText) {
  CheckReport report;
  report.name = name;
  Check check(report, runText, againText);
  check.runReader.source = {&check.runSource, ReadCounting, PeekCounting};
  check.runReader.events = {&check, RecordRunEvent};
  UnsoundCounter unsound{report, FindingsInto(report)};
  check.strict = MakeStrictReader(strictText, CountingUnsound(unsound));
  const AssemblyEnd end = AssembleBlocks(check.runReader, {&check, RecordProgram, RecordVerify});
  DrainStrict(check);
  AddOutcomeFindings(check, end);
  AddLayoutFindings(check);
  Finish(check);
  return report;
}

namespace {

std::string DataLine(const CheckReport& report) {
  if (report.format && !report.format->countsRecords) {
    if (report.dataBytes == 0) return report.name + ": " + report.format->name + ", no data";
    return report.name + ": " + report.format->name + ", " + Plural(report.dataBytes, "byte", "bytes") +
           RangesText(report.dataRanges, report.dataRangeCount) + AgainText(report);
  }
  if (report.dataRecords == 0) return report.name + ": no data records";
  std::string types = report.format ? report.format->name : "";
  for (size_t i = 0; i < 3; ++i) {
    if (report.dataTypes[i]) types += std::string(types.empty() ? "" : " ") + "S" + std::to_string(i + 1);
  }
  return report.name + ": " + Plural(report.dataRecords, "data record", "data records") + " (" + types +
         "), " + Plural(report.dataBytes, "byte", "bytes") +
         (report.dataBytes ? RangesText(report.dataRanges, report.dataRangeCount) : "") + AgainText(report);
}

}  // namespace

std::vector<std::string> SummaryLines(const CheckReport& report) {
  std::vector<std::string> lines{DataLine(report)};
  if (report.format) {
    lines.push_back(WriteLine(report));
    lines.insert(lines.end(), report.formatLines.begin(), report.formatLines.end());
    return lines;
  }
  std::string blocks = report.name + ": the run sends " + Plural(report.blocksSent, "block", "blocks");
  if (report.blocksSent > report.distinctBlocks) {
    blocks += " (" + std::to_string(report.blocksSent - report.distinctBlocks) + " of them again)";
  }
  if (report.distinctBlocks) blocks += RangesText(report.blockRanges, report.blockRangeCount);
  lines.push_back(blocks);
  return lines;
}

std::string WriteLine(const CheckReport& report) {
  const std::string write = report.name + ": write sends ";
  if (report.unsound != 0) return write + "nothing: it refuses a file that is not sound";
  if (report.writeBlocks == 0) return write + "nothing: the file holds no data";
  return write + Plural(report.writeBlocks, "block", "blocks") +
         RangesText(report.writeRanges, report.writeRangeCount);
}

std::vector<std::string> FindingLines(const CheckReport& report, size_t limit) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    if (lines.size() == limit) break;
    lines.push_back(report.name + (finding.line ? ":" + std::to_string(finding.line) : std::string()) + ": " +
                    finding.text);
  }
  if (report.findingCount > lines.size() && limit != SIZE_MAX) {
    lines.push_back(report.name + ": and " + std::to_string(report.findingCount - lines.size()) +
                    " more findings");
    return lines;
  }
  for (int kind = 0; kind < kFindingKinds; ++kind) {
    const uint64_t count = report.counts[static_cast<size_t>(kind)];
    if (count > kShownPerKind) {
      lines.push_back(report.name + ": and " + std::to_string(count - kShownPerKind) + " more " +
                      FindingKindNoun(static_cast<FindingKind>(kind)));
    }
  }
  return lines;
}

}  // namespace qbxflash
