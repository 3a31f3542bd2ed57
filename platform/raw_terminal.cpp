#include "platform/raw_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "platform/signal_safe_state.h"

namespace qbxflash {

namespace {

// A terminal that hung up has nothing left to restore; any other failure
// leaves the operator's terminal raw, and they are told.
void RestoreTerminalAtExit() {
  RestoreTerminal();
  const int restoreError = RawTerminalState().restoreError;
  if (restoreError == 0 || restoreError == EIO || restoreError == ENOTTY) return;
  Diagnose(std::string("cannot restore the terminal's settings: ") + std::strerror(restoreError));
}

}  // namespace

bool EnterRawMode(int fd) {
  RawTerminalRecord& terminal = RawTerminalState();
  if (!isatty(fd) || tcgetattr(fd, &terminal.saved) != 0) return false;
  termios raw = terminal.saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ECHOE | ECHOK | IEXTEN);
  raw.c_lflag |= ISIG;  // Ctrl-C stays a signal: the program turns it into an abort
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_oflag |= OPOST | ONLCR;  // the program writes "\n" line ends
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Suspending or quitting would leave the terminal raw behind the program.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  static bool registered = false;
  if (!registered) {
    registered = std::atexit(RestoreTerminalAtExit) == 0;
    if (!registered) return false;  // raw now could not be undone at the end
  }
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
  terminal.raw = raw;
  terminal.fd = fd;
  terminal.isRaw = true;
  return true;
}

void SetFlushBeforeRestore(void (*flush)()) { RawTerminalState().flushBeforeRestore = flush; }

// TCSANOW: an ending must not wait for output that a stuck console never
// takes; what was written already has been processed as it was written.
void RestoreTerminal() {
  RawTerminalRecord& terminal = RawTerminalState();
  if (terminal.flushBeforeRestore) terminal.flushBeforeRestore();
  if (!terminal.isRaw) return;
  terminal.isRaw = false;
  if (tcsetattr(terminal.fd, TCSANOW, &terminal.saved) != 0) terminal.restoreError = errno;
}

// The held output is left to the program: it writes it at its next wait,
// and a handler that wrote it too could show it twice.
void SuspendTerminal() {
  RawTerminalRecord& terminal = RawTerminalState();
  if (!terminal.isRaw) return;
  terminal.isRaw = false;
  terminal.suspended = true;
  (void)tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}

// Continued in the background, the program leaves the terminal as it is:
// setting it from there would stop the program again (SIGTTOU). The
// continue that brings it to the foreground takes raw mode. A stop that
// could not be caught (SIGSTOP) may have had the shell reset the terminal,
// so raw mode is set again then too.
void ResumeTerminal() {
  RawTerminalRecord& terminal = RawTerminalState();
  if (!terminal.suspended && !terminal.isRaw) return;
  if (tcgetpgrp(terminal.fd) != getpgrp()) return;
  // Raw before the call: a fault right after it still finds it to undo.
  terminal.suspended = false;
  terminal.isRaw = true;
  (void)tcsetattr(terminal.fd, TCSANOW, &terminal.raw);
}

}  // namespace qbxflash
