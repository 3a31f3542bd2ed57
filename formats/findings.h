#pragma once
// What the check finds in an S-record file: problems of the file itself,
// and places where the programming run would not program the file's data.
// An Intel HEX file's problems are told in the same kinds where they mean
// the same (a bad digit, a checksum, a record after the end).
#include <cstdint>
#include <string>

namespace qbxflash {

enum class FindingKind : uint8_t {
  // The file itself.
  NotARecord,  // a line that is not an S-record
  BadType,     // "S4", "Sx"
  BadDigit,    // a character that is not a hex digit
  Length,      // the line does not hold what its byte count says
  ShortCount,  // a byte count too small for the record's address
  Checksum,    // the checksum does not match
  Cut,         // the file ends inside a record
  Count,       // an S5/S6 count that differs from the data records before it
  AfterEnd,    // a record after the end record
  PastTop,     // data beyond 0xFFFFFFFF
  // The layout the run reads as a fixed grid.
  LineEnd,    // LF or CR alone
  Layout,     // blank lines, characters after the checksum
  LowerCase,  // lower-case hex digits
  // What the run would do.
  RunStops,      // it stops reading before the file's data end
  RunAborts,     // a stretch that does not start on a block boundary
  RunPastEnd,    // "Input past end of file"
  RunByte,       // it programs a byte that differs from the record's
  RunExtra,      // it programs a byte where the file has none
  RunOutOfStep,  // its blocks no longer follow the file's data
  RunAgain,      // a block sent a second time: overlapping records
  // Intel HEX files, and images of either format.
  NotAHexRecord,  // a line of an Intel HEX file that does not begin with ':'
  HexCount,       // a byte count that does not suit the Intel HEX record type
  NoData,         // a firmware image without a byte of data
  // Between the records.
  Overlap,  // a record that gives bytes of an earlier one other values
  // Told, though the run programs the data all the same.
  Note,
};
constexpr int kFindingKinds = static_cast<int>(FindingKind::Note) + 1;

struct Finding {
  FindingKind kind = FindingKind::NotARecord;
  uint64_t line = 0;  // 0: the file as a whole
  std::string text;
};

// Where findings go as they are made.
struct FindingSink {
  void* context = nullptr;
  void (*report)(void* context, Finding finding) = nullptr;
};

// The plural noun for "and 12 more ..." lines.
const char* FindingKindNoun(FindingKind kind);

}  // namespace qbxflash
