#include "console/console_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/key_traps.h"
#include "platform/signals.h"

namespace {

bool consoleIsTerminal = false;
// Once an ending signal has come, standard output gets this long to take
// each piece of text; a console that takes nothing in that time (a pipe
// nobody reads) is given up, so the ending is not held up by its own lines.
constexpr int kEndingOutputWaitMs = 500;
bool outputAbandoned = false;

// Until standard output can take a piece of text without blocking. It waits
// as long as the reader needs, but an ending signal ends the wait at once
// and from then on the wait is short. False: the text is to be dropped.
bool WaitUntilWritable() {
  for (;;) {
    if (outputAbandoned) return false;
    const bool ending = EndingSignalArrived();
    pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {SignalPipeFd(), POLLIN, 0}};
    const nfds_t count = ending || fds[1].fd < 0 ? 1 : 2;
    const int ready = poll(fds, count, ending ? kEndingOutputWaitMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // no way to wait: the write itself decides
    if (ready == 0) {
      outputAbandoned = true;
      return false;
    }
    if (fds[0].revents != 0) return true;  // writable, or an error the write will show
  }
}

// Writes all of text to standard output; a console that has gone away
// (hung up, closed) loses the text rather than stopping the program. Each
// write is at most PIPE_BUF bytes, which a pipe that polled writable takes
// without blocking.
void WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    if (!WaitUntilWritable()) return;
    const size_t piece = std::min(text.size(), static_cast<size_t>(PIPE_BUF));
    const ssize_t written = write(STDOUT_FILENO, text.data(), piece);
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (!(written < 0 && (errno == EINTR || errno == EAGAIN))) {
      return;
    }
  }
}

ConsoleWriter activeWriter = WriteStandardOutput;

}  // namespace

void Print(std::string_view text) { activeWriter(text); }

void PrintLine(std::string_view text) {
  activeWriter(text);
  EndLine();
}

void EndLine() {
  activeWriter("\n");
  ServiceTraps();
}

void ClearScreen() {
  if (consoleIsTerminal) activeWriter("\x1b[H\x1b[2J");
}

void UseConsoleWriter(ConsoleWriter writer) { activeWriter = writer ? writer : WriteStandardOutput; }

void SetConsoleIsTerminal(bool isTerminal) { consoleIsTerminal = isTerminal; }
