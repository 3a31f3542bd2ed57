/*
 * Keeps the shared records in static storage and hands out references or pointers to them, so
 * ordinary code and signal handlers work on the same objects. A port slot or the temporary file is
 * claimed by filling in its data first and setting fd or held last. Releasing one resets just that
 * field and leaves the old data behind.
 */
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
  // Keeps the compiler from moving the stores above past the one that publishes fd, which a
  // handler interrupting this thread relies on.
  std::atomic_signal_fence(std::memory_order_release);
  slot->fd = fd;
  return static_cast<int>(slot - releasedPorts);
}

void UnregisterReleasedPort(int slot) {
  if (slot >= 0 && slot < kMaxReleasedPorts) releasedPorts[slot].fd = -1;
}

bool HoldTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  if (heldTemporary.held || length >= kHeldTemporaryPathCapacity) return false;
  std::memcpy(heldTemporary.path, path, length + 1);
  std::atomic_signal_fence(std::memory_order_release);
  heldTemporary.held = 1;
  return true;
}

void ReleaseTemporaryFile() { heldTemporary.held = 0; }

void RemoveHeldTemporaryFile() {
  if (heldTemporary.held) unlink(heldTemporary.path);
}

}  // namespace qbxflash
