/*
 * Reads the monotonic clock as a tick count and as the wait until a coming tick. Callers reach
 * both through activeClock, which UseTickClock swaps without a lock.
 */
#include "platform/tick_clock.h"

#include <time.h>

#include <cmath>

namespace qbxflash {

namespace {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

uint64_t RealTicksNow() { return static_cast<uint64_t>(MonotonicSeconds() * kTicksPerSecond); }

int RealMillisecondsToTicks(int ahead) {
  const double ticks = MonotonicSeconds() * kTicksPerSecond;
  // At tick 100.25 with ahead 1 the target is 101: 0.75 tick, about 41.2 ms, returned as 42.
  const double secondsLeft = (std::floor(ticks) + ahead - ticks) / kTicksPerSecond;
  // Round up so a wait never wakes just before the change it waits for.
  return static_cast<int>(std::ceil(secondsLeft * 1000.0));
}

const TickClock realClock{RealTicksNow, RealMillisecondsToTicks};
const TickClock* activeClock = &realClock;

}  // namespace

uint64_t TickCount() { return activeClock->ticksNow(); }

// Zero or less counts as 1, the next change.
int MillisecondsToTicks(int ahead) { return activeClock->millisecondsToTicks(ahead < 1 ? 1 : ahead); }

void UseTickClock(const TickClock* clock) { activeClock = clock ? clock : &realClock; }

}  // namespace qbxflash
