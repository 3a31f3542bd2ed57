#include "platform/descriptor_wait.h"

#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qbxflash {

namespace {

using Watched = WaitedDescriptor;

Watched* Find(DescriptorWait& registry, int fd) {
  for (Watched& entry : registry.watched) {
    if (entry.fd == fd) return &entry;
  }
  return nullptr;
}

// The last entry takes the removed one's place.
void Remove(DescriptorWait& registry, Watched* entry) {
  *entry = registry.watched.back();
  registry.watched.pop_back();
}

bool InSet(const pollfd* fds, nfds_t count, int fd) {
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd == fd) return true;
  }
  return false;
}

// Dropped descriptors would otherwise still end waits that no longer ask
// about them; a registration that is gone already (closed) fails harmlessly.
void DropOthers(DescriptorWait& registry, const pollfd* fds, nfds_t count) {
  for (size_t i = 0; i < registry.watched.size();) {
    Watched& entry = registry.watched[i];
    if (InSet(fds, count, entry.fd)) {
      ++i;
      continue;
    }
    if (!entry.unwatchable) (void)epoll_ctl(registry.epollFd, EPOLL_CTL_DEL, entry.fd, nullptr);
    Remove(registry, &entry);
  }
}

// False when fd cannot be watched by epoll.
bool Register(DescriptorWait& registry, const pollfd& want) {
  Watched* entry = Find(registry, want.fd);
  if (entry && (entry->unwatchable || entry->events == want.events)) return !entry->unwatchable;
  epoll_event event{};
  event.events = static_cast<uint32_t>(static_cast<unsigned short>(want.events));
  event.data.fd = want.fd;
  const bool known = entry != nullptr;
  if (!entry) entry = &registry.watched.emplace_back();
  const bool done = epoll_ctl(registry.epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, want.fd, &event) ==
                        0 ||
                    (known && errno == ENOENT &&
                     epoll_ctl(registry.epollFd, EPOLL_CTL_ADD, want.fd, &event) == 0);
  *entry = Watched{want.fd, want.events, !done};
  return done;
}

// A descriptor named twice has one registration, which cannot hold two
// event masks; such a set is left to poll().
bool Distinct(const pollfd* fds, nfds_t count) {
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd >= 0 && InSet(fds, i, fds[i].fd)) return false;
  }
  return true;
}

bool RegisterAll(DescriptorWait& registry, const pollfd* fds, nfds_t count) {
  if (!Distinct(fds, count)) return false;
  if (registry.epollFd == -2) registry.epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (registry.epollFd < 0) return false;
  DropOthers(registry, fds, count);
  bool all = true;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd >= 0 && !Register(registry, fds[i])) all = false;
  }
  return all;
}

// Microseconds as the kernel's time (nullptr: no limit).
const timespec* AsTimespec(long timeoutUs, timespec& storage) {
  if (timeoutUs < 0) return nullptr;
  storage = timespec{static_cast<time_t>(timeoutUs / 1'000'000), (timeoutUs % 1'000'000) * 1000};
  return &storage;
}

int WaitRegistered(DescriptorWait& registry, long timeoutUs) {
  registry.ready.resize(std::max<size_t>(1, registry.watched.size()));
  epoll_event* ready = registry.ready.data();
  const int room = static_cast<int>(registry.ready.size());
  timespec storage{};
  const int got = epoll_pwait2(registry.epollFd, ready, room, AsTimespec(timeoutUs, storage), nullptr);
  if (got >= 0 || errno != ENOSYS) return got;
  // A kernel without epoll_pwait2: whole milliseconds, never longer than asked.
  return epoll_wait(registry.epollFd, ready, room, timeoutUs < 0 ? -1 : static_cast<int>(timeoutUs / 1000));
}

}  // namespace

DescriptorWait::~DescriptorWait() {
  if (epollFd >= 0) close(epollFd);
}

int WaitOnDescriptors(DescriptorWait& registry, pollfd* fds, nfds_t count, long timeoutUs) {
  if (!RegisterAll(registry, fds, count)) {
    timespec storage{};
    return ppoll(fds, count, AsTimespec(timeoutUs, storage), nullptr);
  }
  const int got = WaitRegistered(registry, timeoutUs);
  const epoll_event* ready = registry.ready.data();
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = 0;
  if (got < 0) return -1;
  int readyCount = 0;
  for (int k = 0; k < got; ++k) {
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd != ready[k].data.fd) continue;
      if (fds[i].revents == 0) ++readyCount;
      fds[i].revents = static_cast<short>(fds[i].revents | static_cast<short>(ready[k].events));
    }
  }
  return readyCount;
}

void ForgetWaitedDescriptor(DescriptorWait& registry, int fd) {
  Watched* entry = fd < 0 ? nullptr : Find(registry, fd);
  if (!entry) return;
  if (!entry->unwatchable) (void)epoll_ctl(registry.epollFd, EPOLL_CTL_DEL, fd, nullptr);
  Remove(registry, entry);
}

}  // namespace qbxflash
