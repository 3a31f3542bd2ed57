#include "console/event_wait.h"

#include <poll.h>

#include <cerrno>

#include "console/console_feed.h"
#include "console/console_output.h"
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
  const int ready = poll(set.fds, static_cast<nfds_t>(set.count), timeoutMs);
  if (ready >= 0 && set.console >= 0) NoteConsoleLooked();
  if (ready < 0 && errno != EINTR) return;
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

void WaitForActivity(int timeoutMs) { Wait(timeoutMs, true); }

void PauseForMoreInput(int timeoutMs) { Wait(timeoutMs, false); }
