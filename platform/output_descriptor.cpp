#include "platform/output_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qbxflash {

namespace {

// The same file as standard output, through a description of its own; a
// terminal's or a pipe's position is no concern, as neither has one.
int ReopenWithoutBlocking(const struct stat& standard) {
  const int fd = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat reopened {};
  if (fstat(fd, &reopened) == 0 && reopened.st_dev == standard.st_dev && reopened.st_ino == standard.st_ino &&
      reopened.st_rdev == standard.st_rdev) {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

OutputDescriptor OpenOutputDescriptor() {
  struct stat standard {};
  if (fstat(STDOUT_FILENO, &standard) != 0) return {};
  // Shared with whatever else writes to the file (2>&1 among them), so
  // the offset stays the one description's.
  if (S_ISREG(standard.st_mode)) return {STDOUT_FILENO, false};
  const bool terminal = S_ISCHR(standard.st_mode) && isatty(STDOUT_FILENO);
  if (!terminal && !S_ISFIFO(standard.st_mode)) return {};
  const int fd = ReopenWithoutBlocking(standard);
  if (fd < 0) return {};
  return {fd, false};
}

}  // namespace qbxflash
