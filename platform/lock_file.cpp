#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/replaced_file.h"
#include "platform/signals.h"

namespace qbxflash {

std::string LockPathBeside(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return ReplacementFolder(target) + "/." + name + ".lock";
}

int OpenOwnLock(const std::string& path, std::string* why) {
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

LockWait WaitForLock(int fd, std::string* why) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      *why = std::strerror(errno);
      return LockWait::Failed;
    }
    if (EndingSignalArrived()) return LockWait::Interrupted;
  }
  return LockWait::Taken;
}

}  // namespace qbxflash
