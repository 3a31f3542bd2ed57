#pragma once
// The S-record reader of the programming run: the firmware file taken as a
// fixed grid of two-character pairs, from where the last read stopped, line
// ends included. It reads only from the source it is given and writes its
// lines only to the console it is given, so the check can run it on a file
// of its own and record what it says.
#include <cstdint>
#include <string>
#include <string_view>

#include "image/char_source.h"

struct RecordHeader {
  std::string recordType;      // the two type characters as read
  int16_t byteCount = 0;       // value of the byte-count pair
  uint32_t recordAddress = 0;  // S1, S2 and S3 only
  int16_t bytesLeft = 0;       // data bytes of an S1, S2 or S3 record
  int16_t isDataRecord = 0;    // 1 for S1, S2 and S3
};

// Where the reader's (and the block assembly's) console lines go.
struct ReaderConsole {
  void* context = nullptr;
  void (*printLine)(void* context, std::string_view line) = nullptr;
};

struct SRecordReader {
  CharSource source;
  ReaderConsole console;
  // Set once a read found fewer characters than it needs: the file ends
  // inside a record. Reads after that take nothing and say nothing.
  bool pastEnd = false;
};

// The value of two hexadecimal digits ('0'-'9', 'A'-'F'); a bad digit counts
// as 0 and is reported on a line of its own.
int16_t HexPairValue(const ReaderConsole& console, std::string_view pair);
int16_t ReadDataByte(SRecordReader& reader);
RecordHeader ReadRecordHeader(SRecordReader& reader);
// Drops the checksum pair and the line-end pair.
void SkipRecordTail(SRecordReader& reader);
// True when nothing is left, or the next character is Ctrl-Z; consumes nothing.
bool AtEndOfFile(SRecordReader& reader);

// The programming run's reader: the firmware file, lines on the console.
SRecordReader& FirmwareReader();
// The operations above on FirmwareReader().
int16_t HexPairValue(std::string_view pair);
int16_t ReadDataByte();
RecordHeader ReadRecordHeader();
void SkipRecordTail();
bool AtEndOfFile();
