/*
 * Plays the unit as a state machine fed one host byte at a time. UnitFeed collects a header and
 * the body length it announces, then FinishMessage matches the whole message against the known
 * commands and queues the answer. A program command switches the phase to raw block data, which is
 * stored and acknowledged once a full page has arrived. Trace lines and replies are only appended
 * to UnitOutput, for the caller to pass on. Configured faults change what is answered, not what is
 * stored, and once the unit falls silent nothing here makes it answer commands again.
 */
#include "sim/unit_state.h"

#include <algorithm>
#include <cstdio>

#include "sim/trace_line.h"

namespace qbxsim {

namespace {

constexpr std::uint8_t kBlockHeader = 0x57;
constexpr std::uint8_t kProgramOp = 0x3A;
constexpr std::uint8_t kVerifyOp = 0x37;
const Bytes kResetCommand{0xF1, 0xA5};
const Bytes kModeCommand{0xE1, 0x96};
const Bytes kProgramAck{0x61, kProgramOp};
const Bytes kVerifyAck{0x61, kVerifyOp};

// The low nibble of a header is the number of bytes after it: 0xF1 is followed by 1, and 0x57 by
// 7, which makes a block command 8 bytes long.
std::size_t BodyLength(std::uint8_t header) { return header & 0x0F; }

// One trace line per framed message, as the host would split them; a tail cut
// short (a fault reply can be anything) stays together as the last line.
void QueueFramed(const Bytes& bytes, const std::string& note, UnitOutput& out) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    // The 1 is the header itself, so even a header with no body moves start forward and the loop
    // ends. The bytes 91 12 92 04 00 are cut at 2 and 5, giving 91 12 and 92 04 00.
    const std::size_t end = std::min(bytes.size(), start + 1 + BodyLength(bytes[start]));
    out.replies.push_back({Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                           note});
    start = end;
  }
}

// An empty list queues no chunk at all, which is how a fault with no bytes becomes a missing
// answer.
void Reply(const UnitState& unit, const Bytes& bytes, const std::string& note, UnitOutput& out) {
  if (!unit.silent) QueueFramed(bytes, note, out);
}

// Host messages are logged even when the unit is silent; only the note tells that no answer
// follows.
void TraceHost(const UnitState& unit, const Bytes& bytes, std::string note, UnitOutput& out) {
  if (unit.silent) note += ", unanswered (silent)";
  out.hostLines.push_back(TraceLine(Direction::ToUnit, bytes, note));
}

// The index counts Program Blocks or Verify Blocks separately, depending on the caller, while an
// address selector matches however often that address comes back.
bool Selects(const BlockSelector& selector, std::uint64_t index, std::uint32_t address) {
  return selector.byAddress ? selector.value == address : selector.value == index;
}

// Returns the first match in list order, or null. The pointer leads into the fault list itself, so
// that list must not change while it is in use.
template <typename Entry>
const Entry* FindBlock(const std::vector<Entry>& entries, std::uint64_t index, std::uint32_t address) {
  for (const Entry& entry : entries)
    if (Selects(entry.selector, index, address)) return &entry;
  return nullptr;
}

