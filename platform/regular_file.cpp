/*
 * Opens a path without waiting and only then judges it, by fstat on the open descriptor, so the
 * file checked is the file handed back even if the name changes in between. A refusal closes the
 * descriptor and carries its reason instead.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbxflash {

namespace {

OpenedFile Refuse(int fd, const std::string& why) {
  if (fd >= 0) close(fd);  // read-only and unread: nothing a failed close could lose
  OpenedFile refused;
  refused.why = why;
  return refused;
}

}  // namespace

const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(mode)) return "Is a FIFO";
  if (S_ISCHR(mode)) return "Is a character device";
  if (S_ISBLK(mode)) return "Is a block device";
  if (S_ISSOCK(mode)) return "Is a socket";
  return "Not a regular file";
}

OpenedFile OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    OpenedFile refused = Refuse(-1, std::strerror(error));
    refused.missing = error == ENOENT;
    return refused;
  }
  struct stat info {};
  // The reason is a string before Refuse runs, so its close cannot change the errno being
  // reported.
  if (fstat(fd, &info) != 0) return Refuse(fd, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) {
    OpenedFile refused = Refuse(fd, KindOfFile(info.st_mode));
    refused.notRegular = true;
    return refused;
  }
  // O_NONBLOCK served the open alone; cleared here, it leaves the other flags as they were.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(fd, std::strerror(errno));
  OpenedFile opened;
  opened.fd = fd;
  return opened;
}

}  // namespace qbxflash
