#pragma once
// poll() for a wait set that stays much the same from one wait to the
// next: the descriptors stay registered with the kernel (epoll) between
// waits, so a wait costs one system call and no per-descriptor setup.
#include <poll.h>

namespace qbxflash {

// poll()'s contract: fills every revents, returns how many are nonzero, 0
// at the timeout, -1 with errno. A set holding a descriptor that epoll
// cannot watch (a regular file, /dev/null) is waited on with poll() itself.
int WaitOnDescriptors(pollfd* fds, nfds_t count, int timeoutMs);

// Called before fd is closed: the kernel drops a closed descriptor's
// registration on its own, and a later file given the same number must be
// registered anew.
void ForgetWaitedDescriptor(int fd);

}  // namespace qbxflash
