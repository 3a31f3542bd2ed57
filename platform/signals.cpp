#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/raw_terminal.h"

namespace {

int pipeFds[2] = {-1, -1};

void OnEndingSignal(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = write(pipeFds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// A crash must not leave the operator's terminal raw.
void OnCrashSignal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  if (pipeFds[0] >= 0) return;
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) Handle(sig, OnEndingSignal);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(sig, OnCrashSignal);
  signal(SIGPIPE, SIG_IGN);
}

int SignalPipeFd() { return pipeFds[0]; }

bool TakeSignals() {
  if (pipeFds[0] < 0) return false;
  bool any = false;
  char buffer[64];
  while (read(pipeFds[0], buffer, sizeof buffer) > 0) any = true;
  return any;
}
