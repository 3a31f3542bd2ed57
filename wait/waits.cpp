#include "wait/waits.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/diagnostics.h"

namespace qbxflash {

namespace {

int IndexOf(const Waits& waits, const void* context) {
  for (size_t i = 0; i < waits.sources.size(); ++i) {
    if (waits.sources[i].context == context) return static_cast<int>(i);
  }
  return -1;
}

// In a pause a unit's port is polled for no event: a hangup or an error,
// which poll always reports, still ends the wait, arriving bytes do not.
void BuildWaitSet(Waits& waits, bool pause) {
  waits.fds.clear();
  waits.entry.assign(waits.sources.size(), -1);
  for (size_t i = 0; i < waits.sources.size(); ++i) {
    const WaitSource& source = waits.sources[i];
    const int fd = source.pollFd(source.context);
    waits.polledFd[i] = fd >= 0 ? fd : waits.polledFd[i];
    if (fd < 0) continue;
    const short events = pause && source.unitInput ? 0 : source.pollEvents(source.context);
    waits.entry[i] = static_cast<int>(waits.fds.size());
    waits.fds.push_back(pollfd{fd, events, 0});
  }
}

// A source watched since the poll (by a service call) was not polled.
int EntryOf(const Waits& waits, size_t source) {
  return source < waits.entry.size() ? waits.entry[source] : -1;
}

short Revents(const Waits& waits, int entry) {
  return entry < 0 ? 0 : waits.fds[static_cast<size_t>(entry)].revents;
}

void SendQueuedOfEverySource(Waits& waits) {
  for (const WaitSource& source : waits.sources) source.sendQueued(source.context);
}

// The soonest any source must be looked at again, in microseconds (-1: none).
long LongestWaitUs(const Waits& waits, long timeoutUs) {
  for (const WaitSource& source : waits.sources) {
    if (!source.longestWaitMs) continue;
    const int longest = source.longestWaitMs(source.context);
    if (longest >= 0 && (timeoutUs < 0 || timeoutUs > longest * 1000L)) timeoutUs = longest * 1000L;
  }
  return timeoutUs;
}

// A source is copied before its calls: a service call may watch another
// source, which can move the table.
void ServiceEverySource(Waits& waits, int ready, bool pause) {
  for (size_t i = 0; i < waits.sources.size(); ++i) {
    const WaitSource source = waits.sources[i];
    const int entry = EntryOf(waits, i);
    short events = ready > 0 ? Revents(waits, entry) : 0;
    if (pause && source.unitInput && entry >= 0) events |= POLLIN;  // what gathered meanwhile
    if (ready >= 0 && source.waited) source.waited(source.context, ready == 0);
    if (events) source.service(source.context, events);
  }
}

int Poll(Waits& waits, long timeoutUs, bool pause) {
  const nfds_t count = static_cast<nfds_t>(waits.fds.size());
  DescriptorWait& registration = pause ? waits.pauseDescriptors : waits.descriptors;
  if (!waits.poll) return WaitOnDescriptors(registration, waits.fds.data(), count, timeoutUs);
  // The stand-in's milliseconds, rounded up so a short pause is no poll at zero.
  return waits.poll(registration, waits.fds.data(), count,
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
  BuildWaitSet(waits, pause);
  const int ready = Poll(waits, timeoutUs, pause);
  if (ready < 0 && errno != EINTR) {
    PollFailed(waits, errno);
    return;
  }
  if (ready >= 0) waits.pollFailures = 0;
  ServiceEverySource(waits, ready, pause);
}

}  // namespace

void Watch(Waits& waits, const WaitSource& source) {
  int index = IndexOf(waits, source.context);
  if (index < 0) {
    waits.sources.push_back(source);
    waits.polledFd.push_back(-1);
    return;
  }
  waits.sources[static_cast<size_t>(index)] = source;
}

void StopWatching(Waits& waits, void* context) {
  const int index = IndexOf(waits, context);
  if (index < 0) return;
  const size_t at = static_cast<size_t>(index);
  const WaitSource& source = waits.sources[at];
  const int fd = source.pollFd(source.context);
  ForgetDescriptor(waits, fd);
  if (waits.polledFd[at] != fd) ForgetDescriptor(waits, waits.polledFd[at]);
  // Kept in order: the order they are served in.
  waits.sources.erase(waits.sources.begin() + index);
  waits.polledFd.erase(waits.polledFd.begin() + index);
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
