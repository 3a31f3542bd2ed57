#pragma once
// Reading the unit's reply bytes one at a time, each checked as it comes.
#include <cstdint>

#include "device/protocol_watch.h"
#include "link/unit_link.h"

namespace qbxflash {

// What came of one checked byte: the link's status (nonzero: nothing came,
// received is 0) and whether it was the expected one.
struct CheckedByte {
  uint16_t status = 0;
  uint8_t received = 0;
  bool expected = false;
};

// Receives one byte; a byte that differs from expected is told to the watch.
CheckedByte ReceiveChecked(const UnitLink& link, const ProtocolWatch& watch, ReplyCheck check,
                           uint8_t expected);

// Tells the watch; nothing when nobody watches.
void Tell(const ProtocolWatch& watch, const ProtocolEvent& event);

}  // namespace qbxflash
