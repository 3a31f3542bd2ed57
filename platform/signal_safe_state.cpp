#include "platform/signal_safe_state.h"

#include <atomic>

namespace qbxflash {

namespace {

RawTerminalRecord rawTerminal;
SignalRecord signalRecord;
ReleasedPortSlot releasedPorts[kMaxReleasedPorts];
HeldOutputRecord heldOutput;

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

}  // namespace qbxflash
