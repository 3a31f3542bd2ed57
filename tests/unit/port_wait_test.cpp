// The program's one wait over several watched ports at once, each a real
// pseudo-terminal whose master plays its unit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include "console/console_waits.h"
#include "link/serial_wait_source.h"
#include "platform/descriptor_wait.h"
#include "platform/serial_port.h"

namespace qbxflash {

namespace {

// What the last wait's poll answered: more than 0 when it woke for a port.
int lastReady = -1;
int NotingWait(DescriptorWait& descriptors, pollfd* fds, nfds_t count, int timeoutMs) {
  lastReady = WaitOnDescriptors(descriptors, fds, count, timeoutMs < 0 ? -1 : timeoutMs * 1000L);
  return lastReady;
}

constexpr int kPorts = 2;

class PortWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kPorts; ++i) {
      masters_[i] = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(masters_[i], 0);
      ASSERT_EQ(grantpt(masters_[i]), 0);
      ASSERT_EQ(unlockpt(masters_[i]), 0);
      SerialConfig config = SerialDefaults();
      config.devicePath = ptsname(masters_[i]);
      ASSERT_EQ(SerialOpen(ports_[i], config), kStatusOk) << SerialLastError(ports_[i]);
      WatchInWaits(SerialWaitSource(ports_[i]));
    }
    UsePollFunction(NotingWait);
  }
  void TearDown() override {
    UsePollFunction(nullptr);
    for (int i = 0; i < kPorts; ++i) {
      StopWatchingInWaits(&ports_[i]);
      EXPECT_EQ(SerialClose(ports_[i]), kStatusOk);
      if (masters_[i] >= 0) close(masters_[i]);
    }
  }
  // Every port found empty once, so only a wait takes in what comes next.
  void EmptyEveryPort() {
    for (SerialPort& port : ports_) {
      uint8_t value = 0;
      ASSERT_EQ(SerialGetChar(port, &value), kStatusNothingReceived);
    }
  }
  void UnitSends(int which, uint8_t value) { ASSERT_EQ(write(masters_[which], &value, 1), 1); }
  // The port's next byte, or -1 for the status kStatusNothingReceived.
  int Taken(int which) {
    uint8_t value = 0;
    const uint16_t status = SerialGetChar(ports_[which], &value);
    if (status == kStatusNothingReceived) return -1;
    EXPECT_EQ(status, kStatusOk);
    return value;
  }

  int masters_[kPorts] = {-1, -1};
  SerialPort ports_[kPorts];
};

TEST_F(PortWaitTest, AWaitWakesForBytesOnEitherPort) {
  for (int which = 0; which < kPorts; ++which) {
    SCOPED_TRACE(which);
    EmptyEveryPort();
    const auto sent = static_cast<uint8_t>(0x40 + which);
    UnitSends(which, sent);
    lastReady = -1;
    WaitForActivity(10'000);
    EXPECT_EQ(lastReady, 1);
    EXPECT_EQ(Taken(which), sent);
    EXPECT_EQ(Taken(1 - which), -1);
  }
}

// Without watching for bytes, the pause ends only at its time, and what
// came to any port meanwhile is taken in all the same.
TEST_F(PortWaitTest, APauseTakesInWhatCameToEveryPortWithoutWakingForIt) {
  EmptyEveryPort();
  UnitSends(0, 0x51);
  UnitSends(1, 0x52);
  pollfd arrived[kPorts] = {{SerialPollFd(ports_[0]), POLLIN, 0}, {SerialPollFd(ports_[1]), POLLIN, 0}};
  for (pollfd& entry : arrived) ASSERT_EQ(poll(&entry, 1, 10'000), 1);
  lastReady = -1;
  PauseForMoreInput(1);
  EXPECT_EQ(lastReady, 0);
  EXPECT_EQ(Taken(0), 0x51);
  EXPECT_EQ(Taken(1), 0x52);
}

TEST_F(PortWaitTest, EveryPortsQueuedBytesLeaveBeforeTheWait) {
  ASSERT_EQ(SerialPutChar(ports_[0], 0x61), kStatusOk);
  ASSERT_EQ(SerialPutChar(ports_[1], 0x62), kStatusOk);
  WaitForActivity(0);
  for (int which = 0; which < kPorts; ++which) {
    SCOPED_TRACE(which);
    pollfd entry{masters_[which], POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 10'000), 1);
    uint8_t got[4] = {};
    EXPECT_EQ(read(masters_[which], got, sizeof got), 1);
    EXPECT_EQ(got[0], 0x61 + which);
  }
}

}  // namespace

}  // namespace qbxflash
