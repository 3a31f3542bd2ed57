#pragma once
// The programming run's S-record reader: the text taken as a fixed grid of
// two-character pairs, from where the last read stopped, line ends
// included. It reads only from the source it is given and tells what it
// sees only as events to the sink it is given, so the run shows them on its
// console and the check runs it on a file of its own and records them.
#include <cstdint>
#include <string>

#include "formats/char_source.h"
#include "formats/run_events.h"

namespace qbxflash {

struct GridHeader {
  std::string recordType;      // the two type characters as read
  uint8_t byteCount = 0;       // value of the byte-count pair
  uint32_t recordAddress = 0;  // S1, S2 and S3 only
  int16_t bytesLeft = 0;       // data bytes of an S1, S2 or S3 record; below 0 for a short count
  bool isDataRecord = false;   // S1, S2 and S3
};

struct GridReader {
  CharSource source;
  RunEventSink events;
  // Set once a read found fewer characters than it needs: the text ends
  // inside a record. Reads after that take nothing and report nothing.
  bool pastEnd = false;
};

// The type and count pairs, and the address of a data record; an end record
// or any other type is reported. A pair with a bad digit reads it as 0 and
// reports it.
GridHeader ReadGridHeader(GridReader& reader);
// Up to count data bytes into out; fewer only when the text runs out, and
// then pastEnd is set.
int ReadGridData(GridReader& reader, uint8_t* out, int count);
// Drops the checksum pair and the line-end pair.
void SkipGridTail(GridReader& reader);
// True when nothing is left, or the next character is Ctrl-Z; consumes nothing.
bool AtGridEnd(GridReader& reader);

}  // namespace qbxflash
