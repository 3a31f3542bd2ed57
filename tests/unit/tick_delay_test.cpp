/*
 * Runs the tick arithmetic and the delay loop against a clock that advances only when it is read,
 * so each result is exact and takes no real time. SetUp installs the fake clock, DelayFrom sets
 * its start and step, and the last value read tells when TickDelay stopped. TearDown puts the real
 * clock back, since the choice of clock outlives a test.
 */
#include <gtest/gtest.h>

#include "link/serial_link.h"
#include "platform/tick_clock.h"

namespace qbxflash {

namespace {

struct FakeClock {
  uint64_t now = 0;
  uint64_t step = 1;
  uint64_t lastRead = 0;
};
FakeClock fake;

uint64_t FakeTicksNow() {
  // The value is kept before the step is added, so lastRead is what the caller saw and not the
  // next tick.
  fake.lastRead = fake.now;
  fake.now += fake.step;
  return fake.lastRead;
}
int FakeMillisecondsToTicks(int) { return 0; }
const TickClock fakeClock{FakeTicksNow, FakeMillisecondsToTicks};

class TickDelayTest : public testing::Test {
 protected:
  void SetUp() override { UseTickClock(&fakeClock); }
  void TearDown() override { UseTickClock(nullptr); }
  uint64_t DelayFrom(uint64_t start, uint64_t step, int ticks) {
    fake = FakeClock{start, step, 0};
    TickDelay(ticks);
    return fake.lastRead;
  }
};

TEST(TickTarget, WrapsAt256) {
  EXPECT_EQ(TickTarget(250, 20), 14);
  EXPECT_EQ(TickTarget(100, 20), 120);
  EXPECT_EQ(TickTarget(255, 1), 0);
  EXPECT_EQ(TickTarget(0, 255), 255);
  EXPECT_EQ(TickTarget(7, 0), 7);
}

TEST_F(TickDelayTest, EndsWhenTheLowByteReachesItsTarget) {
  // 250 + 20 is 270, whose low byte is 270 - 256 = 14.
  EXPECT_EQ(DelayFrom(250, 1, 20) & 0xFF, 14U);
  EXPECT_EQ(DelayFrom(100, 1, 20), 120U);
  EXPECT_EQ(DelayFrom(255, 1, 1) & 0xFF, 0U);
  // A delay of 0 ticks ends on the starting tick: the clock is not seen to move past 5000.
  EXPECT_EQ(DelayFrom(5000, 1, 0), 5000U);
}

TEST_F(TickDelayTest, CountsPastATargetThatWasNeverSeen) {
  // A machine too busy to read every tick: 250, 253, ..., 268, 271.
  EXPECT_EQ(DelayFrom(250, 3, 20), 271U);
}

TEST(TickClock, RealClockRunsAtThePcTimerRate) {
  UseTickClock(nullptr);
  const int ms = MillisecondsToTicks(1);
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 56);
  const uint64_t before = TickCount();
  EXPECT_GE(TickCount(), before);
}

}  // namespace

}  // namespace qbxflash
