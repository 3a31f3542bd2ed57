#pragma once
// poll() for a wait set that stays much the same from one wait to the
// next: the descriptors stay registered with the kernel (epoll) between
// waits, so a wait costs one system call and no per-descriptor setup. Each
// waiting thread has a registration of its own (a DescriptorWait), used by
// that thread alone.
#include <poll.h>
#include <sys/epoll.h>

#include <vector>

namespace qbxflash {

struct WaitedDescriptor {
  int fd = -1;
  short events = 0;
  bool unwatchable = false;  // epoll refused it: sets with it use poll()
};

// As many entries as the waits registered, grown as they are: the
// process's descriptor limit is the only limit on them.
struct DescriptorWait {
  DescriptorWait() = default;
  ~DescriptorWait();
  DescriptorWait(const DescriptorWait&) = delete;
  DescriptorWait& operator=(const DescriptorWait&) = delete;

  int epollFd = -2;  // -2: not tried yet, -1: epoll unavailable
  std::vector<WaitedDescriptor> watched;
  std::vector<epoll_event> ready;  // room for every registered descriptor's event, kept from wait to wait
};

// poll()'s contract with a timeout in microseconds (-1: no limit): fills
// every revents, returns how many are nonzero, 0 at the timeout, -1 with
// errno. A set holding a descriptor that epoll cannot watch (a regular
// file, /dev/null) is waited on with ppoll() itself.
int WaitOnDescriptors(DescriptorWait& wait, pollfd* fds, nfds_t count, long timeoutUs);

// Called before fd is closed: the kernel drops a closed descriptor's
// registration on its own, and a later file given the same number must be
// registered anew.
void ForgetWaitedDescriptor(DescriptorWait& wait, int fd);

}  // namespace qbxflash
