/*
 * Steps a copy of the framing, so callers must keep the result.
 */
#include "terminal/message_framing.h"

namespace qbxflash {

MessageFraming FrameByte(MessageFraming framing, uint8_t value) {
  if (framing.atHeader) {
    framing.bodyBytesLeft = value & 0x0F;
    // Header 0x80 has no body: another header follows.
    framing.atHeader = framing.bodyBytesLeft == 0;
    return framing;
  }
  framing.atHeader = --framing.bodyBytesLeft == 0;
  return framing;
}

}  // namespace qbxflash
