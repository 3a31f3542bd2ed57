#include "console/event_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "console/console_feed.h"
#include "console/console_output.h"
#include "platform/descriptor_wait.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

// Kept in the order they came, which is the order they are served in.
struct WatchedSources {
  WaitSource list[kMaxWaitSources];
  int count = 0;
};

WatchedSources watched;

int IndexOf(const void* context) {
  for (int i = 0; i < watched.count; ++i) {
    if (watched.list[i].context == context) return i;
  }
  return -1;
}

struct WaitSet {
  pollfd fds[kMaxWaitSources + 2];
  int count = 0;
  int console = -1;
  int source[kMaxWaitSources];  // per watched source, its entry in fds or -1
  int signals = -1;
};

int Add(WaitSet& set, int fd, short events) {
  if (fd < 0) return -1;
  set.fds[set.count] = pollfd{fd, events, 0};
  return set.count++;
}

// Without watchPort the sources are polled for no event: a hangup or an
// error, which poll always reports, still ends the wait, arriving bytes do
// not.
WaitSet BuildWaitSet(bool watchPort) {
  WaitSet set;
  set.console = Add(set, ConsoleInputFd(), POLLIN);
  for (int i = 0; i < watched.count; ++i) {
    const WaitSource& source = watched.list[i];
    set.source[i] = Add(set, source.pollFd(source.context),
                        watchPort ? source.pollEvents(source.context) : 0);
  }
  set.signals = Add(set, SignalPipeFd(), POLLIN);
  return set;
}

short Revents(const WaitSet& set, int index) { return index < 0 ? 0 : set.fds[index].revents; }

void SendQueuedOfEverySource() {
  for (int i = 0; i < watched.count; ++i) watched.list[i].sendQueued(watched.list[i].context);
}

void ServiceEverySource(const WaitSet& set, int ready, bool watchPort) {
  for (int i = 0; i < watched.count; ++i) {
    short events = ready > 0 ? Revents(set, set.source[i]) : 0;
    if (!watchPort) events |= POLLIN;  // take in what gathered meanwhile
    if (events) watched.list[i].service(watched.list[i].context, events);
  }
}

PollFunction activePoll = WaitOnDescriptors;

// A poll that fails (not interrupted) is tried again after a pause, so a
// passing shortage cannot make the waits spin; one that keeps failing for
// about a second leaves the program nothing to wait with: it says so and
// takes the aborted ending.
constexpr int kPollFailuresTolerated = 50;
constexpr long kPollRetryPauseNs = 20'000'000;
int pollFailures = 0;

void PollFailed(int error) {
  const timespec pause{0, kPollRetryPauseNs};
  nanosleep(&pause, nullptr);
  if (++pollFailures < kPollFailuresTolerated) return;
  if (pollFailures == kPollFailuresTolerated) {
    Diagnose(std::string("cannot wait for the console and the port: ") + std::strerror(error));
  }
  RequestAbort();
}

void Wait(int timeoutMs, bool watchPort) {
  // What the program has queued for the units is on its way, and what it
  // has said is on the screen, before it sleeps.
  SendQueuedOfEverySource();
  FlushConsoleOutput();
  const bool keyPending = ConsoleKeyPending();
  if (keyPending && (timeoutMs < 0 || timeoutMs > kEscapeWaitMilliseconds)) {
    timeoutMs = kEscapeWaitMilliseconds;
  }
  WaitSet set = BuildWaitSet(watchPort);
  const int ready = activePoll(set.fds, static_cast<nfds_t>(set.count), timeoutMs);
  if (ready < 0 && errno != EINTR) {
    PollFailed(errno);
    return;
  }
  if (ready >= 0) pollFailures = 0;
  if (ready >= 0 && set.console >= 0) NoteConsoleLooked();
  ServiceEverySource(set, ready, watchPort);
  if (ready <= 0) {
    if (keyPending) ExpireConsoleKey();
    return;
  }
  if (Revents(set, set.console)) TakeConsoleInput();
  if (Revents(set, set.signals) && TakeSignals()) RequestAbort();
}

}  // namespace

bool WatchInWaits(const WaitSource& source) {
  int index = IndexOf(source.context);
  if (index < 0) {
    if (watched.count == kMaxWaitSources) return false;
    index = watched.count++;
  }
  watched.list[index] = source;
  return true;
}

void StopWatchingInWaits(void* context) {
  const int index = IndexOf(context);
  if (index < 0) return;
  for (int i = index + 1; i < watched.count; ++i) watched.list[i - 1] = watched.list[i];
  --watched.count;
}

void UsePollFunction(PollFunction function) { activePoll = function ? function : WaitOnDescriptors; }

void WaitForActivity(int timeoutMs) { Wait(timeoutMs, true); }

void PauseForMoreInput(int timeoutMs) { Wait(timeoutMs, false); }

}  // namespace qbxflash
