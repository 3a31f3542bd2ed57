#pragma once
// The one place the program blocks: one wait on the operator's console,
// the unit ports watched and the signal pipe together (kept registered with
// the kernel from one wait to the next), so a key or a byte from a unit is
// acted on at once and an idle program uses no CPU.
#include <poll.h>

namespace qbxflash {

// Something the waits watch besides the console and the signal pipe (a
// unit's serial port), as the operations the wait needs of it: the
// descriptor to poll (-1: none now), the events worth waiting for, a call
// that hands its queued output over before the poll, and one that acts on
// what the poll found. Its operations do not change what is watched.
struct WaitSource {
  void* context = nullptr;
  int (*pollFd)(void* context) = nullptr;
  short (*pollEvents)(void* context) = nullptr;
  void (*sendQueued)(void* context) = nullptr;
  void (*service)(void* context, short revents) = nullptr;
};

// Enough for a rack of units driven from one process.
constexpr int kMaxWaitSources = 64;

// Watched by every wait from now on, after those watched already; a source
// whose context is watched already takes its place. False when
// kMaxWaitSources are watched.
bool WatchInWaits(const WaitSource& source);
// No longer watched; a context not watched is passed over.
void StopWatchingInWaits(void* context);

// Hands every watched source's queued bytes over and writes the console's
// held output, then waits until console input, activity of a watched
// source or a signal arrives, or timeoutMs passes (-1: no limit). Takes in
// console input (keys, traps) and services the watched sources before
// returning. A poll() that keeps failing is reported on standard error and
// requests the aborted ending.
void WaitForActivity(int timeoutMs);

// The same wait, except that bytes from the units do not end it: a reader
// that has just emptied a stream lets the next bytes gather for timeoutMs
// instead of waking for every few of them. Keys and signals end it at
// once; what arrived meanwhile is taken in before it returns.
void PauseForMoreInput(int timeoutMs);

// Tests stand in for the wait here (poll()'s contract); nullptr restores it.
using PollFunction = int (*)(pollfd* fds, nfds_t count, int timeoutMs);
void UsePollFunction(PollFunction function);

}  // namespace qbxflash
