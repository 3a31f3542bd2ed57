#include "platform/signal_safe_state.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace qbxflash {

namespace {

RawTerminalRecord rawTerminal;
SignalRecord signalRecord;
ReleasedPortSlot releasedPorts[kMaxReleasedPorts];
HeldOutputRecord heldOutput;
HeldTemporaryFileRecord heldTemporary;

ReleasedPortSlot* FreeSlot() {
  for (ReleasedPortSlot& slot : releasedPorts) {
    if (slot.fd < 0) return &slot;
  }
  return nullptr;
}

}  // namespace

RawTerminalRecord& RawTerminalState() { return rawTerminal; }

SignalRecord& SignalState() { return signalRecord; }

ReleasedPortSlot* ReleasedPortSlots() { return releasedPorts; }

HeldOutputRecord& HeldOutputState() { return heldOutput; }

int RegisterReleasedPort(int fd, const termios& saved) {
  ReleasedPortSlot* slot = FreeSlot();
  if (!slot) return -1;
  slot->saved = saved;
  slot->lowLatencyAsked = 0;
  std::atomic_signal_fence(std::memory_order_release);
  slot->fd = fd;
  return static_cast<int>(slot - releasedPorts);
}

void UnregisterReleasedPort(int slot) {
  if (slot >= 0 && slot < kMaxReleasedPorts) releasedPorts[slot].fd = -1;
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
