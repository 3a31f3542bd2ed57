#include "sim/line_pacing.h"

#include <gtest/gtest.h>

namespace qbxsim {
namespace {

TEST(LinePacing, HostBytesArriveOneByteTimeApartOrAfterBeingRead) {
  LinePacing line = MakeLinePacing(10'000);  // 1 ms a byte
  const Nanos ms = 1'000'000;
  EXPECT_EQ(PaceArrival(line, 0), 1 * ms);
  EXPECT_EQ(PaceArrival(line, 0), 2 * ms);
  EXPECT_EQ(PaceArrival(line, 0), 3 * ms);
  EXPECT_EQ(PaceArrival(line, 10 * ms), 11 * ms);  // the line was idle meanwhile
}

TEST(LinePacing, RepliesQueueBehindEachOther) {
  LinePacing line = MakeLinePacing(10'000);
  const Nanos ms = 1'000'000;
  EXPECT_EQ(PaceDeparture(line, 0, 2), 0);
  EXPECT_EQ(PaceDeparture(line, 1 * ms, 3), 2 * ms);
  EXPECT_EQ(PaceDeparture(line, 20 * ms, 1), 20 * ms);
  EXPECT_EQ(BytesDeparted(line, 2 * ms, 3, 2 * ms), 0u);
  EXPECT_EQ(BytesDeparted(line, 2 * ms, 3, 4 * ms), 2u);
  EXPECT_EQ(BytesDeparted(line, 2 * ms, 3, 99 * ms), 3u);
  EXPECT_EQ(DepartureOf(line, 2 * ms, 2), 5 * ms);
}

TEST(LinePacing, UnpacedLineMovesEverythingAtOnce) {
  LinePacing line = MakeLinePacing(0);
  EXPECT_EQ(PaceArrival(line, 5), 5);
  EXPECT_EQ(PaceDeparture(line, 7, 100), 7);
  EXPECT_EQ(BytesDeparted(line, 7, 100, 0), 100u);
}

// A 256 KiB image at 115200 moves about half a million bytes; the modelled
// time must stay on the wire time, not drift with per-byte rounding.
TEST(LinePacing, LongRunsKeepToTheWireTime) {
  LinePacing line = MakeLinePacing(115'200);
  const int bytes = 600'000;
  Nanos last = 0;
  for (int i = 0; i < bytes; ++i) last = PaceArrival(line, 0);
  const double wireSeconds = bytes * 10.0 / 115'200;
  EXPECT_NEAR(static_cast<double>(last) / 1e9, wireSeconds, wireSeconds * 1e-4);
}

}  // namespace
}  // namespace qbxsim
