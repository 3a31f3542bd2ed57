#include "wait/wait_stop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qbxflash {

namespace {

WaitStop& Of(void* context) { return *static_cast<WaitStop*>(context); }
int StopFd(void* context) { return Of(context).fd; }
short Readable(void*) { return POLLIN; }
void Nothing(void*) {}
void NothingToTake(void*, short) {}  // never read: it stays readable
// Once requested no longer polled: it wakes each wait in progress, and the
// waits after it go on as if it were not there.
int UnrequestedFd(void* context) { return Of(context).requested.load() ? -1 : Of(context).fd; }

}  // namespace

bool OpenWaitStop(WaitStop& stop) {
  stop.requested.store(false);
  stop.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return stop.fd >= 0;
}

void RequestWaitStop(WaitStop& stop) {
  stop.requested.store(true);
  const uint64_t one = 1;
  // Never read: once written it stays readable. A full counter is readable too.
  if (stop.fd >= 0) (void)!write(stop.fd, &one, sizeof one);
}

bool WaitStopRequested(const WaitStop& stop) { return stop.requested.load(std::memory_order_relaxed); }

void CloseWaitStop(WaitStop& stop) {
  if (stop.fd >= 0) close(stop.fd);
  stop.fd = -1;
}

WaitSource WaitStopSource(WaitStop& stop) {
  return WaitSource{&stop, StopFd, Readable, Nothing, NothingToTake, nullptr, nullptr, false};
}

WaitSource WakingStopSource(WaitStop& stop) {
  return WaitSource{&stop, UnrequestedFd, Readable, Nothing, NothingToTake, nullptr, nullptr, false};
}

}  // namespace qbxflash
