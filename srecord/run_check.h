#pragma once
// The check of an S-record file: it is read twice, strictly and by the
// programming run's own grid reader and block assembly, with a recorder in
// place of the unit, and the blocks the run would send are compared with
// the file's data as they come. Streams: the memory it needs does not grow
// with the file, apart from one bit per block the run sends.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "srecord/block_set.h"
#include "srecord/char_source.h"
#include "srecord/findings.h"

namespace qbxflash {

constexpr size_t kShownPerKind = 10;
constexpr size_t kShownRanges = 4;

struct CheckReport {
  std::string name;  // the file as the findings name it
  uint64_t dataRecords = 0;
  uint64_t dataBytes = 0;
  std::array<bool, 3> dataTypes{};       // S1, S2, S3 seen
  std::vector<AddressRange> dataRanges;  // the first stretches, in file order
  uint64_t dataRangeCount = 0;
  uint64_t blocksSent = 0;  // Program Block commands the run would give
  uint64_t distinctBlocks = 0;
  std::vector<AddressRange> blockRanges;  // the first ranges of blocks, ascending
  uint64_t blockRangeCount = 0;
  std::vector<Finding> findings;  // by line; at most kShownPerKind of each kind
  std::array<uint64_t, kFindingKinds> counts{};
  uint64_t findingCount = 0;
};

// A sink that adds every finding to the report, counting each and keeping
// it unless kShownPerKind of its kind are kept.
FindingSink FindingsInto(CheckReport& report);

// runText and strictText are two sources over the same text from its start.
CheckReport CheckSRecords(const std::string& name, CharSource runText, CharSource strictText);

// "NAME: 212 data records (S2), ..." lines.
std::vector<std::string> SummaryLines(const CheckReport& report);
// "NAME:LINE: ..." lines in line order, at most limit of them (then one line
// saying how many more), else each kind's "and N more" line.
std::vector<std::string> FindingLines(const CheckReport& report, size_t limit = SIZE_MAX);

}  // namespace qbxflash
