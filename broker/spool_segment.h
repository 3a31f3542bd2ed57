#pragma once
// One segment of the spool: the file of one command's events, named so that
// names sort by creation, held with flock(LOCK_EX) by the process that reads
// or writes it, so no segment ever has two publishers. How far its events
// have been acknowledged is kept beside it, in NAME.acked; a segment
// acknowledged to its end is removed.
#include <cstdint>
#include <string>
#include <vector>

#include "broker/spool_record.h"

namespace qbxflash {

struct SpoolSegment {
  std::string name;  // in the spool folder
  int fd = -1;       // open and locked
  SpoolHeader header;
  uint64_t acked = 0;  // the offset up to which every event is acknowledged
};

// A fresh name: <UTC time>-<pid>-<random>.spool.
std::string NewSegmentName();

// The segments in the folder, oldest first.
std::vector<std::string> SegmentNames(int dirFd);

// Opens and locks the segment unless another process holds it (a command
// still running, another publisher) or it has gone; reads its header and
// how far it is acknowledged. A segment with no whole header is removed.
bool ClaimSegment(int dirFd, const std::string& name, SpoolSegment* segment);
void ReleaseSegment(SpoolSegment& segment);

// The offset just past the header line, where the events start.
uint64_t SegmentBodyStart(const SpoolSegment& segment);

uint64_t ReadAckedOffset(int dirFd, const std::string& name);
void SaveAckedOffset(int dirFd, const std::string& name, uint64_t offset);

// The segment, then its record of acknowledgements.
void RemoveSegment(int dirFd, const std::string& name);

// Bytes of events not yet acknowledged, in every segment of the folder.
uint64_t UnacknowledgedBytes(int dirFd);

// Reads whole lines from an offset; a line without its '\n' waits (it is
// being written, or was cut short by a crash).
struct SegmentReader {
  int fd = -1;
  uint64_t offset = 0;          // of the next line to return
  uint64_t limit = UINT64_MAX;  // no line ending past it is returned
  std::string buffer;           // read from the file; the line at offset starts at start
  size_t start = 0;
};
void StartReading(SegmentReader& reader, int fd, uint64_t offset);
// The next event and the offset just past its line; a line that is not an
// event (damaged) is passed over. False at the end of the whole lines.
bool NextRecord(SegmentReader& reader, SpoolMessage* message, uint64_t* end);

// Events from offset to the end of the whole lines.
uint64_t CountRecords(int fd, uint64_t offset);

}  // namespace qbxflash
