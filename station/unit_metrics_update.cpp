// Several commands adding to one metrics file: each update reads the file
// again under a lock and adds only its own new units, where a command that
// kept its own copy from its start would write the others' units back out
// of the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/replaced_file.h"
#include "platform/signals.h"
#include "station/unit_metrics.h"

namespace qbxflash {

namespace {

std::string LockPathOf(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return ReplacementFolder(target) + "/." + name + ".lock";
}

// The lock's file, the caller's own: one that another user could open
// could be held by them for ever. -1, with why, when there is none.
int OpenLock(const std::string& path, std::string* why) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    *why = path + ": not a file of this user's own";
    close(fd);  // unused: nothing a failed close could lose
    return -1;
  }
  return fd;
}

enum class Locked { Yes, No, Interrupted };

// Waits for the commands before it; another command holds the lock only
// while it reads and writes the file. An ending signal stops the wait.
Locked TakeLock(int fd, std::string* why) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *why = std::strerror(errno);
      return Locked::No;
    }
    if (EndingSignalArrived()) return Locked::Interrupted;
  }
  return Locked::Yes;
}

void AddWarning(std::string* warning, const std::string& text) {
  if (!warning->empty()) *warning += "; ";
  *warning += text;
}

}  // namespace

bool AddToMetricsFile(const std::string& path, const UnitMetrics& added, std::string* warning,
                      std::string* why) {
  warning->clear();
  const std::string target = MetricsTarget(path, why);
  if (target.empty()) return false;
  std::string lockWhy;
  const int lock = OpenLock(LockPathOf(target), &lockWhy);
  const Locked locked = lock < 0 ? Locked::No : TakeLock(lock, &lockWhy);
  if (locked == Locked::Interrupted) {
    close(lock);
    *why = "interrupted while another command held its lock";
    return false;
  }
  if (locked == Locked::No) AddWarning(warning, "written without its lock (" + lockWhy + ")");
  UnitMetrics metrics;
  std::string loadWhy;
  if (!LoadEarlierMetrics(target, &metrics, &loadWhy)) {
    AddWarning(warning, "what was there is not read, the counts start from zero: " + loadWhy);
    metrics = UnitMetrics{};
  }
  AddMetrics(metrics, added);
  const bool written = WriteMetricsFile(target, metrics, why);
  if (lock >= 0) close(lock);  // closing lets the next command in; nothing written to it
  return written;
}

}  // namespace qbxflash
