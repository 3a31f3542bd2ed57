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
#include "dialogue/block_dialogue.h"
#include "dialogue/prepare_unit.h"
#include "formats/block.h"
#include "link/unit_link.h"
#include "platform/serial_port.h"

namespace qbxflash {

namespace {

struct Replies {
  const uint8_t* next = nullptr;
  size_t left = 0;
};

Replies replies;

Replies& Of(void* context) { return *static_cast<Replies*>(context); }

uint16_t Accept(void* /*context*/, uint8_t /*value*/) { return kStatusOk; }
uint16_t AcceptAll(void* /*context*/, const uint8_t* /*values*/, int /*count*/) { return kStatusOk; }

uint8_t ReceiveReply(Replies& from) {
  if (from.left == 0) throw RunAbandoned{};
  --from.left;
  return *from.next++;
}

uint16_t ReceiveReplies(void* context, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = ReceiveReply(Of(context));
  return kStatusOk;
}

PolledByte PollReply(void* context) {
  if (Of(context).left == 0) return {kStatusNothingReceived, 0};
  return {kStatusOk, ReceiveReply(Of(context))};
}

uint16_t FlushNothing(void* /*context*/) { return kStatusOk; }
void NoPause(void* /*context*/, int /*ticks*/) {}
void Discard(std::string_view /*text*/) {}

UnitLink ReplyLink() {
  UnitLink link;
  link.context = &replies;
  link.sendBytes = AcceptAll;
  link.receiveBytes = ReceiveReplies;
  link.sendByte = Accept;
  link.pollByte = PollReply;
  link.flush = FlushNothing;
  link.tickDelay = NoPause;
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
  static HexTerminal terminal;
  const BlockDialogue dialogue{link, terminal};
  const PrepareOutcome prepared = PrepareUnit(link);
  if (prepared == PrepareOutcome::FlushFailed) __builtin_trap();
  if (prepared == PrepareOutcome::Quit) {
    if (!quitTyped) __builtin_trap();
    return;
  }
  for (BlockOutcome (*step)(const BlockBuffer&, const BlockDialogue&) : {ProgramBlock, VerifyBlock}) {
    const BlockOutcome outcome = step(kBlock, dialogue);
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
  KeyTraps traps;
  UseKeyTraps(&traps);
  EnableTrap(traps, TrapKey::F1, true);
  const int keyFd = TypedKeys(keys);
  StartConsoleInput(keyFd);
  try {
    Run(kLink, keys.find('Q') != std::string::npos);
  } catch (const RunAbandoned&) {
  }
  StartConsoleInput(-1);
  UseKeyTraps(nullptr);
  close(keyFd);
  return 0;
}

}  // namespace qbxflash
