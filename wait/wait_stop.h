#pragma once
// What ends the work of threads waiting elsewhere (every unit of a rack at
// once): requested from any thread, it wakes every Waits that watches it,
// and each acts on it at its next step boundary.
#include <atomic>

#include "wait/waits.h"

namespace qbxflash {

struct WaitStop {
  WaitStop() = default;
  WaitStop(const WaitStop&) = delete;
  WaitStop& operator=(const WaitStop&) = delete;

  std::atomic<bool> requested{false};
  // Readable once requested, so a thread asleep in its wait wakes at once.
  int fd = -1;
};

// False (errno set) when no descriptor can be had.
bool OpenWaitStop(WaitStop& stop);
// From any thread, as often as wanted.
void RequestWaitStop(WaitStop& stop);
bool WaitStopRequested(const WaitStop& stop);
void CloseWaitStop(WaitStop& stop);

// The stop as a Waits watches it: it ends the wait once requested, and
// the waiting thread's step boundary then acts on it.
WaitSource WaitStopSource(WaitStop& stop);
// A stop that asks a thread to take no new work but to finish what it does
// (a station's slots at the first Ctrl-C): it wakes the wait in progress
// once requested, and is then no longer polled, so the thread's later
// waits (a unit still at work) wait as before instead of ending at once.
WaitSource WakingStopSource(WaitStop& stop);

}  // namespace qbxflash
