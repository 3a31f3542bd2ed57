#pragma once
// The PC timer's tick count on a monotonic clock: 1193182 / 65536 ticks a
// second (about 54.9 ms a tick).
#include <cstdint>

namespace qbxflash {

constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

struct TickClock {
  uint64_t (*ticksNow)();  // ticks since an arbitrary start
  // How long until the count has changed ahead times (1: its next change).
  int (*millisecondsToTicks)(int ahead);
};

uint64_t TickCount();
// How long until the count has changed ahead times: a pause of several
// ticks waits for its last one at once, not tick by tick.
int MillisecondsToTicks(int ahead);

// Tests put a clock of their own in place of the real one; nullptr restores it.
void UseTickClock(const TickClock* clock);

}  // namespace qbxflash
