/*
 * Starts threads with certain signals blocked and brings the news of their ending to the waits
 * through an eventfd. WatchThreadEnds registers the descriptor under the address of the
 * ThreadEnds, so the struct must stay in place until StopWatchingThreadEnds. TellThreadEnded's
 * write makes it readable, and Reap then calls the owner's reap.
 */
#include "app/unit_threads.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <utility>

#include "console/console_waits.h"

namespace qbxflash {

namespace {

// The signals that end the program are the main thread's: its waits watch
// the signal pipe. A unit's thread is born with them blocked.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGCHLD}) {
    sigaddset(&set, signal);
  }
  return set;
}

ThreadEnds& EndsOf(void* context) { return *static_cast<ThreadEnds*>(context); }
int EndsFd(void* context) { return EndsOf(context).fd; }
short Readable(void*) { return POLLIN; }
void NothingQueued(void*) {}

void Reap(void* context, short) {
  ThreadEnds& ends = EndsOf(context);
  // Three ends told before this read make one call of reap. Reading first matters: an end told
  // while reap runs makes the descriptor readable again.
  uint64_t count = 0;
  (void)!read(ends.fd, &count, sizeof count);
  ends.reap(ends.owner);
}

}  // namespace

bool StartUnitThread(std::thread& thread, std::function<void()> work, std::string* why) {
  const sigset_t blocked = EndingSignals();
  sigset_t previous;
  // A thread inherits its creator's mask, so blocking before the constructor leaves no moment when
  // the new thread could take one of these signals.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  bool started = true;
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error& error) {
    *why = error.what();
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

bool WatchThreadEnds(ThreadEnds& ends, void* owner, void (*reap)(void* owner)) {
  ends.owner = owner;
  ends.reap = reap;
  ends.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ends.fd < 0) return false;
  WatchInWaits(WaitSource{&ends, EndsFd, Readable, NothingQueued, Reap, nullptr, nullptr, false});
  return true;
}

void TellThreadEnded(const ThreadEnds& ends) {
  const uint64_t one = 1;
  (void)!write(ends.fd, &one, sizeof one);
}

void StopWatchingThreadEnds(ThreadEnds& ends) {
  StopWatchingInWaits(&ends);
  if (ends.fd >= 0) close(ends.fd);
  ends.fd = -1;
}

}  // namespace qbxflash
