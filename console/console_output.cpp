#include "console/console_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/key_traps.h"

namespace {

bool consoleIsTerminal = false;

// Writes all of text to standard output, at once; a console that has gone
// away (hung up) loses the text rather than stopping the program.
void WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      poll(&out, 1, 1000);
    } else if (!(written < 0 && errno == EINTR)) {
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
