// A crash must not leave the operator's terminal raw, nor a unit's port: a
// stack overflow, whose handler can only run on a stack of its own, gives
// them back too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/raw_terminal.h"
#include "platform/serial_port.h"
#include "platform/signals.h"

namespace qbxflash {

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

// Both of two open ports get their own settings back, each from the slot
// its open took in the fatal signal's table.
void OverflowWithPortsOpen(const char* firstDevice, const char* secondDevice) {
  SerialPort ports[2];
  const char* devices[2] = {firstDevice, secondDevice};
  if (!InstallSignalHandlers().empty()) std::_Exit(3);
  for (int i = 0; i < 2; ++i) {
    SerialConfig config = SerialDefaults();
    config.devicePath = devices[i];
    if (SerialOpen(ports[i], config) != kStatusOk) std::_Exit(3);
  }
  std::_Exit(Overflow(0));
}

TEST(FatalSignalDeathTest, StackOverflowGivesEveryOpenPortItsSettingsBack) {
  int masters[2];
  int devices[2];
  termios before[2];
  for (int i = 0; i < 2; ++i) {
    masters[i] = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(masters[i], 0);
    ASSERT_EQ(grantpt(masters[i]), 0);
    ASSERT_EQ(unlockpt(masters[i]), 0);
    // Held open here, so the settings outlive the dying process's descriptors.
    devices[i] = open(ptsname(masters[i]), O_RDWR | O_NOCTTY);
    ASSERT_GE(devices[i], 0);
    ASSERT_EQ(tcgetattr(devices[i], &before[i]), 0);
    ASSERT_TRUE(before[i].c_lflag & ICANON);
  }
  const std::string first = ptsname(masters[0]);
  const std::string second = ptsname(masters[1]);
  EXPECT_EXIT(
      OverflowWithPortsOpen(first.c_str(), second.c_str()),
      [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 3; }, "");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    termios after{};
    ASSERT_EQ(tcgetattr(devices[i], &after), 0);
    EXPECT_EQ(after.c_lflag, before[i].c_lflag);
    EXPECT_EQ(after.c_iflag, before[i].c_iflag);
    EXPECT_EQ(after.c_cflag, before[i].c_cflag);
    close(devices[i]);
    close(masters[i]);
  }
}

}  // namespace

}  // namespace qbxflash
