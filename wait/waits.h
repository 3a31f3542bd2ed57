#pragma once
// The one way a thread of the program blocks: a Waits of its own, which
// watches what that thread serves (a unit's port, the console, the signal
// pipe, a stop) and wakes it as soon as any of them has something, so an
// idle thread uses no CPU and a key, a byte or a stop is acted on at once.
//
// What is whose:
// - A Waits belongs to the thread that waits in it and is used by that
//   thread alone; it holds everything the waiting needs (what it watches,
//   its kernel registration, its stand-in poll for tests). Nothing in this
//   folder is process-wide.
// - The main thread's Waits (the console's, see console/console_waits.h)
//   watches the console, the signal pipe and the port the dialogue opened;
//   its step boundary is the key traps.
// - Each unit of a command word (one alone, or many at once) runs on a
//   thread of its own with a Waits of its own that watches its port and
//   the command's WaitStop; its step boundary ends the unit's command once
//   the stop is requested. The stop may be requested from any thread.
#include <poll.h>

#include <vector>

#include "platform/descriptor_wait.h"

namespace qbxflash {

// Something a wait watches, as the operations the wait needs of it: the
// descriptor to poll (-1: none now), the events worth waiting for, a call
// that hands queued output over before the poll, and one that acts on what
// the poll found. Its operations do not change what is watched.
struct WaitSource {
  void* context = nullptr;
  int (*pollFd)(void* context) = nullptr;
  short (*pollEvents)(void* context) = nullptr;
  void (*sendQueued)(void* context) = nullptr;
  void (*service)(void* context, short revents) = nullptr;
  // Optional, for a source that must be looked at again within a time of
  // its own (a half-typed escape sequence): the longest the wait may last,
  // -1 for no limit.
  int (*longestWaitMs)(void* context) = nullptr;
  // Optional: told after every wait that did not fail whether it timed out.
  void (*waited)(void* context, bool timedOut) = nullptr;
  // A unit's bytes: a pause for more of them lets them gather instead of
  // ending the wait. Everything else (keys, signals, a stop) ends it.
  bool unitInput = true;
};

// What the waiting thread does at a step boundary (may throw to end its
// work there), and what it does when it can no longer wait at all.
struct WaitHooks {
  void* context = nullptr;
  void (*atStep)(void* context) = nullptr;
  void (*cannotWait)(void* context) = nullptr;
};

// Tests stand in for the wait here (poll()'s contract); descriptors are
// the waits' own registration, for a stand-in that goes on to the real wait.
using PollFunction = int (*)(DescriptorWait& descriptors, pollfd* fds, nfds_t count, int timeoutMs);

struct Waits {
  Waits() = default;
  Waits(const Waits&) = delete;
  Waits& operator=(const Waits&) = delete;

  // Kept in the order they came, which is the order they are served in;
  // as many as are watched (the process's descriptor limit bounds them).
  std::vector<WaitSource> sources;
  std::vector<int> polledFd;  // per source, what its last wait polled
  // Per wait, kept from one to the next so a wait allocates nothing.
  std::vector<pollfd> fds;
  std::vector<int> entry;  // per source, its entry in fds or -1
  WaitHooks hooks;
  // Two registrations, so that neither changes from a wait to a pause and
  // back: in the one a unit's port is watched for its bytes, in the other
  // only for a hangup.
  DescriptorWait descriptors;
  DescriptorWait pauseDescriptors;
  PollFunction poll = nullptr;  // nullptr: the kernel's
  int pollFailures = 0;
};

// Watched by every wait from now on, after those watched already; a source
// whose context is watched already takes its place.
void Watch(Waits& waits, const WaitSource& source);
// No longer watched (and its descriptor forgotten, so a later file given
// the same number is registered anew); a context not watched is passed over.
void StopWatching(Waits& waits, void* context);
// For a source whose descriptor changes while watched (the console's
// input): fd is forgotten before it is closed or replaced.
void ForgetDescriptor(Waits& waits, int fd);

// The hooks' step boundary.
void AtStep(Waits& waits);

// Hands every watched source's queued output over, then waits until one of
// them has something or timeoutMs passes (-1: no limit), and services them
// before returning. A poll() that keeps failing is reported on standard
// error and the hooks' cannotWait is called.
void AwaitActivity(Waits& waits, int timeoutMs);

// The same wait, except that a unit's bytes do not end it: a reader that
// knows more bytes are on their way lets them gather for timeoutUs instead
// of waking for each of them. Everything else ends it at once; what
// arrived meanwhile is taken in before it returns.
void PauseForUnitInput(Waits& waits, long timeoutUs);

}  // namespace qbxflash
