#pragma once
// The hex terminal's message framing: a header byte's low nibble counts the
// bytes that follow it, so each unit message stands on a line of its own.
#include <cstdint>

namespace qbxflash {

struct MessageFraming {
  bool atHeader = true;   // the next byte is a message header
  int bodyBytesLeft = 0;  // bytes of the current message still to come
};

// The framing after the byte value; the value ends its message, and its
// line, when the result is at a header again.
MessageFraming FrameByte(MessageFraming framing, uint8_t value);

}  // namespace qbxflash
