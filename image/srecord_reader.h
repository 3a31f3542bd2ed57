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
#include "image/file_source.h"

struct RecordHeader {
  std::string recordType;      // the two type characters as read
  uint8_t byteCount = 0;       // value of the byte-count pair
  uint32_t recordAddress = 0;  // S1, S2 and S3 only
  int16_t bytesLeft = 0;       // data bytes of an S1, S2 or S3 record; below 0 for a short count
  bool isDataRecord = false;   // S1, S2 and S3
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
  // The file source itself when source reads one: pairs are then taken
  // straight from its buffer, and source only loads the next part of the
  // file or takes what is left at its end.
  FileSource* file = nullptr;
};

// The value of two hexadecimal digits ('0'-'9', 'A'-'F'); a bad digit counts
// as 0 and is reported on a line of its own.
uint8_t HexPairValue(const ReaderConsole& console, std::string_view pair);
uint8_t ReadDataByte(SRecordReader& reader);
// Up to count data bytes into out, each read as ReadDataByte reads it;
// fewer only when the file runs out, and then pastEnd is set.
int ReadDataBytes(SRecordReader& reader, uint8_t* out, int count);
RecordHeader ReadRecordHeader(SRecordReader& reader);
// Drops the checksum pair and the line-end pair.
void SkipRecordTail(SRecordReader& reader);
// True when nothing is left, or the next character is Ctrl-Z; consumes nothing.
bool AtEndOfFile(SRecordReader& reader);

// The programming run's reader: the firmware file, lines on the console.
SRecordReader FirmwareReader();
