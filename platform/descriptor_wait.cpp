#include "platform/descriptor_wait.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace qbxflash {

namespace {

// The console, the signal pipe and a rack of up to 64 unit ports.
constexpr int kMaxWatched = 66;

struct Watched {
  int fd = -1;
  short events = 0;
  bool unwatchable = false;  // epoll refused it: sets with it use poll()
};

// The entries in use are the first size, so a wait looks through as many
// as it registered, not through the whole table.
struct Registry {
  int epollFd = -2;  // -2: not tried yet, -1: epoll unavailable
  Watched watched[kMaxWatched];
  int size = 0;
};

Registry registry;

Watched* Find(int fd) {
  for (int i = 0; i < registry.size; ++i) {
    if (registry.watched[i].fd == fd) return &registry.watched[i];
  }
  return nullptr;
}

Watched* Append() { return registry.size < kMaxWatched ? &registry.watched[registry.size++] : nullptr; }

// The last entry takes the removed one's place.
void Remove(Watched* entry) {
  *entry = registry.watched[--registry.size];
  registry.watched[registry.size] = Watched{};
}

bool InSet(const pollfd* fds, nfds_t count, int fd) {
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd == fd) return true;
  }
  return false;
}

// Dropped descriptors would otherwise still end waits that no longer ask
// about them; a registration that is gone already (closed) fails harmlessly.
void DropOthers(const pollfd* fds, nfds_t count) {
  for (int i = 0; i < registry.size;) {
    Watched& entry = registry.watched[i];
    if (InSet(fds, count, entry.fd)) {
      ++i;
      continue;
    }
    if (!entry.unwatchable) (void)epoll_ctl(registry.epollFd, EPOLL_CTL_DEL, entry.fd, nullptr);
    Remove(&entry);
  }
}

// False when fd cannot be watched by epoll (or the table is full).
bool Register(const pollfd& want) {
  Watched* entry = Find(want.fd);
  if (entry && (entry->unwatchable || entry->events == want.events)) return !entry->unwatchable;
  epoll_event event{};
  event.events = static_cast<uint32_t>(static_cast<unsigned short>(want.events));
  event.data.fd = want.fd;
  const bool known = entry != nullptr;
  if (!entry) entry = Append();
  if (!entry) return false;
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

bool RegisterAll(const pollfd* fds, nfds_t count) {
  if (!Distinct(fds, count)) return false;
  if (registry.epollFd == -2) registry.epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (registry.epollFd < 0) return false;
  DropOthers(fds, count);
  bool all = true;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd >= 0 && !Register(fds[i])) all = false;
  }
  return all;
}

}  // namespace

int WaitOnDescriptors(pollfd* fds, nfds_t count, int timeoutMs) {
  if (count > kMaxWatched || !RegisterAll(fds, count)) return poll(fds, count, timeoutMs);
  epoll_event ready[kMaxWatched];
  const int got = epoll_wait(registry.epollFd, ready, kMaxWatched, timeoutMs);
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

void ForgetWaitedDescriptor(int fd) {
  Watched* entry = fd < 0 ? nullptr : Find(fd);
  if (!entry) return;
  if (!entry->unwatchable) (void)epoll_ctl(registry.epollFd, EPOLL_CTL_DEL, fd, nullptr);
  Remove(entry);
}

}  // namespace qbxflash
