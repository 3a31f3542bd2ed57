/*
 * Receives single reply bytes and tells the watch of a wrong one before the caller gets it back.
 */
#include "device/reply_bytes.h"

namespace qbxflash {

void Tell(const ProtocolWatch& watch, const ProtocolEvent& event) {
  if (watch.seen) watch.seen(watch.context, event);
}

CheckedByte ReceiveChecked(const UnitLink& link, const ProtocolWatch& watch, ReplyCheck check,
                           uint8_t expected) {
  CheckedByte byte;
  byte.status = link.receiveBytes(link.context, &byte.received, 1);
  // A failed receive leaves expected false without an event, so callers test status before
  // expected.
  if (byte.status != 0) return byte;
  byte.expected = byte.received == expected;
  if (!byte.expected) {
    ProtocolEvent event;
    event.kind = ProtocolEventKind::ReplyWrong;
    event.check = check;
    event.received = byte.received;
    Tell(watch, event);
  }
  return byte;
}

}  // namespace qbxflash
