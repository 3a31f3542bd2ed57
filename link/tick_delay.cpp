#include "console/console_waits.h"
#include "console/key_traps.h"
#include "link/serial_link.h"
#include "platform/tick_clock.h"

namespace qbxflash {

int TickTarget(int start, int ticks) {
  int target = start + ticks;
  if (target > 255) target -= 256;
  return target;
}

namespace {

void WaitInProgramWaits(void*, int timeoutMs) {
  ServiceTraps();
  WaitForActivity(timeoutMs);
}

}  // namespace

void TickDelay(int ticks) { TickDelayWith(ticks, WaitInProgramWaits, nullptr); }

void TickDelayWith(int ticks, void (*wait)(void* context, int timeoutMs), void* context) {
  const uint64_t startCount = TickCount();
  const int target = TickTarget(static_cast<int>(startCount & 0xFF), ticks);
  for (uint64_t now = startCount;; now = TickCount()) {
    // The elapsed count also ends the wait if a busy machine let the low
    // byte pass its target unseen, which would otherwise cost 256 ticks.
    if (static_cast<int>(now & 0xFF) == target || now - startCount >= static_cast<uint64_t>(ticks)) return;
    // Woken at the tick that should end it, unless something else comes
    // first: an idle thread sleeps through the pause in one wait.
    const int toTarget = (target - static_cast<int>(now & 0xFF)) & 0xFF;
    const int toEnd = ticks - static_cast<int>(now - startCount);
    wait(context, MillisecondsToTicks(toTarget < toEnd ? toTarget : toEnd));
  }
}

}  // namespace qbxflash
