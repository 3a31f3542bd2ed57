#pragma once
// The check of an S-record file: it is read twice, strictly and by the
// programming run's own grid reader and block assembly, with a recorder in
// place of the unit, and the blocks the run would send are compared with
// the file's data as they come. The file is read as a stream; what it holds
// is the addresses its data cover (formats/coverage.h) and one bit per block
// the run sends. Only when records give an address twice is the text read a
// third time, holding the data of those records alone, to find the bytes
// given two values.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/block_set.h"
#include "formats/char_source.h"
#include "formats/findings.h"
#include "formats/firmware_format.h"
#include "formats/sparse_image.h"

namespace qbxflash {

constexpr size_t kShownPerKind = 10;
constexpr size_t kShownRanges = 4;

struct CheckReport {
  std::string name;  // the file as the findings name it
  uint64_t dataRecords = 0;
  uint64_t dataBytes = 0;                // addresses the records give data for
  uint64_t sameAgain = 0;                // bytes given again with the same value
  uint64_t otherAgain = 0;               // ... with another value
  std::array<bool, 3> dataTypes{};       // S1, S2, S3 seen
  std::vector<AddressRange> dataRanges;  // the first stretches, ascending
  uint64_t dataRangeCount = 0;
  uint64_t blocksSent = 0;  // Program Block commands the run would give
  uint64_t distinctBlocks = 0;
  std::vector<AddressRange> blockRanges;  // the first ranges of blocks, ascending
  uint64_t blockRangeCount = 0;
  // A format other than S-records: no run of its own, only what write sends.
  const FirmwareFormat* format = nullptr;
  std::vector<std::string> formatLines;   // the format's own lines, after the summary
  uint64_t unsound = 0;                   // findings of the strict reading, for which write refuses the file
  uint64_t writeBlocks = 0;               // the blocks write sends of a sound text with data
  std::vector<AddressRange> writeRanges;  // the first ranges of them, ascending
  uint64_t writeRangeCount = 0;
  std::vector<Finding> findings;  // by line; at most kShownPerKind of each kind
  std::array<uint64_t, kFindingKinds> counts{};
  uint64_t findingCount = 0;
};

// The findings that are problems: all but the notes.
uint64_t ProblemCount(const CheckReport& report);

// Walks the data, adding to report a finding for every record that gives
// bytes of an earlier one other values (the later value is what stands);
// what the walk saw, with the first kShownRanges ranges.
ImageSummary SumUpData(SparseImage& data, CheckReport& report);

// A sink that adds every finding to the report, counting each and keeping
// it unless kShownPerKind of its kind are kept.
FindingSink FindingsInto(CheckReport& report);

// runText, strictText and againText are three sources over the same text
// from its start; againText is read only when records overlap.
CheckReport CheckSRecords(const std::string& name, CharSource runText, CharSource strictText,
                          CharSource againText);

// "NAME: 212 data records (S2), ..." lines: the data and what the run
// sends (another format: what write sends, and the format's own lines).
std::vector<std::string> SummaryLines(const CheckReport& report);
// "NAME: write sends 4 blocks at ...", or why it sends nothing.
std::string WriteLine(const CheckReport& report);
// A sink that counts in report.unsound each finding it passes on to inner.
struct UnsoundCounter {
  CheckReport& report;
  FindingSink inner;
};
FindingSink CountingUnsound(UnsoundCounter& counter);
// "NAME:LINE: ..." lines in line order, at most limit of them (then one line
// saying how many more), else each kind's "and N more" line.
std::vector<std::string> FindingLines(const CheckReport& report, size_t limit = SIZE_MAX);

}  // namespace qbxflash
