#include "platform/signal_safe_state.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace qbxflash {

namespace {

RawTerminalRecord rawTerminal;
SignalRecord signalRecord;
// Zero is a descriptor: a slot is free while its fd is -1, so the table
// starts as "none" by its count in use, not by its (zeroed) contents.
ReleasedPortSlot releasedPorts[kMostDescriptors];
std::atomic<int> releasedPortsInUse{0};  // one past the highest slot ever held
HeldOutputRecord heldOutput;
HeldTemporaryFileRecord heldTemporary;

// Threads opening ports at once grow the count in use in turn.
std::mutex coverLock;

// Slots below the count in use that were never held are made free before
// the count covers them: a handler reads only slots below the count.
void CoverSlotsUpTo(int fd) {
  const std::lock_guard<std::mutex> hold(coverLock);
  const int inUse = releasedPortsInUse.load(std::memory_order_relaxed);
  if (fd < inUse) return;
  for (int i = inUse; i <= fd; ++i) releasedPorts[i].fd = -1;
  releasedPortsInUse.store(fd + 1, std::memory_order_release);
}

}  // namespace

RawTerminalRecord& RawTerminalState() { return rawTerminal; }

SignalRecord& SignalState() { return signalRecord; }

ReleasedPortSlot* ReleasedPortSlots() { return releasedPorts; }

int ReleasedPortsInUse() { return releasedPortsInUse.load(std::memory_order_acquire); }

HeldOutputRecord& HeldOutputState() { return heldOutput; }

int RegisterReleasedPort(int fd, const termios& saved) {
  if (fd < 0 || fd >= kMostDescriptors) return -1;
  CoverSlotsUpTo(fd);
  ReleasedPortSlot& slot = releasedPorts[fd];
  slot.saved = saved;
  slot.lowLatencyAsked = 0;
  std::atomic_signal_fence(std::memory_order_release);
  slot.fd = fd;
  return fd;
}

void UnregisterReleasedPort(int slot) {
  if (slot >= 0 && slot < kMostDescriptors) releasedPorts[slot].fd = -1;
}

bool HoldTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  int free = 0;
  if (length >= kHeldTemporaryPathCapacity ||
      !heldTemporary.held.compare_exchange_strong(free, kHeldClaimed)) {
    return false;
  }
  std::memcpy(heldTemporary.path, path, length + 1);
  heldTemporary.held.store(1, std::memory_order_release);
  return true;
}

void ReleaseTemporaryFile() { heldTemporary.held.store(0, std::memory_order_release); }

void RemoveHeldTemporaryFile() {
  if (heldTemporary.held.load(std::memory_order_acquire) == 1) unlink(heldTemporary.path);
}

}  // namespace qbxflash
