#pragma once
// The start-up conversation with the unit: the flush, the reset and program
// mode. Each step returns what the unit said; the caller decides on it.
#include <array>
#include <cstdint>

#include "device/protocol_watch.h"
#include "link/unit_link.h"

namespace qbxflash {

// The handshake's pauses in ticks: before the flush, after the reset
// command and after the program-mode command.
constexpr int kFlushPauseTicks = 20;
constexpr int kResetPauseTicks = 8;
constexpr int kModePauseTicks = 2;

// The pause before the flush, then both buffers emptied; the link's status.
uint16_t FlushUnitLine(const UnitLink& link);

// What the second byte of the unit's reset reply says.
enum class ResetAnswer : uint8_t {
  WantsProgramMode,  // 12: program mode is still to be asked for
  InProgramMode,     // 2E: the unit is in program mode already
  Unexpected,        // anything else (told to the watch as ResetAnswer)
};

struct ResetReply {
  uint16_t status = 0;  // the link's: nonzero when the reply was cut short
  uint8_t header = 0;   // 91 expected (told to the watch otherwise)
  uint8_t answer = 0;
  ResetAnswer kind = ResetAnswer::Unexpected;
};

// F1 A5, the reset pause, then the reply's first two bytes.
ResetReply ResetUnit(const UnitLink& link, const ProtocolWatch& watch);

struct HandshakeReply {
  uint16_t status = 0;  // the link's: nonzero when a reply was cut short
  int wrongBytes = 0;   // checked bytes that were not the expected ones
  // Every byte of the replies as it came, the unchecked ones too, so that
  // a wrong answer can be shown as the unit gave it.
  std::array<uint8_t, 8> bytes{};
  int received = 0;
};

// The rest of the handshake after the reset answer: with askProgramMode the
// reset's closing message, E1 96, its pause and its reply 91 2E first; then
// the closing message (92 04 and one byte never looked at).
HandshakeReply FinishHandshake(const UnitLink& link, const ProtocolWatch& watch, bool askProgramMode);

}  // namespace qbxflash
