#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/raw_terminal.h"
#include "platform/serial_port.h"
#include "platform/signal_safe_state.h"

namespace qbxflash {

namespace {

// Signals that only make sense as a fault or a request for a core dump.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
// Every other signal whose default action ends the process; SIGPIPE is
// ignored instead, so a write to a vanished reader fails and is handled.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGXCPU, SIGXFSZ};

void OnEndingSignal(int sig) {
  const int saved = errno;
  SignalRecord& record = SignalState();
  record.endingSignal = sig;
  const char byte = 1;
  ssize_t ignored = write(record.pipeFds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Only async-signal-safe calls: the terminal's and every open port's
// settings back, the ports' exclusive flags cleared, a temporary file being
// written removed, then the signal once more under the action it had before.
void OnFatalSignal(int sig, siginfo_t* info, void*) {
  RestoreTerminal();
  SerialReleaseAtFatalSignal();
  RemoveHeldTemporaryFile();
  sigaction(sig, &SignalState().previousActions[sig], nullptr);
  // A fault comes back by itself when the faulting instruction runs again
  // on return; a signal that was sent has to be sent again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string Install(int sig, const struct sigaction& action) {
  if (sigaction(sig, &action, &SignalState().previousActions[sig]) != 0) {
    return Failure(("sigaction " + std::to_string(sig)).c_str());
  }
  return {};
}

}  // namespace

std::string InstallSignalHandlers() {
  SignalRecord& record = SignalState();
  if (record.pipeFds[0] >= 0) return {};
  if (pipe2(record.pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return Failure("pipe2");
  stack_t stack{};
  stack.ss_sp = record.alternateStack;
  stack.ss_size = sizeof record.alternateStack;
  if (sigaltstack(&stack, nullptr) != 0) return Failure("sigaltstack");

  struct sigaction ending {};
  ending.sa_handler = OnEndingSignal;
  sigemptyset(&ending.sa_mask);
  ending.sa_flags = 0;  // no SA_RESTART: a blocked call returns, and the ending is looked at
  std::string failure;
  for (int sig : kEndingSignals) {
    if (failure.empty()) failure = Install(sig, ending);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && failure.empty(); ++sig) failure = Install(sig, ending);

  struct sigaction fatal {};
  fatal.sa_sigaction = OnFatalSignal;
  sigfillset(&fatal.sa_mask);
  fatal.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
  for (int sig : kFatalSignals) {
    if (failure.empty()) failure = Install(sig, fatal);
  }

  if (failure.empty() && signal(SIGPIPE, SIG_IGN) == SIG_ERR) failure = Failure("signal SIGPIPE");
  return failure;
}

int SignalPipeFd() { return SignalState().pipeFds[0]; }

bool TakeSignals() {
  const int pipeFd = SignalPipeFd();
  if (pipeFd < 0) return false;
  bool any = false;
  char buffer[64];
  ssize_t got;
  while ((got = read(pipeFd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) any = true;
  }
  return any;
}

bool EndingSignalArrived() { return SignalState().endingSignal != 0; }

int EndingSignalNumber() { return SignalState().endingSignal; }

}  // namespace qbxflash
