#include "station/unit_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/replaced_file.h"

namespace qbxflash {

namespace {

constexpr size_t kChunk = 4096;

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool Failed(const std::string& path, const char* doing, std::string* why) {
  return Refuse(why, path + ": " + doing + ": " + std::strerror(errno));
}

// The journal's file: path, or where a link of the caller's own at it
// leads. The links are looked at on the way: one swapped in since is
// refused by O_NOFOLLOW.
int OpenAppending(const std::string& path, std::string* why) {
  if (path.empty()) {
    Refuse(why, "the journal: an empty name names no file");
    return -1;
  }
  const ReplaceTarget target = ReplaceTargetOf(path);
  if (target.path.empty()) {
    Refuse(why, path + ": " + target.why);
    return -1;
  }
  struct stat before {};
  const bool existed = lstat(target.path.c_str(), &before) == 0;
  // O_NONBLOCK: a FIFO swapped in would hold open() for ever.
  const int fd = open(target.path.c_str(),
                      O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    Failed(path, "cannot be opened", why);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Refuse(why, path + ": not a regular file");
    close(fd);  // nothing written: nothing a failed close could lose
    return -1;
  }
  // A journal made now is on disk only once its folder's entry is: its
  // lines would go with it at a power cut.
  if (!existed && !SyncReplacementFolder(target.path)) {
    Failed(path, "made, but its folder cannot be synced", why);
    close(fd);  // nothing written: nothing a failed close could lose
    return -1;
  }
  return fd;
}

// Where the journal's whole lines end: after its last line end, 0 when it
// has none. -1, with errno, when it cannot be read.
off_t WholeLinesEnd(int readFd, off_t size) {
  char buffer[kChunk];
  off_t end = size;
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
    const auto want = static_cast<size_t>(end - start);
    const ssize_t got = pread(readFd, buffer, want, start);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(want)) {
      if (got >= 0) errno = EIO;
      return -1;
    }
    for (size_t i = want; i > 0; --i) {
      if (buffer[i - 1] == '\n') return start + static_cast<off_t>(i);
    }
    end = start;
  }
  return 0;
}

// Cuts an unfinished last line off.
bool RepairLastLine(int fd, const std::string& path, std::string* note, std::string* why) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Failed(path, "cannot be looked at", why);
  if (info.st_size == 0) return true;
  const off_t end = WholeLinesEnd(fd, info.st_size);
  if (end < 0) return Failed(path, "cannot be read", why);
  if (end == info.st_size) return true;
  if (ftruncate(fd, end) != 0 || fdatasync(fd) != 0)
    return Failed(path, "its unfinished last line cannot be removed", why);
  *note = path + ": its last line was unfinished (" + std::to_string(info.st_size - end) +
          " bytes, written by a station that was stopped before it ended) and is removed";
  return true;
}

// A line written in part (out of space) would sit unfinished between whole
// lines: it is cut off again, unless another station has appended to the
// file since; that one broken line then stays, as JSON that does not read.
void TakeBackPart(int fd, ssize_t written) {
  const off_t after = lseek(fd, 0, SEEK_CUR);
  struct stat info {};
  if (after < written || fstat(fd, &info) != 0 || info.st_size != after) return;
  if (ftruncate(fd, after - written) == 0) fdatasync(fd);
}

}  // namespace

bool OpenJournal(const std::string& path, Journal* journal, std::string* note, std::string* why) {
  note->clear();
  const int fd = OpenAppending(path, why);
  if (fd < 0) return false;
  // Stations sharing the journal repair it one at a time; a line is
  // appended whole in one write, so one that is being written is never cut.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const bool repaired = RepairLastLine(fd, path, note, why);
  flock(fd, LOCK_UN);
  if (!repaired) {
    close(fd);  // what was written is synced: a failed close loses nothing
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::lock_guard<std::mutex> held(journal->lock);
  journal->fd = fd;
  journal->path = path;
  return true;
}

bool AppendJournalLine(Journal& journal, const std::string& jsonLine, std::string* why) {
  const std::string line = jsonLine + '\n';
  std::lock_guard<std::mutex> held(journal.lock);
  if (journal.fd < 0) return Refuse(why, journal.path + ": the journal is not open");
  ssize_t written = -1;
  do {
    written = write(journal.fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return Failed(journal.path, "the unit's line is not written", why);
  if (static_cast<size_t>(written) != line.size()) {
    TakeBackPart(journal.fd, written);
    return Refuse(why, journal.path + ": the unit's line is written only in part (" +
                           std::to_string(written) + " of " + std::to_string(line.size()) + " bytes)");
  }
  if (fdatasync(journal.fd) != 0) return Failed(journal.path, "the unit's line may not be on disk", why);
  return true;
}

bool CloseJournal(Journal& journal, std::string* why) {
  std::lock_guard<std::mutex> held(journal.lock);
  if (journal.fd < 0) return true;
  const int fd = journal.fd;
  journal.fd = -1;
  if (close(fd) != 0) return Failed(journal.path, "closing it", why);
  return true;
}

}  // namespace qbxflash
