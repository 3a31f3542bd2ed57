/*
 * Names, lists, locks, reads and removes segment files, and keeps the acknowledged offset of each
 * in a small file beside it. ClaimSegment gives a locked descriptor and the offset to go on from;
 * StartReading takes both, and NextRecord then returns events with the offset past each, the kind
 * of value SaveAckedOffset stores. Offsets count bytes from the start of the file, header line
 * included. The lock lasts as long as the descriptor, so ReleaseSegment ends the claim.
 */
#include "broker/spool_segment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace qbxflash {
namespace {

constexpr std::string_view kSuffix = ".spool";
constexpr std::string_view kAckedSuffix = ".acked";
constexpr size_t kReadChunk = 64 * 1024;
// A first line that does not end within this many bytes counts as no header, and ClaimSegment then
// removes the segment.
constexpr size_t kLongestHeader = 64 * 1024;

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string AckedName(const std::string& name) { return name + std::string(kAckedSuffix); }

// The header is the first line; "" when there is no whole one.
std::string HeaderLine(int fd) {
  std::string text(kLongestHeader, '\0');
  ssize_t got = pread(fd, text.data(), text.size(), 0);
  if (got <= 0) return "";
  text.resize(static_cast<size_t>(got));
  size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// Whether the file open as fd is still the one named name: a publisher may
// have removed it between our open and our lock.
bool StillNamed(int dirFd, const std::string& name, int fd) {
  struct stat opened {
  }, named{};
  return fstat(fd, &opened) == 0 && fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Drops the lines already returned and appends the next chunk after the unfinished one. With
// offset 500, start 100 and 130 bytes held, 30 are kept and reading goes on at 530. False at the
// limit, at the end of the file or on an error.
bool ReadMore(SegmentReader& reader) {
  reader.buffer.erase(0, reader.start);
  reader.start = 0;
  size_t had = reader.buffer.size();
  uint64_t at = reader.offset + had;
  if (at >= reader.limit) return false;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, reader.limit - at));
  reader.buffer.resize(had + want);
  ssize_t got;
  do {
    got = pread(reader.fd, reader.buffer.data() + had, want, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  reader.buffer.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
  return got > 0;
}

}  // namespace

// Fixed-width UTC fields, largest unit first, make the order of names the order of time; pid and
// random part keep apart names of the same instant.
std::string NewSegmentName() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  uint32_t random = 0;
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random = static_cast<uint32_t>(now.tv_nsec);
  }
  char name[96];
  std::snprintf(name, sizeof name, "%04d%02d%02dT%02d%02d%02d.%09ldZ-%ld-%08" PRIx32 ".spool",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                now.tv_nsec, static_cast<long>(getpid()), random);
  return name;
}

std::vector<std::string> SegmentNames(int dirFd) {
  std::vector<std::string> names;
  // A second descriptor, because closedir closes the one it was given and dirFd must stay open.
  int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) close(listFd);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] != '.' && EndsWith(name, kSuffix)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool ClaimSegment(int dirFd, const std::string& name, SpoolSegment* segment) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check below then turns
  // away.
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  // StillNamed comes after flock: checked earlier, the file could still be removed before the lock
  // was held.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
      flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(dirFd, name, fd)) {
    close(fd);
    return false;
  }
  SpoolSegment claimed;
  claimed.name = name;
  claimed.fd = fd;
  std::string header = HeaderLine(fd);
  if (header.empty() ||
      !ParseSpoolHeaderLine(std::string_view(header).substr(0, header.size() - 1), &claimed.header)) {
    // Removed before the close, so the lock is still held while the names go.
    RemoveSegment(dirFd, name);
    close(fd);
    return false;
  }
  // With no usable record the offset reads as 0; the header's size is the least value, so reading
  // starts at the first event.
  claimed.acked = std::max<uint64_t>(ReadAckedOffset(dirFd, name), header.size());
  *segment = claimed;
  return true;
}

void ReleaseSegment(SpoolSegment& segment) {
  if (segment.fd >= 0) close(segment.fd);
  segment.fd = -1;
}

uint64_t SegmentBodyStart(const SpoolSegment& segment) { return HeaderLine(segment.fd).size(); }

uint64_t ReadAckedOffset(int dirFd, const std::string& name) {
  int fd = openat(dirFd, AckedName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  // One byte more than is read stays zero, which ends the string for sscanf. A whole record is 20
  // digits, enough for the largest uint64_t, and a '\n'.
  char text[32] = {};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  uint64_t offset = 0;
  // A record torn by a crash reads as nothing acknowledged: its events go
  // again, and collectors drop what they already have by its id.
  if (got != 21 || text[20] != '\n' || std::sscanf(text, "%20" SCNu64, &offset) != 1) return 0;
  return offset;
}

void SaveAckedOffset(int dirFd, const std::string& name, uint64_t offset) {
  int fd = openat(dirFd, AckedName(name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  0600);
  if (fd < 0) return;
  char text[32];
  std::snprintf(text, sizeof text, "%020" PRIu64 "\n", offset);
  // One fixed-width write in place: never a length that shrinks.
  ssize_t wrote = pwrite(fd, text, 21, 0);
  static_cast<void>(wrote);
  close(fd);
}

// The segment goes first: a crash between the two leaves a stray .acked, which SegmentNames does
// not list, rather than a segment whose events would all be sent again.
void RemoveSegment(int dirFd, const std::string& name) {
  unlinkat(dirFd, name.c_str(), 0);
  unlinkat(dirFd, AckedName(name).c_str(), 0);
}

uint64_t UnacknowledgedBytes(int dirFd) {
  uint64_t total = 0;
  for (const std::string& name : SegmentNames(dirFd)) {
    struct stat status {};
    if (fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    uint64_t size = static_cast<uint64_t>(status.st_size);
    // The min keeps an offset beyond the file's size from wrapping the subtraction: size 300 and
    // offset 400 add 0.
    total += size - std::min(size, ReadAckedOffset(dirFd, name));
  }
  return total;
}

void StartReading(SegmentReader& reader, int fd, uint64_t offset) {
  reader.fd = fd;
  reader.offset = offset;
  reader.buffer.clear();
  reader.start = 0;
}

bool NextRecord(SegmentReader& reader, SpoolMessage* message, uint64_t* end) {
  size_t scanned = reader.start;
  for (;;) {
    size_t newline = reader.buffer.find('\n', scanned);
    if (newline == std::string::npos) {
      // ReadMore moves the unfinished line to the front, so its length is where the new bytes
      // begin, and the search does not repeat over the old ones.
      scanned = reader.buffer.size() - reader.start;
      if (!ReadMore(reader)) return false;
      continue;
    }
    std::string_view line(reader.buffer.data() + reader.start, newline - reader.start);
    bool parsed = ParseSpoolRecordLine(line, message);
    // Moved on before parsed is looked at, so a damaged line is passed over and still counted in
    // the offsets of later events.
    reader.offset += line.size() + 1;
    reader.start = newline + 1;
    scanned = reader.start;
    if (parsed) {
      *end = reader.offset;
      return true;
    }
  }
}

// Reads with pread through a reader of its own, so neither the descriptor's file position nor
// another reader is disturbed.
uint64_t CountRecords(int fd, uint64_t offset) {
  SegmentReader reader;
  StartReading(reader, fd, offset);
  SpoolMessage message;
  uint64_t end = 0;
  uint64_t count = 0;
  while (NextRecord(reader, &message, &end)) ++count;
  return count;
}

}  // namespace qbxflash
