/*
 * Runs the block commands over the unit link. Each sends an eight-byte command; programming then
 * sends the data before the reply, while verifying receives the data after it. Both tell the watch
 * before and after the command bytes and share ReceiveReply. A failed send is recorded but does
 * not stop the exchange, whereas a failed receive ends it. VerifyUnitBlock compares what
 * ReadUnitBlock brought back, and Succeeded reduces either result to a yes or no.
 */
#include "device/block_commands.h"

#include <cstddef>

#include "device/reply_bytes.h"

namespace qbxflash {

namespace {

constexpr uint8_t kCommandHeader = 0x57;
constexpr uint8_t kReplyHeader = 0x61;

void TellCommand(const ProtocolWatch& watch, ProtocolEventKind kind, uint8_t command, uint32_t address) {
  ProtocolEvent event;
  event.kind = kind;
  event.command = command;
  event.address = address;
  Tell(watch, event);
}

// Header, command, A3 A2 A1 A0 and the block length 256 (01 00), with no
// pause between the bytes. The status of the first byte refused.
uint16_t SendBlockCommand(const UnitLink& link, uint8_t command, uint32_t startAddress) {
  // The address goes high byte first: programming at 0x00012300 sends 57 3A 00 01 23 00 01 00.
  const uint8_t bytes[] = {kCommandHeader,
                           command,
                           static_cast<uint8_t>(startAddress >> 24),
                           static_cast<uint8_t>(startAddress >> 16),
                           static_cast<uint8_t>(startAddress >> 8),
                           static_cast<uint8_t>(startAddress),
                           0x01,
                           0x00};
  return link.sendBytes(link.context, bytes, static_cast<int>(sizeof bytes));
}

void KeepFirstFailure(uint16_t status, BlockReply& reply) {
  // Later failures are passed over: if sending gave status 5 and receiving then gives 7, status
  // stays 5.
  if (reply.status == 0) reply.status = status;
}

// The two reply bytes, each checked as it comes, so a front-end can show a
// wrong first byte while the second is still awaited.
void ReceiveReply(const UnitLink& link, const ProtocolWatch& watch, uint8_t command, BlockReply& reply) {
  const bool program = command == kProgramCommand;
  const ReplyCheck checks[] = {program ? ReplyCheck::ProgramHeader : ReplyCheck::VerifyHeader,
                               program ? ReplyCheck::ProgramCommand : ReplyCheck::VerifyCommand};
  const uint8_t wanted[] = {kReplyHeader, command};
  // Starts true so that a wrong byte can only turn it false; a failed receive must reset it before
  // returning.
  reply.expected = true;
  for (int i = 0; i < 2; ++i) {
    const CheckedByte byte = ReceiveChecked(link, watch, checks[i], wanted[i]);
    if (byte.status != 0) {
      KeepFirstFailure(byte.status, reply);
      reply.expected = false;
      return;
    }
    reply.bytes[static_cast<size_t>(i)] = byte.received;
    ++reply.received;
    // A wrong byte does not end the loop, so the second is still taken off the line. For 60 then
    // 3A while programming, received is 2, firstWrong 0 and expected false.
    if (!byte.expected && reply.firstWrong < 0) reply.firstWrong = i;
    reply.expected = reply.expected && byte.expected;
  }
}

}  // namespace

BlockReply ProgramUnitBlock(const UnitLink& link, const ProtocolWatch& watch, const BlockBuffer& block) {
  BlockReply reply;
  TellCommand(watch, ProtocolEventKind::CommandStarting, kProgramCommand, block.startAddress);
  KeepFirstFailure(SendBlockCommand(link, kProgramCommand, block.startAddress), reply);
  TellCommand(watch, ProtocolEventKind::CommandSent, kProgramCommand, block.startAddress);
  KeepFirstFailure(link.sendBytes(link.context, block.bytes.data(), kBlockSize), reply);
  ReceiveReply(link, watch, kProgramCommand, reply);
  return reply;
}

BlockReadBack ReadUnitBlock(const UnitLink& link, const ProtocolWatch& watch, uint32_t address) {
  BlockReadBack readBack;
  TellCommand(watch, ProtocolEventKind::CommandStarting, kVerifyCommand, address);
  KeepFirstFailure(SendBlockCommand(link, kVerifyCommand, address), readBack.reply);
  TellCommand(watch, ProtocolEventKind::CommandSent, kVerifyCommand, address);
  ReceiveReply(link, watch, kVerifyCommand, readBack.reply);
  // Looks at the reply alone, so a failed send followed by a right reply still reads the block;
  // the send's status is kept.
  if (!readBack.reply.expected) return readBack;
  const uint16_t status = link.receiveBytes(link.context, readBack.bytes.data(), kBlockSize);
  KeepFirstFailure(status, readBack.reply);
  // Uses this receive's own status, because reply.status may already hold an earlier send failure.
  readBack.received = status == 0;
  return readBack;
}

BlockVerification VerifyUnitBlock(const UnitLink& link, const ProtocolWatch& watch,
                                  const BlockBuffer& block) {
  BlockVerification verification;
  verification.readBack = ReadUnitBlock(link, watch, block.startAddress);
  if (!verification.readBack.received) return verification;
  for (int i = 0; i < kBlockSize; ++i) {
    const size_t at = static_cast<size_t>(i);
    if (verification.readBack.bytes[at] == block.bytes[at]) continue;
    // The old count is 0 only at the first difference: differences at 3 and 10 leave mismatches 2
    // and firstMismatch 3.
    if (verification.mismatches++ == 0) verification.firstMismatch = i;
  }
  return verification;
}

bool Succeeded(const BlockReply& reply) { return reply.status == 0 && reply.expected; }

// Zero mismatches alone proves nothing, since the count also stays 0 when no block was read back;
// hence the test of received.
bool Succeeded(const BlockVerification& verification) {
  return verification.readBack.received && Succeeded(verification.readBack.reply) &&
         verification.mismatches == 0;
}

}  // namespace qbxflash
