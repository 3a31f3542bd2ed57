#include "platform/own_terminal.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qbxflash {

namespace {

// /dev/tty is a device of its own number; only the session it reports
// shows that it is this process's terminal.
bool IsControllingTerminal(int fd) {
  const pid_t session = getsid(0);
  return session > 0 && tcgetsid(fd) == session;
}

bool IsStandardTerminal(const struct stat& device) {
  for (int standard = 0; standard < 3; ++standard) {
    struct stat console {};
    if (isatty(standard) && fstat(standard, &console) == 0 && console.st_rdev == device.st_rdev) return true;
  }
  return false;
}

}  // namespace

bool IsOwnTerminal(int fd) {
  if (IsControllingTerminal(fd)) return true;
  struct stat device {};
  return fstat(fd, &device) == 0 && S_ISCHR(device.st_mode) && IsStandardTerminal(device);
}

}  // namespace qbxflash
