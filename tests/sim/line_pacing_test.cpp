#include "sim/line_pacing.h"

#include <gtest/gtest.h>

namespace qbxsim {
namespace {

TEST(LinePacing, HostBytesArriveOneByteTimeApartOrAfterBeingRead) {
  LinePacing line = make_line_pacing(10'000);  // 1 ms a byte
  const Nanos ms = 1'000'000;
  EXPECT_EQ(pace_arrival(line, 0), 1 * ms);
  EXPECT_EQ(pace_arrival(line, 0), 2 * ms);
  EXPECT_EQ(pace_arrival(line, 0), 3 * ms);
  EXPECT_EQ(pace_arrival(line, 10 * ms), 11 * ms);  // the line was idle meanwhile
}

TEST(LinePacing, RepliesQueueBehindEachOther) {
  LinePacing line = make_line_pacing(10'000);
  const Nanos ms = 1'000'000;
  EXPECT_EQ(pace_departure(line, 0, 2), 0);
  EXPECT_EQ(pace_departure(line, 1 * ms, 3), 2 * ms);
  EXPECT_EQ(pace_departure(line, 20 * ms, 1), 20 * ms);
  EXPECT_EQ(bytes_departed(line, 2 * ms, 3, 2 * ms), 0u);
  EXPECT_EQ(bytes_departed(line, 2 * ms, 3, 4 * ms), 2u);
  EXPECT_EQ(bytes_departed(line, 2 * ms, 3, 99 * ms), 3u);
  EXPECT_EQ(departure_of(line, 2 * ms, 2), 5 * ms);
}

TEST(LinePacing, UnpacedLineMovesEverythingAtOnce) {
  LinePacing line = make_line_pacing(0);
  EXPECT_EQ(pace_arrival(line, 5), 5);
  EXPECT_EQ(pace_departure(line, 7, 100), 7);
  EXPECT_EQ(bytes_departed(line, 7, 100, 0), 100u);
}

// A 256 KiB image at 115200 moves about half a million bytes; the modelled
// time must stay on the wire time, not drift with per-byte rounding.
TEST(LinePacing, LongRunsKeepToTheWireTime) {
  LinePacing line = make_line_pacing(115'200);
  const int bytes = 600'000;
  Nanos last = 0;
  for (int i = 0; i < bytes; ++i) last = pace_arrival(line, 0);
  const double wire_seconds = bytes * 10.0 / 115'200;
  EXPECT_NEAR(static_cast<double>(last) / 1e9, wire_seconds, wire_seconds * 1e-4);
}

}  // namespace
}  // namespace qbxsim
