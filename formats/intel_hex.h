#pragma once
// Intel HEX firmware files, read strictly, as objcopy writes them: ':', the
// byte count, the 16-bit address, the type, the data and the two's
// complement checksum, in hex digits of either case, each record on a line
// of its own ended by LF, CR LF or CR. Blank lines are passed over, blanks
// after the checksum dropped, and a Ctrl-Z where a line begins ends the
// text, as in an S-record file. Every problem goes to the finding sink with
// its line; records that cannot be read are left out, except that a
// checksum mismatch is reported and the record kept, as the S-record
// reading does. Streams: only one line is held at a time.
#include <array>
#include <cstdint>

#include "formats/block_layout.h"
#include "formats/char_source.h"
#include "formats/findings.h"
#include "formats/text_lines.h"

namespace qbxflash {

// The record types.
constexpr uint8_t kHexData = 0x00;
constexpr uint8_t kHexEnd = 0x01;           // end of file
constexpr uint8_t kHexSegmentBase = 0x02;   // extended segment address: the base is it times 16
constexpr uint8_t kHexSegmentStart = 0x03;  // start segment address: CS and IP
constexpr uint8_t kHexLinearBase = 0x04;    // extended linear address: the base's upper 16 bits
constexpr uint8_t kHexLinearStart = 0x05;   // start linear address: EIP

struct IntelHexRecord {
  uint64_t line = 0;
  uint8_t type = kHexData;
  // Data: where the first byte goes, the address field on the base of the
  // last 02 or 04 record (the bytes go on from there, across 64 KiB too).
  // 02, 04: the base from now on. 03: CS * 16 + IP. 05: EIP.
  uint32_t address = 0;
  int dataCount = 0;  // data records only
  std::array<uint8_t, 255> data{};
  bool checksumOk = true;
};

struct IntelHexReader {
  TextLines text;
  FindingSink findings;
  uint64_t lines = 0;    // lines read so far
  uint32_t base = 0;     // of the last 02 or 04 record
  uint64_t endLine = 0;  // the line of the 01 record, 0 before it
};

IntelHexReader MakeIntelHexReader(CharSource source, FindingSink findings);
// The next record that reads soundly, of any type; false at the end of the
// text.
bool ReadIntelHexRecord(IntelHexReader& reader, IntelHexRecord* record);

// The blocks an Intel HEX text fills, laid out as LayOutBlocks lays out an
// S-record text: whole blocks, ascending, 0xFF where no record has data,
// the later record's bytes where records overlap; the entry address is the
// last 03 or 05 record's. textBytes as for LayOutBlocks.
BlockLayout LayOutIntelHexBlocks(CharSource text, FindingSink findings, uint64_t textBytes = 0);

}  // namespace qbxflash
