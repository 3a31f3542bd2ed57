#include "console/console_waits.h"

#include <poll.h>

#include "console/console_feed.h"
#include "console/console_output.h"
#include "console/key_traps.h"
#include "platform/signals.h"

namespace qbxflash {

namespace {

int ConsoleFd(void*) { return ConsoleInputFd(); }
int SignalFd(void*) { return SignalPipeFd(); }
short Readable(void*) { return POLLIN; }
void HeldOutput(void*) { FlushConsoleOutput(); }
void Nothing(void*) {}
void TakeKeys(void*, short) { TakeConsoleInput(); }

void TakeEndings(void*, short) {
  if (TakeSignals()) RequestAbort();
}

// A half-typed escape sequence counts as typed characters once its next
// byte has not come for kEscapeWaitMilliseconds.
int EscapeWait(void*) { return ConsoleKeyPending() ? kEscapeWaitMilliseconds : -1; }

void ConsoleWaited(void*, bool timedOut) {
  if (ConsoleInputFd() >= 0) NoteConsoleLooked();
  if (timedOut && ConsoleKeyPending()) ExpireConsoleKey();
}

void StepOfTheRun(void*) { ServiceTraps(); }
void AbortTheRun(void*) { RequestAbort(); }

// The console and the signal pipe are watched first and served in that
// order after every wait, before the ports.
struct ProgramWaitsOf {
  Waits waits;
  char console = 0;  // the sources' contexts: what tells them apart
  char signals = 0;
  ProgramWaitsOf() {
    Watch(waits,
          WaitSource{&console, ConsoleFd, Readable, HeldOutput, TakeKeys, EscapeWait, ConsoleWaited, false});
    Watch(waits, WaitSource{&signals, SignalFd, Readable, Nothing, TakeEndings, nullptr, nullptr, false});
    waits.hooks = WaitHooks{nullptr, StepOfTheRun, AbortTheRun};
  }
};

}  // namespace

Waits& ProgramWaits() {
  static ProgramWaitsOf program;
  return program.waits;
}

void WaitForActivity(int timeoutMs) { AwaitActivity(ProgramWaits(), timeoutMs); }

void PauseForMoreInput(int timeoutMs) { PauseForUnitInput(ProgramWaits(), timeoutMs * 1000L); }

void WatchInWaits(const WaitSource& source) { Watch(ProgramWaits(), source); }

void StopWatchingInWaits(void* context) { StopWatching(ProgramWaits(), context); }

void UsePollFunction(PollFunction function) { ProgramWaits().poll = function; }

}  // namespace qbxflash
