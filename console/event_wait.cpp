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
#include "platform/serial_port.h"
#include "platform/signals.h"

namespace {

struct WaitSet {
  pollfd fds[3];
  int count = 0;
  int console = -1;
  int serial = -1;
  int signals = -1;
};

int Add(WaitSet& set, int fd, short events) {
  if (fd < 0) return -1;
  set.fds[set.count] = pollfd{fd, events, 0};
  return set.count++;
}

// Without watchPort the port is polled for no event: a hangup or an error,
// which poll always reports, still ends the wait, arriving bytes do not.
WaitSet BuildWaitSet(bool watchPort) {
  WaitSet set;
  set.console = Add(set, ConsoleInputFd(), POLLIN);
  set.serial = Add(set, SerialPollFd(), watchPort ? SerialPollEvents() : 0);
  set.signals = Add(set, SignalPipeFd(), POLLIN);
  return set;
}

short Revents(const WaitSet& set, int index) { return index < 0 ? 0 : set.fds[index].revents; }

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
  // What the program has queued for the unit is on its way, and what it
  // has said is on the screen, before it sleeps.
  SerialSendQueued();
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
  short serialEvents = ready > 0 ? Revents(set, set.serial) : 0;
  if (!watchPort) serialEvents |= POLLIN;  // take in what gathered meanwhile
  if (serialEvents) SerialService(serialEvents);
  if (ready <= 0) {
    if (keyPending) ExpireConsoleKey();
    return;
  }
  if (Revents(set, set.console)) TakeConsoleInput();
  if (Revents(set, set.signals) && TakeSignals()) RequestAbort();
}

}  // namespace

void UsePollFunction(PollFunction function) { activePoll = function ? function : WaitOnDescriptors; }

void WaitForActivity(int timeoutMs) { Wait(timeoutMs, true); }

void PauseForMoreInput(int timeoutMs) { Wait(timeoutMs, false); }
