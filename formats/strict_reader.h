#pragma once
// The strict reading of an S-record file, for the check and the prepare step:
// line by line with LF, CR LF or CR line ends, hex digits in either case,
// S0 headers, S5/S6 counts, S7/S8/S9 ends, every checksum verified. Every
// problem goes to the finding sink with its line; records that cannot be
// read are left out. Streams: only one line is held at a time.
#include <array>
#include <cstdint>

#include "formats/char_source.h"
#include "formats/findings.h"
#include "formats/text_lines.h"

namespace qbxflash {

struct StrictRecord {
  uint64_t line = 0;
  char type = '0';       // the digit after the S
  uint32_t address = 0;  // the address field (S5/S6: the count)
  int dataCount = 0;     // data bytes (S1, S2, S3 only)
  std::array<uint8_t, 255> data{};
  bool checksumOk = true;  // a mismatch is reported and the data kept
  bool lowerCase = false;  // lower-case hex digits or type letter
};

// What the reading saw of the layout, for explaining how the run reads it.
struct StrictLayout {
  uint64_t lines = 0;             // lines read so far
  uint64_t lastDataLine = 0;      // line of the last data record
  uint64_t firstLoneLineEnd = 0;  // first line ended by LF or CR alone, with a line after it
  bool loneLineEndIsCr = false;
  uint64_t loneLineEnds = 0;  // how many such lines
  uint64_t firstBlankLine = 0;
  uint64_t blankLines = 0;
  uint64_t blankLinesBeforeData = 0;  // before the last data record
  uint64_t firstTrailingLine = 0;     // blanks after the checksum
  uint64_t trailingLines = 0;
  uint64_t trailingLinesBeforeData = 0;
  uint64_t firstLowerCaseLine = 0;
  uint64_t lowerCaseLines = 0;
};

struct StrictReader {
  TextLines text;
  FindingSink findings;
  StrictLayout layout;
  uint64_t dataRecords = 0;         // S1, S2, S3 records read
  uint64_t endLine = 0;             // the line of the end record, 0 before it
  uint64_t pendingLoneLineEnd = 0;  // a lone line end that counts once a line follows
  bool pendingLoneIsCr = false;
  bool lineHasTrailing = false;  // the line being read had blanks after its checksum
  // The findings say that the file is refused, for a reading whose file is
  // sent only when it is sound, not what the programming run makes of it.
  bool refusesUnsound = false;
};

StrictReader MakeStrictReader(CharSource source, FindingSink findings);
// The next record that reads soundly, of any type; false at the end of the
// file (or a Ctrl-Z at the start of a line).
bool ReadStrictRecord(StrictReader& reader, StrictRecord* record);

}  // namespace qbxflash
