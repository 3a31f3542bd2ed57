#pragma once
// The S-record reader: the firmware file taken as a fixed grid of
// two-character pairs, from where the last read stopped, line ends included.
#include <cstdint>
#include <string>
#include <string_view>

struct RecordHeader {
  std::string recordType;      // the two type characters as read
  int16_t byteCount = 0;       // value of the byte-count pair
  uint32_t recordAddress = 0;  // S1, S2 and S3 only
  int16_t bytesLeft = 0;       // data bytes of an S1, S2 or S3 record
  int16_t isDataRecord = 0;    // 1 for S1, S2 and S3
};

// The value of two hexadecimal digits ('0'-'9', 'A'-'F'); a bad digit counts
// as 0 and is reported on a line of its own.
int16_t HexPairValue(std::string_view pair);
int16_t ReadDataByte();
RecordHeader ReadRecordHeader();
// Drops the checksum pair and the line-end pair.
void SkipRecordTail();
// True when nothing is left, or the next character is Ctrl-Z; consumes nothing.
bool AtEndOfFile();
