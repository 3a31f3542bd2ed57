// The device protocol on any bytes the unit sends back: the handshake, one
// Program Block and one Verify Block of a fixed block, in the order of a
// programming run, each ending in an outcome or in the run's abandon.
//
// The input's first byte holds the operator's keys, four of two bits each
// from the low bits up: 0 'C', 1 'Q', 2 'c', 3 'x' (a key the prompts
// drop). Only C and Q are typed, never T, so the hex terminal, which would
// wait for typed lines, stays out of reach. The rest of the input is what
// the unit sends, byte by byte as it is read. When the replies run out the
// link abandons the run the way F1 does; when the keys run out the
// console's input has ended, which takes the same way out.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console_input.h"
#include "console/console_output.h"
#include "console/key_traps.h"
#include "device/block_commands.h"
#include "device/unit_handshake.h"
#include "link/unit_link.h"
#include "platform/serial_port.h"
#include "srecord/block.h"

namespace {

struct Replies {
  const uint8_t* next = nullptr;
  size_t left = 0;
};

Replies replies;

uint16_t Accept(uint8_t /*value*/) { return kStatusOk; }

uint8_t ReceiveReply() {
  if (replies.left == 0) throw RunAbandoned{};
  --replies.left;
  return *replies.next++;
}

PolledByte PollReply() {
  if (replies.left == 0) return {kStatusNothingReceived, 0};
  return {kStatusOk, ReceiveReply()};
}

uint16_t FlushNothing() { return kStatusOk; }
void NoPause(int /*ticks*/) {}
void Discard(std::string_view /*text*/) {}

UnitLink ReplyLink() {
  UnitLink link{};
  link.sendByte = Accept;
  link.sendUnitByte = Accept;
  link.receiveByte = ReceiveReply;
  link.pollByte = PollReply;
  link.flush = FlushNothing;
  link.tickDelay = NoPause;
  link.portName = "COM2:";
  link.baudText = "19200";
  return link;
}

BlockBuffer FixedBlock() {
  BlockBuffer block;
  for (int i = 0; i < kBlockSize; ++i) block.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  block.startAddress = 0x00E000;
  return block;
}

std::string KeysFrom(uint8_t choice) {
  static const char kKeys[] = {'C', 'Q', 'c', 'x'};
  std::string keys;
  for (int shift = 0; shift < 8; shift += 2) keys.push_back(kKeys[(choice >> shift) & 3]);
  return keys;
}

// The keys wait in a pipe whose writing end is closed: a script's input,
// used up first and then ended.
int TypedKeys(const std::string& keys) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) __builtin_trap();
  if (write(ends[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) __builtin_trap();
  close(ends[1]);
  return ends[0];
}

// Quit only ever follows a Q; the hex terminal is never entered.
void Run(const UnitLink& link, bool quitTyped) {
  static const BlockBuffer kBlock = FixedBlock();
  const PrepareOutcome prepared = PrepareUnit(link);
  if (prepared == PrepareOutcome::FlushFailed) __builtin_trap();
  if (prepared == PrepareOutcome::Quit) {
    if (!quitTyped) __builtin_trap();
    return;
  }
  for (BlockOutcome (*step)(const BlockBuffer&, const UnitLink&) : {ProgramBlock, VerifyBlock}) {
    const BlockOutcome outcome = step(kBlock, link);
    if (outcome == BlockOutcome::MalformedLine) __builtin_trap();
    if (outcome == BlockOutcome::Quit) {
      if (!quitTyped) __builtin_trap();
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const UnitLink kLink = ReplyLink();
  if (size == 0) return 0;
  const std::string keys = KeysFrom(data[0]);
  replies = Replies{data + 1, size - 1};
  UseConsoleWriter(Discard);
  EnableTrap(TrapKey::F1, true);
  const int keyFd = TypedKeys(keys);
  StartConsoleInput(keyFd);
  try {
    Run(kLink, keys.find('Q') != std::string::npos);
  } catch (const RunAbandoned&) {
  }
  StartConsoleInput(-1);
  close(keyFd);
  return 0;
}