// Needs four bytes from at onwards; the callers get here only after IsBlockCommand has checked the
// length. Each byte is widened before its shift because a plain int could not hold a top byte of
// 0x80 or more moved up by 24. The bytes 00 01 00 00 give 0x00010000.
std::uint32_t BigEndian32(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::string BlockNote(const char* what, std::uint64_t index, std::uint32_t address) {
  // The longest note, "program block" with a 20-digit index and 8 address digits, takes 44
  // characters and the terminator, so it fits.
  char text[64];
  std::snprintf(text, sizeof text, "%s %llu @%08X", what, static_cast<unsigned long long>(index),
                static_cast<unsigned>(address));
  return text;
}

// Bytes 2 to 5 are the address and may hold anything. The size is tested first so that the
// indexing stays within the message.
bool IsBlockCommand(const Bytes& message, std::uint8_t op) {
  return message.size() == 8 && message[0] == kBlockHeader && message[1] == op && message[6] == 0x01 &&
         message[7] == 0x00;
}

void AnswerHandshake(UnitState& unit, const char* what, const Bytes& answer, const Bytes& extra,
                     UnitOutput& out) {
  TraceHost(unit, unit.message, what, out);
  Reply(unit, answer, "", out);
  Reply(unit, extra, "extra", out);
}

void StartProgramBlock(UnitState& unit, UnitOutput& out) {
  unit.blockAddress = BigEndian32(unit.message, 2);
  // The index is kept in the unit because the reply is chosen only when the block data is
  // complete; counting starts at 0.
  unit.blockIndex = unit.programsSeen++;
  // Decided before the command is traced, so the first unanswered block is already marked as such.
  // With silentAfter 4, blocks 0 to 3 are answered and block 4 silences the unit; with 0 the first
  // block does.
  if (unit.faults.silentAfter && unit.blockIndex >= *unit.faults.silentAfter) unit.silent = true;
  TraceHost(unit, unit.message, BlockNote("program block", unit.blockIndex, unit.blockAddress), out);
  unit.blockData.clear();
  unit.phase = ParsePhase::BlockData;
}

void FinishProgramBlock(UnitState& unit, UnitOutput& out) {
  TraceHost(unit, unit.blockData, "block data", out);
  // Stored before any fault is looked up, so a refused or unanswered block is in the FLASH all the
  // same.
  FlashWrite(unit.flash, unit.blockAddress, unit.blockData.data(), unit.blockData.size());
  const auto* custom = FindBlock(unit.faults.programReply, unit.blockIndex, unit.blockAddress);
  Reply(unit, custom ? custom->bytes : kProgramAck, custom ? "program reply fault" : "", out);
  if (const auto* extra = FindBlock(unit.faults.extraAfterProgram, unit.blockIndex, unit.blockAddress))
    Reply(unit, extra->bytes, "extra", out);
  unit.phase = ParsePhase::Header;
}

void SendReadback(const UnitState& unit, std::uint64_t index, std::uint32_t address, UnitOutput& out) {
  Bytes data(kFlashPageSize);
  FlashRead(unit.flash, address, data.data(), data.size());
  std::string note = "read-back";
  if (const auto* corrupt = FindBlock(unit.faults.corruptVerify, index, address)) {
    const std::size_t count = std::min<std::size_t>(corrupt->count, data.size());
    // Inverting changes every byte it touches, whatever was stored, so each of the count bytes is
    // a sure mismatch: an erased FF reads back as 00.
    for (std::size_t i = 0; i < count; ++i) data[i] ^= 0xFF;
    note += ", first " + std::to_string(count) + " bytes corrupted";
  }
  // Queued directly as one chunk: this is raw data without headers, and QueueFramed would cut it
  // up by whatever low nibbles it holds.
  if (!unit.silent) out.replies.push_back({data, note});
}

void AnswerVerifyBlock(UnitState& unit, UnitOutput& out) {
  const std::uint32_t address = BigEndian32(unit.message, 2);
  const std::uint64_t index = unit.verifiesSeen++;
  TraceHost(unit, unit.message, BlockNote("verify block", index, address), out);
  const auto* custom = FindBlock(unit.faults.verifyReply, index, address);
  Reply(unit, custom ? custom->bytes : kVerifyAck, custom ? "verify reply fault" : "", out);
  // A custom reply replaces the acknowledgement and also holds back the data, unless its entry
  // asks for both. Extra bytes come last in either case.
  if (!custom || custom->thenReadback) SendReadback(unit, index, address, out);
  if (const auto* extra = FindBlock(unit.faults.extraAfterVerify, index, address))
    Reply(unit, extra->bytes, "extra", out);
}

void FinishMessage(UnitState& unit, UnitOutput& out) {
  // Must come before the dispatch: StartProgramBlock moves the phase on to BlockData, and a later
  // reset to Header would make the block's data parse as commands.
  unit.phase = ParsePhase::Header;
  if (unit.message == kResetCommand)
    AnswerHandshake(unit, "reset", unit.faults.resetReply, unit.faults.extraAfterReset, out);
  else if (unit.message == kModeCommand)
    AnswerHandshake(unit, "program mode", unit.faults.modeReply, unit.faults.extraAfterMode, out);
  else if (IsBlockCommand(unit.message, kProgramOp))
    StartProgramBlock(unit, out);
  else if (IsBlockCommand(unit.message, kVerifyOp))
    AnswerVerifyBlock(unit, out);
  else
    TraceHost(unit, unit.message, "unknown, ignored", out);
}

}  // namespace

UnitState MakeUnit(const UnitFaults& faults) {
  UnitState unit;
  unit.faults = faults;
  return unit;
}

void UnitFeed(UnitState& unit, std::uint8_t byte, UnitOutput& out) {
  switch (unit.phase) {
    case ParsePhase::Header:
      unit.message.assign(1, byte);
      unit.bodyLeft = BodyLength(byte);
      unit.phase = ParsePhase::Body;
      // A header with low nibble 0 is a whole message already. Waiting for a body would decrement
      // bodyLeft from 0 and wrap it round.
      if (unit.bodyLeft == 0) FinishMessage(unit, out);
      break;
    case ParsePhase::Body:
      unit.message.push_back(byte);
      if (--unit.bodyLeft == 0) FinishMessage(unit, out);
      break;
    case ParsePhase::BlockData:
      unit.blockData.push_back(byte);
      if (unit.blockData.size() == kFlashPageSize) FinishProgramBlock(unit, out);
      break;
  }
}

void UnitFeed(UnitState& unit, const Bytes& bytes, UnitOutput& out) {
  for (const std::uint8_t byte : bytes) UnitFeed(unit, byte, out);
}

// Goes past Reply, so a silent unit still sends these bytes.
void UnitUnsolicited(UnitState& unit, UnitOutput& out) {
  const auto& lists = unit.faults.unsolicited;
  if (lists.empty()) return;
  // The index stops at the list count and is clamped to the last entry: with two lists, successive
  // triggers send 0, 1, 1 and so on. The empty check above keeps size() - 1 from wrapping.
  QueueFramed(lists[std::min(unit.nextUnsolicited, lists.size() - 1)], "unsolicited", out);
  if (unit.nextUnsolicited < lists.size()) ++unit.nextUnsolicited;
}

// Only the parsing position is reset; the FLASH, the block counters and the silence carry over to
// whatever is fed next.
void UnitDropPartial(UnitState& unit, UnitOutput& out) {
  if (unit.phase == ParsePhase::Body)
    out.hostLines.push_back(TraceLine(Direction::ToUnit, unit.message, "incomplete, dropped"));
  // With no data yet there is nothing to log, as the program command itself was traced when it was
  // complete.
  if (unit.phase == ParsePhase::BlockData && !unit.blockData.empty())
    out.hostLines.push_back(TraceLine(Direction::ToUnit, unit.blockData, "incomplete block data, dropped"));
  unit.phase = ParsePhase::Header;
  unit.message.clear();
  unit.blockData.clear();
}

}  // namespace qbxsim
