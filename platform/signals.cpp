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
// Every other signal whose default action ends the process. SIGPIPE and
// SIGXFSZ are ignored instead: a write to a vanished reader, or past the
// file size limit (ulimit -f), then fails with its reason (EPIPE, EFBIG)
// and is handled as any failed write is.
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGXCPU};
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

void OnEndingSignal(int sig) {
  const int saved = errno;
  SignalRecord& record = SignalState();
  record.endingSignal = sig;
  record.endingSignals = record.endingSignals + 1;
  const char byte = 1;
  ssize_t ignored = write(record.pipeFds[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

// Only async-signal-safe calls: the terminal's and every open port's
// settings back, the ports' exclusive flags cleared, a temporary file being
// written removed, then the signal once more under the action it had
// before: the default, or a sanitizer's handler in a test build, never
// SIG_IGN (an ignored signal is not armed).
void OnFatalSignal(int sig, siginfo_t* info, void*) {
  RestoreTerminal();
  SerialReleaseAtFatalSignal();
  RemoveHeldTemporaryFile();
  struct sigaction again = SignalState().previousActions[sig];
  if (!(again.sa_flags & SA_SIGINFO) && again.sa_handler == SIG_IGN) again.sa_handler = SIG_DFL;
  sigaction(sig, &again, nullptr);
  // A fault comes back by itself when the faulting instruction runs again
  // on return; a signal that was sent has to be sent again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void SetBlocked(int sig, int how) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(how, &only, nullptr);
}

// A stop asked for (kill -TSTP; the console's own Ctrl-Z is off in raw
// mode): the terminal back, then the stop itself under the default action.
// The handler is armed again, with the signal blocked, only once the
// program has been continued. SIGCONT's handler has taken raw mode then; a
// program whose process group is orphaned is not stopped at all, and takes
// it here.
void OnStopSignal(int sig) {
  const int saved = errno;
  SuspendTerminal();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction own {};
  sigaction(sig, &stop, &own);
  SetBlocked(sig, SIG_UNBLOCK);
  raise(sig);
  SetBlocked(sig, SIG_BLOCK);
  sigaction(sig, &own, nullptr);
  ResumeTerminal();
  errno = saved;
}

void OnContinueSignal(int) {
  const int saved = errno;
  ResumeTerminal();
  errno = saved;
}

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A signal that was ignored when the program started stays ignored, as
// nohup and a script's background job meant it, and is not armed.
std::string Install(int sig, const struct sigaction& action) {
  struct sigaction& previous = SignalState().previousActions[sig];
  const bool ok = sigaction(sig, nullptr, &previous) == 0;
  if (ok && !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) return {};
  if (!ok || sigaction(sig, &action, nullptr) != 0)
    return Failure(("sigaction " + std::to_string(sig)).c_str());
  return {};
}

std::string InstallStopHandlers() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESTART;  // a stop and continue is no request to end: calls go on
  struct sigaction resume = stop;
  resume.sa_handler = OnContinueSignal;
  std::string failure = Install(SIGTSTP, stop);
  if (failure.empty()) failure = Install(SIGCONT, resume);
  return failure;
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

  if (failure.empty()) failure = InstallStopHandlers();
  for (int sig : kIgnoredSignals) {
    if (failure.empty() && signal(sig, SIG_IGN) == SIG_ERR) {
      failure = Failure(("signal " + std::to_string(sig)).c_str());
    }
  }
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

int EndingSignalCount() { return SignalState().endingSignals; }

void NoteTerminalHangUp() {
  SignalRecord& record = SignalState();
  if (record.endingSignal == 0) record.endingSignal = SIGHUP;
}

}  // namespace qbxflash
