// A crash must not leave the operator's terminal raw: a stack overflow,
// whose handler can only run on a stack of its own, gives it back too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/raw_terminal.h"
#include "platform/signals.h"

namespace {

// Deep enough to overflow any stack; the volatile frame and flag keep the
// compiler from turning the recursion into a loop or refusing it.
volatile bool deeper = true;
int Overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!deeper) return frame[0];
  return Overflow(depth + 1) + frame[0];
}

void OverflowInRawMode(int terminal) {
  if (!InstallSignalHandlers().empty() || !EnterRawMode(terminal)) std::_Exit(3);
  std::_Exit(Overflow(0));
}

TEST(FatalSignalDeathTest, StackOverflowRestoresTheTerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  EXPECT_EXIT(
      OverflowInRawMode(terminal), [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 3; },
      "");
  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(terminal);
  close(master);
}

}  // namespace
