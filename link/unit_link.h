#pragma once
// The unit's end of the serial link as a small struct of operations over a
// context of its own: the device protocol and the hex terminal speak to the
// unit only through it, so they run on a port, on a simulated unit
// in-process, and on several units side by side, each link with its state.
#include <cstdint>

namespace qbxflash {

struct PolledByte {
  uint16_t status;  // 0: value holds the byte
  uint8_t value;
};

// A link that waits only so long says so by this status: no byte came, or
// none could be queued, in the time it allows. The kit's statuses are all
// below 256, so it is never taken for one of them.
constexpr uint16_t kLinkTimedOut = 1000;

struct UnitLink {
  void* context = nullptr;
  // A command's bytes, each queued in turn; the status of the first byte
  // that could not be sent (0 when all went). A link may end the run there
  // instead (the dialogue's does so for a failed port, the way F1 does).
  uint16_t (*sendBytes)(void* context, const uint8_t* values, int count) = nullptr;
  // count bytes, waiting for each as long as the link waits; the status
  // that ended the wait early, 0 when all came.
  uint16_t (*receiveBytes)(void* context, uint8_t* out, int count) = nullptr;
  // One byte of the hex terminal's: a refused byte is reported by the link.
  uint16_t (*sendByte)(void* context, uint8_t value) = nullptr;
  PolledByte (*pollByte)(void* context) = nullptr;  // never waits
  uint16_t (*flush)(void* context) = nullptr;       // both buffers
  void (*tickDelay)(void* context, int ticks) = nullptr;
};

}  // namespace qbxflash
