#include "platform/raw_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

int rawFd = -1;
termios savedSettings{};
volatile bool isRaw = false;
void (*flushBeforeRestore)() = nullptr;

}  // namespace

bool EnterRawMode(int fd) {
  if (!isatty(fd) || tcgetattr(fd, &savedSettings) != 0) return false;
  termios raw = savedSettings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ECHOE | ECHOK | IEXTEN);
  raw.c_lflag |= ISIG;  // Ctrl-C stays a signal: the program turns it into an abort
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_oflag |= OPOST | ONLCR;  // the program writes "\n" line ends
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Suspending or quitting would leave the terminal raw behind the program.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
  rawFd = fd;
  isRaw = true;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RestoreTerminal);
  }
  return true;
}

void SetFlushBeforeRestore(void (*flush)()) { flushBeforeRestore = flush; }

void RestoreTerminal() {
  if (flushBeforeRestore) flushBeforeRestore();
  if (!isRaw) return;
  isRaw = false;
  tcsetattr(rawFd, TCSADRAIN, &savedSettings);
}
