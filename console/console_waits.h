#pragma once
// The main thread's waits: the one Waits of the process that watches the
// operator's console and the signal pipe, with the port the dialogue
// opened (a command word's units wait on threads of their own). Its step boundary is the key traps (F1,
// Ctrl-C, SIGTERM, a hung-up terminal end the run there), and a wait that
// can no longer wait takes the aborted ending.
//
// Process-wide, and for the main thread only: the console itself (its
// output, its input, its key traps) and these waits, which the console's
// own calls (line input, prompts, key reads) block in without a handle to
// pass down. Every other thread waits in a Waits of its own (wait/waits.h)
// and never calls into the console.
#include "wait/waits.h"

namespace qbxflash {

// Watching the console and the signal pipe from its first use on.
Waits& ProgramWaits();

// The main thread's AwaitActivity: a key, a signal or a watched port ends
// it, or timeoutMs (-1: no limit).
void WaitForActivity(int timeoutMs);
// The main thread's PauseForUnitInput: keys and signals end it at once.
void PauseForMoreInput(int timeoutMs);

// Watch and StopWatching on the main thread's waits.
void WatchInWaits(const WaitSource& source);
void StopWatchingInWaits(void* context);

// Tests stand in for the main thread's poll here; nullptr restores it.
void UsePollFunction(PollFunction function);

}  // namespace qbxflash
