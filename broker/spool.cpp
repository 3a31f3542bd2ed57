/*
 * Creates this command's own segment, a header line followed by one line per event, and appends to
 * it. OpenSpool makes the segment, AppendToSpool may then be called from several threads, and
 * CloseSpool comes last, once the publisher has stopped. The atomic end is what the publisher's
 * thread reads to learn how far complete records go.
 */
#include "broker/spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/write_all.h"
#include "broker/spool_folder.h"

namespace qbxflash {
namespace {

// Rounds down to a whole unit: 1536 gives "1 KiB" and 1048575 gives "1023 KiB".
std::string SizeText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20)) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (uint64_t{1} << 10)) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The segment is made under a hidden name, locked and given its header,
// then renamed: no other process ever sees it without both.
bool StartSegment(Spool& spool, const SpoolHeader& header, std::string* why) {
  std::string name = NewSegmentName();
  std::string hidden = "." + name + ".new";
  int fd = openat(spool.dirFd, hidden.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    *why = "cannot make a spool file in " + spool.dir + ": " + std::strerror(errno);
    return false;
  }
  std::string line = SpoolHeaderLine(header);
  if (flock(fd, LOCK_EX) != 0 || !WriteAll(fd, line) ||
      renameat(spool.dirFd, hidden.c_str(), spool.dirFd, name.c_str()) != 0) {
    *why = "cannot write a spool file in " + spool.dir + ": " + std::strerror(errno);
    unlinkat(spool.dirFd, hidden.c_str(), 0);
    close(fd);
    return false;
  }
  spool.own.name = name;
  spool.own.fd = fd;
  spool.own.header = header;
  // Both offsets start just past the header: with a header of 120 bytes acked and end are 120,
  // meaning no events yet.
  spool.own.acked = line.size();
  spool.end = line.size();
  return true;
}

}  // namespace

bool OpenSpool(Spool& spool, const std::string& dir, uint64_t maxBytes, const SpoolHeader& header,
               std::string* why) {
  spool.dir = dir;
  spool.dirFd = OpenSpoolFolder(dir, true, why);
  if (spool.dirFd < 0) return false;
  uint64_t waiting = UnacknowledgedBytes(spool.dirFd);
  // Tested only at opening; appending does not look at the limit. A limit of 0 refuses even an
  // empty spool.
  if (waiting >= maxBytes) {
    *why = "the spool " + dir + " is full: " + SizeText(waiting) +
           " of events wait for the broker (at most " + SizeText(maxBytes) +
           "); send them with 'qbxflash publish' or allow more with --spool-max";
    close(spool.dirFd);
    spool.dirFd = -1;
    return false;
  }
  if (!StartSegment(spool, header, why)) {
    close(spool.dirFd);
    spool.dirFd = -1;
    return false;
  }
  return true;
}

bool AppendToSpool(Spool& spool, const SpoolMessage& message) {
  std::string line = SpoolRecordLine(message);
  std::lock_guard<std::mutex> hold(spool.appending);
  // Relaxed is enough here, as end is stored only under this mutex once the spool is open.
  uint64_t at = spool.end.load(std::memory_order_relaxed);
  if (WriteAll(spool.own.fd, line)) {
    spool.end.store(at + line.size(), std::memory_order_release);
    return true;
  }
  // Kept before ftruncate can overwrite it.
  int error = errno;
  // A line cut short (a full disk) is taken back, so the next event does
  // not run on from it.
  if (ftruncate(spool.own.fd, static_cast<off_t>(at)) != 0) error = errno;
  // The first failure is kept, since later ones tend to follow from it.
  if (spool.failure.empty()) {
    spool.failure = "cannot write an event to the spool " + spool.dir + ": " + std::strerror(error);
  }
  return false;
}

void CloseSpool(Spool& spool) {
  if (spool.own.fd >= 0) {
    // Read back from the folder, because the publisher advances its own copy of the segment and
    // not spool.own.
    uint64_t acked = ReadAckedOffset(spool.dirFd, spool.own.name);
    uint64_t end = spool.end.load();
    // Removed when everything is acknowledged or no event was ever appended; otherwise it stays
    // for a later command.
    if (acked >= end || end == SegmentBodyStart(spool.own)) RemoveSegment(spool.dirFd, spool.own.name);
    ReleaseSegment(spool.own);
  }
  if (spool.dirFd >= 0) close(spool.dirFd);
  spool.dirFd = -1;
}

}  // namespace qbxflash
