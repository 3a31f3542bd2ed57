#include "device/unit_handshake.h"

#include <cstddef>

#include "device/reply_bytes.h"

namespace qbxflash {

namespace {

constexpr uint8_t kResetAnswerProgramMode = 0x12;
constexpr uint8_t kResetAnswerAlreadyInMode = 0x2E;

// A command of two bytes; a byte refused is the link's to report, and the
// unit's reply, or its silence, tells the rest.
void SendCommand(const UnitLink& link, uint8_t first, uint8_t second) {
  const uint8_t bytes[] = {first, second};
  link.sendBytes(link.context, bytes, 2);
}

void Keep(HandshakeReply& reply, uint8_t byte) {
  if (reply.received < static_cast<int>(reply.bytes.size()))
    reply.bytes[static_cast<std::size_t>(reply.received++)] = byte;
}

// Checks one byte into the reply; false when the link failed.
bool Check(const UnitLink& link, const ProtocolWatch& watch, ReplyCheck check, uint8_t expected,
           HandshakeReply& reply) {
  const CheckedByte byte = ReceiveChecked(link, watch, check, expected);
  reply.status = byte.status;
  if (byte.status != 0) return false;
  Keep(reply, byte.received);
  if (!byte.expected) ++reply.wrongBytes;
  return true;
}

bool ReadClosingMessage(const UnitLink& link, const ProtocolWatch& watch, HandshakeReply& reply) {
  if (!Check(link, watch, ReplyCheck::ClosingHeader, 0x92, reply)) return false;
  if (!Check(link, watch, ReplyCheck::ClosingLength, 0x04, reply)) return false;
  uint8_t unchecked = 0;
  reply.status = link.receiveBytes(link.context, &unchecked, 1);
  if (reply.status != 0) return false;
  Keep(reply, unchecked);
  return true;
}

}  // namespace

uint16_t FlushUnitLine(const UnitLink& link) {
  // Pausing first lets bytes that arrive meanwhile be emptied by the flush as well.
  link.tickDelay(link.context, kFlushPauseTicks);
  return link.flush(link.context);
}

ResetReply ResetUnit(const UnitLink& link, const ProtocolWatch& watch) {
  ResetReply reply;
  SendCommand(link, 0xF1, 0xA5);
  link.tickDelay(link.context, kResetPauseTicks);
  const CheckedByte header = ReceiveChecked(link, watch, ReplyCheck::ResetHeader, 0x91);
  reply.status = header.status;
  reply.header = header.received;
  // Only a link failure returns here; after a wrong header the answer is still read and
  // classified.
  if (reply.status != 0) return reply;
  reply.status = link.receiveBytes(link.context, &reply.answer, 1);
  if (reply.status != 0) return reply;
  if (reply.answer == kResetAnswerProgramMode) {
    reply.kind = ResetAnswer::WantsProgramMode;
  } else if (reply.answer == kResetAnswerAlreadyInMode) {
    reply.kind = ResetAnswer::InProgramMode;
  } else {
    ProtocolEvent event;
    event.check = ReplyCheck::ResetAnswer;
    event.received = reply.answer;
    Tell(watch, event);
  }
  return reply;
}

HandshakeReply FinishHandshake(const UnitLink& link, const ProtocolWatch& watch, bool askProgramMode) {
  HandshakeReply reply;
  if (askProgramMode) {
    // The reset's closing message must be read before the mode reply, or its 92 would be checked
    // against the 91 awaited there.
    if (!ReadClosingMessage(link, watch, reply)) return reply;
    SendCommand(link, 0xE1, 0x96);
    link.tickDelay(link.context, kModePauseTicks);
    if (!Check(link, watch, ReplyCheck::ModeHeader, 0x91, reply)) return reply;
    if (!Check(link, watch, ReplyCheck::ModeAnswer, 0x2E, reply)) return reply;
  }
  // The result can be dropped because reply already carries the status and the wrong-byte count.
  ReadClosingMessage(link, watch, reply);
  return reply;
}

}  // namespace qbxflash
