#include "wait/waits.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/diagnostics.h"

namespace qbxflash {

namespace {

int IndexOf(const Waits& waits, const void* context) {
  for (int i = 0; i < waits.count; ++i) {
    if (waits.sources[i].context == context) return i;
  }
  return -1;
}

struct WaitSet {
  pollfd fds[kMaxWaitedSources];
  int count = 0;
  int entry[kMaxWaitedSources];  // per watched source, its entry in fds or -1
};

// In a pause a unit's port is polled for no event: a hangup or an error,
// which poll always reports, still ends the wait, arriving bytes do not.
WaitSet BuildWaitSet(Waits& waits, bool pause) {
  WaitSet set;
  for (int i = 0; i < waits.count; ++i) {
    const WaitSource& source = waits.sources[i];
    const int fd = source.pollFd(source.context);
    waits.polledFd[i] = fd >= 0 ? fd : waits.polledFd[i];
    set.entry[i] = -1;
    if (fd < 0) continue;
    const short events = pause && source.unitInput ? 0 : source.pollEvents(source.context);
    set.fds[set.count] = pollfd{fd, events, 0};
    set.entry[i] = set.count++;
  }
  return set;
}

short Revents(const WaitSet& set, int index) { return index < 0 ? 0 : set.fds[index].revents; }

void SendQueuedOfEverySource(Waits& waits) {
  for (int i = 0; i < waits.count; ++i) waits.sources[i].sendQueued(waits.sources[i].context);
}

// The soonest any source must be looked at again, in microseconds (-1: none).
long LongestWaitUs(const Waits& waits, long timeoutUs) {
  for (int i = 0; i < waits.count; ++i) {
    const WaitSource& source = waits.sources[i];
    if (!source.longestWaitMs) continue;
    const int longest = source.longestWaitMs(source.context);
    if (longest >= 0 && (timeoutUs < 0 || timeoutUs > longest * 1000L)) timeoutUs = longest * 1000L;
  }
  return timeoutUs;
}

void ServiceEverySource(Waits& waits, const WaitSet& set, int ready, bool pause) {
  for (int i = 0; i < waits.count; ++i) {
    const WaitSource& source = waits.sources[i];
    short events = ready > 0 ? Revents(set, set.entry[i]) : 0;
    if (pause && source.unitInput && set.entry[i] >= 0) events |= POLLIN;  // what gathered meanwhile
    if (ready >= 0 && source.waited) source.waited(source.context, ready == 0);
    if (events) source.service(source.context, events);
  }
}

int Poll(Waits& waits, WaitSet& set, long timeoutUs, bool pause) {
  const nfds_t count = static_cast<nfds_t>(set.count);
  DescriptorWait& registration = pause ? waits.pauseDescriptors : waits.descriptors;
  if (!waits.poll) return WaitOnDescriptors(registration, set.fds, count, timeoutUs);
  // The stand-in's milliseconds, rounded up so a short pause is no poll at zero.
  return waits.poll(registration, set.fds, count,
                    timeoutUs < 0 ? -1 : static_cast<int>((timeoutUs + 999) / 1000));
}

// A poll that fails (not interrupted) is tried again after a pause, so a
// passing shortage cannot make the waits spin; one that keeps failing for
// about a second leaves the thread nothing to wait with: it says so and
// the hooks end its work.
constexpr int kPollFailuresTolerated = 50;
constexpr long kPollRetryPauseNs = 20'000'000;

void PollFailed(Waits& waits, int error) {
  const timespec pause{0, kPollRetryPauseNs};
  nanosleep(&pause, nullptr);
  if (++waits.pollFailures < kPollFailuresTolerated) return;
  if (waits.pollFailures == kPollFailuresTolerated) {
    Diagnose(std::string("cannot wait for the console and the port: ") + std::strerror(error));
  }
  if (waits.hooks.cannotWait) waits.hooks.cannotWait(waits.hooks.context);
}

void Wait(Waits& waits, long timeoutUs, bool pause) {
  // What the thread has queued is on its way before it sleeps.
  SendQueuedOfEverySource(waits);
  timeoutUs = LongestWaitUs(waits, timeoutUs);
  WaitSet set = BuildWaitSet(waits, pause);
  const int ready = Poll(waits, set, timeoutUs, pause);
  if (ready < 0 && errno != EINTR) {
    PollFailed(waits, errno);
    return;
  }
  if (ready >= 0) waits.pollFailures = 0;
  ServiceEverySource(waits, set, ready, pause);
}

}  // namespace

bool Watch(Waits& waits, const WaitSource& source) {
  int index = IndexOf(waits, source.context);
  if (index < 0) {
    if (waits.count == kMaxWaitedSources) return false;
    index = waits.count++;
    waits.polledFd[index] = -1;
  }
  waits.sources[index] = source;
  return true;
}

void StopWatching(Waits& waits, void* context) {
  const int index = IndexOf(waits, context);
  if (index < 0) return;
  const WaitSource& source = waits.sources[index];
  const int fd = source.pollFd(source.context);
  ForgetDescriptor(waits, fd);
  if (waits.polledFd[index] != fd) ForgetDescriptor(waits, waits.polledFd[index]);
  for (int i = index + 1; i < waits.count; ++i) {
    waits.sources[i - 1] = waits.sources[i];
    waits.polledFd[i - 1] = waits.polledFd[i];
  }
  --waits.count;
}

void ForgetDescriptor(Waits& waits, int fd) {
  ForgetWaitedDescriptor(waits.descriptors, fd);
  ForgetWaitedDescriptor(waits.pauseDescriptors, fd);
}

void AtStep(Waits& waits) {
  if (waits.hooks.atStep) waits.hooks.atStep(waits.hooks.context);
}

void AwaitActivity(Waits& waits, int timeoutMs) {
  Wait(waits, timeoutMs < 0 ? -1 : timeoutMs * 1000L, false);
}

void PauseForUnitInput(Waits& waits, long timeoutUs) { Wait(waits, timeoutUs < 0 ? 0 : timeoutUs, true); }

}  // namespace qbxflash
