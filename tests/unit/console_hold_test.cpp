// Console text is held until the program waits; whatever way the process
// ends, what it held still reaches the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/console_output.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

const char kHeld[] = "Closing the serial port.\nProgram aborted.\n";

struct Ending {
  const char* name;
  void (*end)();
  bool (*status)(int waitStatus);
};

// In the child: standard output on the pipe, the text held, then the end.
void HoldAndEnd(int out, void (*end)()) {
  if (!InstallSignalHandlers().empty() || dup2(out, STDOUT_FILENO) < 0) std::_Exit(3);
  Print(kHeld);
  end();
  std::_Exit(4);
}

std::string ReadAll(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string text;
  char chunk[256];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  return text;
}

TEST(ConsoleHoldDeathTest, HeldTextIsWrittenWhateverTheEnd) {
  const Ending endings[] = {
      {"exit", [] { std::exit(0); },
       [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }},
      {"fatal signal", [] { raise(SIGABRT); },
       [](int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EXIT(HoldAndEnd(fds[1], ending.end), ending.status, "");
    close(fds[1]);
    EXPECT_EQ(ReadAll(fds[0]), kHeld);
    close(fds[0]);
  }
}

}  // namespace

}  // namespace qbxflash
