#include "console/console_output.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/key_traps.h"
#include "platform/raw_terminal.h"

namespace {

bool consoleIsTerminal = false;

// Writes all of text to standard output, at once; a console that has gone
// away (hung up) loses the text rather than stopping the program. Only
// async-signal-safe calls: a dying process writes what it held through here.
void WriteStandardOutput(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, size);
    if (written > 0) {
      text += written;
      size -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, 1000);
    } else if (!(written < 0 && errno == EINTR)) {
      return;
    }
  }
}

// Standard output text not yet written. A plain array whose size grows
// only after the bytes are in place, so a signal handler that writes it
// out never sees freed or half-copied memory.
constexpr size_t kHeldCapacity = 8192;
char held[kHeldCapacity];
volatile size_t heldSize = 0;

void FlushHeldOutput() {
  const size_t size = heldSize;
  heldSize = 0;
  if (size > 0) WriteStandardOutput(held, size);
}

void HoldForStandardOutput(std::string_view text) {
  static const bool flushedAtExit = [] {
    // Registered after the terminal's own restore, so it runs before it.
    std::atexit(FlushHeldOutput);
    SetFlushBeforeRestore(FlushHeldOutput);
    return true;
  }();
  (void)flushedAtExit;
  if (text.empty()) return;  // also an empty view's null data, which memcpy must not see
  if (heldSize + text.size() > kHeldCapacity) FlushHeldOutput();
  if (text.size() > kHeldCapacity) {
    WriteStandardOutput(text.data(), text.size());
    return;
  }
  std::memcpy(held + heldSize, text.data(), text.size());
  std::atomic_signal_fence(std::memory_order_release);
  heldSize = heldSize + text.size();
}

ConsoleWriter activeWriter = HoldForStandardOutput;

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

void FlushConsoleOutput() { FlushHeldOutput(); }

void UseConsoleWriter(ConsoleWriter writer) {
  FlushHeldOutput();
  activeWriter = writer ? writer : HoldForStandardOutput;
}

void SetConsoleIsTerminal(bool isTerminal) { consoleIsTerminal = isTerminal; }
