#include "console/console_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/key_traps.h"
#include "platform/output_descriptor.h"
#include "platform/raw_terminal.h"
#include "platform/signal_safe_state.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

bool consoleIsTerminal = false;
// Once an ending signal has come, standard output gets this long to take
// each piece of text; a console that takes nothing in that time (a pipe
// nobody reads) is given up, so the ending is not held up by its own lines.
constexpr int kEndingOutputWaitMs = 500;
bool outputAbandoned = false;

// The descriptor, opened at the first write; the process's end closes it.
const OutputDescriptor& Output() {
  static const OutputDescriptor output = OpenOutputDescriptor();
  return output;
}

// Until the console can take a piece of text. It waits as long as the
// reader needs, but an ending signal ends the wait at once and from then
// on the wait is short. False: the text is to be dropped.
bool WaitUntilWritable(int fd) {
  for (;;) {
    if (outputAbandoned) return false;
    const bool ending = EndingSignalArrived();
    pollfd fds[2] = {{fd, POLLOUT, 0}, {SignalPipeFd(), POLLIN, 0}};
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

// Writes all of text to the console; a console that has gone away (hung
// up, closed) loses the text rather than stopping the program. A write
// that would sleep is waited for, so an ending signal is never stuck
// behind a console that takes nothing. Each write is at most PIPE_BUF
// bytes, which a pipe that polled writable takes without blocking.
void WriteStandardOutput(std::string_view text) {
  const OutputDescriptor& output = Output();
  while (!text.empty()) {
    if (outputAbandoned) return;
    if (output.writeMaySleep && !WaitUntilWritable(output.fd)) return;
    const size_t piece = std::min(text.size(), static_cast<size_t>(PIPE_BUF));
    const ssize_t written = write(output.fd, text.data(), piece);
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      if (!WaitUntilWritable(output.fd)) return;
    } else if (!(written < 0 && errno == EINTR)) {
      return;
    }
  }
}

// Standard output text not yet written. A plain array whose size grows
// only after the bytes are in place, so a signal handler that writes it
// out never sees freed or half-copied memory; it is kept with the rest of
// what the signal paths reach.
void FlushHeldOutput() {
  HeldOutputRecord& held = HeldOutputState();
  const size_t size = held.size;
  held.size = 0;
  if (size > 0) WriteStandardOutput(std::string_view(held.text, size));
}

// The held text of a process that a signal kills, before the terminal is
// given back: async-signal-safe calls only, each piece waited for briefly,
// so a console that takes nothing cannot keep the dying process alive.
void WriteHeldOutputAtDeath() {
  HeldOutputRecord& held = HeldOutputState();
  const char* text = held.text;
  size_t size = held.size;
  held.size = 0;
  while (size > 0) {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&out, 1, kEndingOutputWaitMs) <= 0) return;
    const ssize_t written = write(STDOUT_FILENO, text, std::min(size, static_cast<size_t>(PIPE_BUF)));
    if (written > 0) {
      text += written;
      size -= static_cast<size_t>(written);
    } else if (!(written < 0 && (errno == EINTR || errno == EAGAIN))) {
      return;
    }
  }
}

void HoldForStandardOutput(std::string_view text) {
  static const bool flushedAtEnd = [] {
    // Registered after the terminal's own restore at exit, so it runs first.
    std::atexit(FlushHeldOutput);
    SetFlushBeforeRestore(WriteHeldOutputAtDeath);
    return true;
  }();
  (void)flushedAtEnd;
  if (text.empty()) return;  // also an empty view's null data, which memcpy must not see
  HeldOutputRecord& held = HeldOutputState();
  if (held.size + text.size() > kHeldOutputCapacity) FlushHeldOutput();
  if (text.size() > kHeldOutputCapacity) {
    WriteStandardOutput(text);
    return;
  }
  std::memcpy(held.text + held.size, text.data(), text.size());
  std::atomic_signal_fence(std::memory_order_release);
  held.size = held.size + text.size();
}

ConsoleWriter activeWriter = HoldForStandardOutput;

// A terminal without a type, or a dumb one, would show the clear-screen
// sequence as text.
bool TerminalClears() {
  const char* type = std::getenv("TERM");
  return type != nullptr && *type != '\0' && std::strcmp(type, "dumb") != 0;
}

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
  static const bool clears = TerminalClears();
  if (consoleIsTerminal && clears) activeWriter("\x1b[H\x1b[2J");
}

void FlushConsoleOutput() { FlushHeldOutput(); }

void UseConsoleWriter(ConsoleWriter writer) {
  FlushHeldOutput();
  activeWriter = writer ? writer : HoldForStandardOutput;
}

void SetConsoleIsTerminal(bool isTerminal) { consoleIsTerminal = isTerminal; }

}  // namespace qbxflash
