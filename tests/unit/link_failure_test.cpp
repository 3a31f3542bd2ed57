// What the program does when the things it waits on fail: a unit port that
// has gone, a poll() that keeps failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "link/serial_link.h"
#include "link/serial_wait_source.h"
#include "platform/serial_port.h"

namespace qbxflash {

namespace {

void ToStandardError(std::string_view text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

// The program's port on a pseudo-terminal whose other side has gone.
void OpenHungUpPort(SerialLink& link) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
  SerialConfig config = SerialDefaults();
  config.devicePath = ptsname(master);
  if (SerialOpen(link.port, config) != kStatusOk) std::abort();
  WatchInWaits(SerialWaitSource(link.port));  // as OpenPort does
  close(master);
}

// F1 armed as the program arms it; the run abandoned the way F1 abandons it
// is where the program's entry would take the aborted ending.
template <typename Step>
void AsTheRunDoes(Step step) {
  static KeyTraps traps;
  UseKeyTraps(&traps);
  EnableTrap(traps, TrapKey::F1, true);
  try {
    step();
  } catch (const RunAbandoned&) {
    std::exit(0);
  }
  std::exit(3);
}

// Sending into it: the write error line once, then the run is abandoned.
void SendBlockIntoDeadPort() {
  UseConsoleWriter(ToStandardError);
  static SerialLink link;
  OpenHungUpPort(link);
  AsTheRunDoes([] {
    for (int i = 0; i < 2 * kSerialBufferSize; ++i) SendUnitByte(link, 0x41);
    ToStandardError("sent on into a dead port\n");
  });
}

TEST(LinkFailureDeathTest, SendIntoAFailedPortReportsOnceAndEnds) {
  EXPECT_EXIT(SendBlockIntoDeadPort(), testing::ExitedWithCode(0),
              "^Error # 24  writing to serial port\\.\nqbxflash: [^\n]*: [^\n]+\n$");
}

// Fails like a poll() without memory; a wait that spun on it would call it
// without end.
int calls = 0;
int FailingPoll(DescriptorWait&, pollfd*, nfds_t, int) {
  if (++calls > 1000) std::abort();
  errno = ENOMEM;
  return -1;
}

void WaitWithFailingPoll() {
  UsePollFunction(FailingPoll);
  AsTheRunDoes([] { WaitKey(); });
}

TEST(LinkFailureDeathTest, PollThatKeepsFailingEndsTheWaitWithAMessage) {
  EXPECT_EXIT(WaitWithFailingPoll(), testing::ExitedWithCode(0),
              "^qbxflash: cannot wait for the console and the port: Cannot allocate memory\n$");
}

}  // namespace

}  // namespace qbxflash
