#pragma once
// The spool: every event a command publishes is on disk first, and leaves
// only when the broker has acknowledged it. A command appends to a segment
// of its own (see spool_segment.h); the segments of commands that ended
// before theirs were acknowledged wait in the same folder for a later
// command or for `qbxflash publish`.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "broker/spool_record.h"
#include "broker/spool_segment.h"

namespace qbxflash {

struct Spool {
  std::string dir;
  int dirFd = -1;
  SpoolSegment own;  // this command's segment, locked while it lives
  std::mutex appending;
  std::atomic<uint64_t> end{0};  // the offset past the last whole event written
  std::string failure;           // the first event that could not be written, why (under appending)
};

// Opens the folder (made 0700 when missing) and starts this command's
// segment, which records header. Refused, with why, when the events not yet
// acknowledged already fill maxBytes: a command that could not keep its
// results must not start.
bool OpenSpool(Spool& spool, const std::string& dir, uint64_t maxBytes, const SpoolHeader& header,
               std::string* why);

// Thread safe, from any thread: one write() of the event's line (no sync:
// the publisher syncs before it publishes). False when it could not be
// written; the first such failure is kept in failure.
bool AppendToSpool(Spool& spool, const SpoolMessage& message);

// Ends the segment: removed when acknowledged to its end, else left for a
// later command or `qbxflash publish`.
void CloseSpool(Spool& spool);

}  // namespace qbxflash
