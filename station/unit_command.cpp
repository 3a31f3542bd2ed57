#include "station/unit_command.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/hex_text.h"
#include "device/block_commands.h"
#include "device/unit_handshake.h"
#include "platform/serial_port.h"
#include "station/given_bytes.h"

namespace qbxflash {

namespace {

using Clock = std::chrono::steady_clock;

// While waiting for a unit to be switched on, each reset waits this long
// for its answer after the reset's own pause: a try about every half second.
constexpr int kUnitProbeMs = 60;
// Before a retry the line must have been silent this long.
constexpr int kQuietMs = 50;

// Given to the device calls that take a watch; what happens here is told through the Job's view
// instead.
const ProtocolWatch kNobody{};

// One unit's command as it goes.
struct Job {
  StationLink& station;
  UnitLink link;
  const UnitCommandSettings& settings;
  UnitCommandView& view;
  UnitCommandResult& result;
  UnitPhase working;  // writing, verifying or reading, once the handshakes are done
  Clock::time_point started = Clock::now();
  UnitProgress progress;
  const BlockLayout* image = nullptr;  // what the unit gets: the file's, or a station's unit's own
};

void TellProgress(Job& job, UnitPhase phase) {
  job.progress.phase = phase;
  job.progress.elapsedSeconds = std::chrono::duration<double>(Clock::now() - job.started).count();
  StationEvent event = UnitEventOf(job.view, EventKind::Progress);
  event.progress = job.progress;
  TellUnitEvent(job.view, std::move(event));
}

void TellBlock(Job& job, uint32_t address, BlockAction action, unsigned attempts,
               const std::string& why = {}) {
  StationEvent event = UnitEventOf(job.view, EventKind::Block);
  event.address = address;
  event.action = action;
  event.attempts = attempts;
  event.why = why;
  TellUnitEvent(job.view, std::move(event));
}

void BlockDone(Job& job) {
  ++job.result.done;
  ++job.progress.blocksDone;
  TellProgress(job, job.working);
}

// A link that gave up: the unit's silence, or the port's failure.
int LinkFailure(Job& job, uint16_t status, const std::string& during) {
  if (status == kLinkTimedOut) {
    job.result.failure =
        "the unit did not answer " + during + " within " + std::to_string(job.settings.timeoutMs) +
        " ms: is it switched on, on this port, at this rate, and does the cable carry RTS/CTS?";
    return job.result.status = kExitNoAnswer;
  }
  job.result.failure = "the port failed " + during + ": " + SerialLastError(job.station.port);
  return job.result.status = kExitPort;
}

// LinkFailure for a block's steps, which answer whether the command goes
// on: it does not.
bool LinkFailed(Job& job, uint16_t status, const std::string& during) {
  LinkFailure(job, status, during);
  return false;
}

// For a unit that did answer, but not with what the command needs; verify also ends here when
// blocks differ.
int WrongAnswer(Job& job, const std::string& what) {
  job.result.failure = what;
  return job.result.status = kExitFailed;
}

// Waits for nothing but the time (a byte or the stop ends it early).
void PauseUntil(StationLink& station, Clock::time_point until) {
  for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
    AwaitActivity(*station.waits,
                  static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
  }
}

// One short reset, as a slot looks for its unit.
ResetReply Probe(StationLink& station, const UnitCommandSettings& settings) {
  const UnitLink link = StationUnitLink(station);
  link.flush(link.context);
  station.timeoutMs = kUnitProbeMs;
  const ResetReply reset = ResetUnit(link, kNobody);
  station.timeoutMs = settings.timeoutMs;
  return reset;
}

bool KeepWaiting(const UnitArrival& arrival) {
  return arrival.keepWaiting == nullptr || arrival.keepWaiting(arrival.context);
}

// A station's slot: the reset about every probeMs until a unit answers;
// result.noUnit when the slot is to wait no more.
ResetReply ProbeUntilAnswered(Job& job) {
  const UnitArrival& arrival = job.settings.arrival;
  for (;;) {
    const Clock::time_point next = Clock::now() + std::chrono::milliseconds(arrival.probeMs);
    const ResetReply reset = Probe(job.station, job.settings);
    if (reset.status != kLinkTimedOut) return reset;
    if (!KeepWaiting(arrival)) {
      job.result.noUnit = true;
      return reset;
    }
    PauseUntil(job.station, next);
    if (!KeepWaiting(arrival)) {
      job.result.noUnit = true;
      return reset;
    }
  }
}

// The reset, repeated about every half second while a unit may still be
// switched on; the last try's reply.
ResetReply ResetUntilAnswered(Job& job) {
  if (job.settings.arrival.probeMs > 0) return ProbeUntilAnswered(job);
  const bool waiting = job.settings.waitUnitSeconds > 0;
  const Clock::time_point giveUp = Clock::now() +
                                   std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(job.settings.waitUnitSeconds));
  for (;;) {
    if (waiting) job.station.timeoutMs = kUnitProbeMs;
    const ResetReply reset = ResetUnit(job.link, kNobody);
    job.station.timeoutMs = job.settings.timeoutMs;
    if (reset.status != kLinkTimedOut || !waiting || Clock::now() >= giveUp) return reset;
    job.link.flush(job.link.context);  // what a unit waking up said
  }
}

// The bytes as the unit gave them, "92 04 00 91 2F 92 04 00".
std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + FormatHexByte(bytes[i]);
  return text;
}

// What came after the reset's first two bytes, against what should have:
// the reset's closing message, then with askProgramMode the answer to
// E1 96 and its closing message ("xx" for the byte no one looks at).
std::string WrongHandshakeText(const ResetReply& reset, const HandshakeReply& rest, bool askProgramMode) {
  const uint8_t resetBytes[] = {reset.header, reset.answer};
  return "the unit answered the program-mode handshake with " +
         HexBytes(rest.bytes.data(), static_cast<size_t>(rest.received)) + " after the reset's " +
         HexBytes(resetBytes, 2) + ", not " + (askProgramMode ? "92 04 xx 91 2E 92 04 xx" : "92 04 xx");
}

// A station's unit has answered: the image it gets, and its start told.
bool UnitArrived(Job& job) {
  const UnitArrival& arrival = job.settings.arrival;
  if (arrival.arrived == nullptr) return true;
  std::string why;
  const BlockLayout* image = arrival.arrived(arrival.context, &why);
  if (image == nullptr) {
    job.result.noUnit = true;
    job.result.failure = why;
    return false;
  }
  job.image = image;
  job.started = Clock::now();
  job.result.counts.blocks = image->blocks.size();
  job.progress.blocksTotal = image->blocks.size();
  TellProgress(job, UnitPhase::Handshake);
  return true;
}

int Handshake(Job& job) {
  TellProgress(job, job.settings.arrival.probeMs > 0 ? UnitPhase::Waiting : UnitPhase::Handshake);
  const uint16_t flushed = FlushUnitLine(job.link);
  if (flushed != 0) return LinkFailure(job, flushed, "when its buffers were emptied");
  const ResetReply reset = ResetUntilAnswered(job);
  if (job.result.noUnit) return kExitDone;
  if (reset.status != 0) return LinkFailure(job, reset.status, "the reset");
  if (!UnitArrived(job)) return kExitDone;
  if (reset.header != 0x91 || reset.kind == ResetAnswer::Unexpected) {
    return WrongAnswer(job, "the unit answered the reset with " + FormatHexByte(reset.header) + " " +
                                FormatHexByte(reset.answer) + ", not 91 12 or 91 2E");
  }
  const bool askProgramMode = reset.kind != ResetAnswer::InProgramMode;
  const HandshakeReply rest = FinishHandshake(job.link, kNobody, askProgramMode);
  if (rest.status != 0) return LinkFailure(job, rest.status, "the program-mode handshake");
  if (rest.wrongBytes != 0) return WrongAnswer(job, WrongHandshakeText(reset, rest, askProgramMode));
  StationEvent event = UnitEventOf(job.view, EventKind::Unit);
  event.alreadyInProgramMode = !askProgramMode;
  TellUnitEvent(job.view, std::move(event));
  TellProgress(job, job.working);
  return kExitDone;
}

std::string BlockName(uint32_t address) { return "block 0x" + FormatHex(address); }

// Whether the unit holds block already; false also when it could not say,
// and then the line is drained before the block is programmed.
bool HoldsAlready(Job& job, const BlockBuffer& block, uint16_t* status) {
  // The false result has two meanings, so the caller must look at status first: nonzero is a link
  // failure that ends the command, zero means that the block has to be programmed.
  const BlockReadBack read = ReadUnitBlock(job.link, kNobody, block.startAddress);
  *status = read.reply.status;
  if (read.received) return read.bytes == block.bytes;
  if (*status == 0) DrainUntilQuiet(job.station, kQuietMs, job.settings.timeoutMs);
  return false;
}

// "the unit answered Program Block with 62 3A, not 61 3A".
std::string WrongReply(const char* command, const BlockReply& reply, uint8_t commandByte) {
  return std::string("the unit answered ") + command + " with " + HexBytes(reply.bytes.data(), 2) +
         ", not 61 " + FormatHexByte(commandByte);
}

// What was wrong with a try of block: the reply to Program Block, the
// reply to Verify Block, or the bytes read back.
std::string WrongTry(const BlockBuffer& block, const BlockReply& program,
                     const BlockVerification& verification) {
  if (!program.expected) return WrongReply("Program Block", program, kProgramCommand);
  if (!verification.readBack.received) {
    return WrongReply("Verify Block", verification.readBack.reply, kVerifyCommand);
  }
  const uint32_t first = block.startAddress + static_cast<uint32_t>(verification.firstMismatch);
  return "the read-back differs from the block in " + std::to_string(verification.mismatches) + " byte" +
         (verification.mismatches == 1 ? "" : "s") + ", the first at 0x" + FormatHex(first);
}

// Programs and verifies block, again after a wrong reply or read-back, up
// to the retries; false when the command ends here.
bool ProgramWithRetries(Job& job, const BlockBuffer& block) {
  for (unsigned attempts = 1;; ++attempts) {
    const BlockReply program = ProgramUnitBlock(job.link, kNobody, block);
    if (program.status != 0) return LinkFailed(job, program.status, "to " + BlockName(block.startAddress));
    BlockVerification verification;
    bool done = program.expected;
    if (done) {
      verification = VerifyUnitBlock(job.link, kNobody, block);
      const uint16_t status = verification.readBack.reply.status;
      if (status != 0) return LinkFailed(job, status, "to " + BlockName(block.startAddress));
      done = Succeeded(verification);
    }
    if (done) {
      ++job.result.counts.programmed;
      job.result.written.push_back(block.startAddress);
      TellBlock(job, block.startAddress, BlockAction::Programmed, attempts);
      return true;
    }
    const std::string why = WrongTry(block, program, verification);
    if (attempts > static_cast<unsigned>(job.settings.retries)) {
      ++job.result.counts.failed;
      TellBlock(job, block.startAddress, BlockAction::Failed, attempts, why);
      WrongAnswer(job, BlockName(block.startAddress) + " failed after " + TryCount(attempts) + ": " + why);
      return false;
    }
    ++job.result.counts.retries;
    TellBlock(job, block.startAddress, BlockAction::Retried, attempts, why);
    TellProgress(job, UnitPhase::Retry);
    DrainUntilQuiet(job.station, kQuietMs, job.settings.timeoutMs);
  }
}

// A read-back that did not come as it should ends verify, read and a write
// that keeps the unit's own bytes: there is nothing to compare or to keep.
bool ReadBlock(Job& job, uint32_t address, BlockReadBack* read) {
  *read = ReadUnitBlock(job.link, kNobody, address);
  if (read->reply.status != 0) return LinkFailed(job, read->reply.status, "to " + BlockName(address));
  if (read->received) return true;
  ++job.result.counts.failed;
  TellBlock(job, address, BlockAction::Failed, 1, WrongReply("Verify Block", read->reply, kVerifyCommand));
  WrongAnswer(job, "the unit answered the Verify Block command of " + BlockName(address) + " with " +
                       FormatHexByte(read->reply.bytes[0]) + " " + FormatHexByte(read->reply.bytes[1]));
  return false;
}

// With --keep-unwritten: the bytes of block the file gives, when it does not
// give them all; false when the block is the file's whole.
bool KeepsUnitBytes(const Job& job, const BlockBuffer& block, BlockMask* mask) {
  if (!job.settings.keepUnwritten || job.settings.given == nullptr) return false;
  *mask = GivenMask(*job.settings.given, block.startAddress);
  return !mask->all();
}

// What a write is to leave in the block, and whether the unit holds it
// already as far as the read before it tells (compared: there was one).
struct Planned {
  BlockBuffer block;
  bool compared = false;
  bool same = false;
};

// A block the file gives only in part takes the unit's own bytes around
// the file's: that read also serves --skip-same. A dry run without
// --skip-same sends no read, as it would not for a whole block.
bool PlanBlock(Job& job, const BlockBuffer& block, Planned* planned) {
  planned->block = block;
  BlockMask mask;
  const bool readFirst = !job.settings.dryRun || job.settings.skipSame;
  if (!readFirst || !KeepsUnitBytes(job, block, &mask)) return true;
  BlockReadBack read;
  if (!ReadBlock(job, block.startAddress, &read)) return false;
  KeepUnitBytes(planned->block, read.bytes, mask);
  planned->compared = true;
  planned->same = read.bytes == planned->block.bytes;
  return true;
}

bool WriteBlock(Job& job, const BlockBuffer& file) {
  Planned planned;
  if (!PlanBlock(job, file, &planned)) return false;
  const BlockBuffer& block = planned.block;
  if (job.settings.skipSame) {
    uint16_t status = 0;
    const bool same = planned.compared ? planned.same : HoldsAlready(job, block, &status);
    if (status != 0) return LinkFailed(job, status, "to " + BlockName(block.startAddress));
    if (same) {
      ++job.result.counts.skipped;
      TellBlock(job, block.startAddress, BlockAction::Skipped, 1);
      return true;
    }
  }
  if (job.settings.dryRun) {
    ++job.result.counts.wouldProgram;
    job.result.wouldWrite.push_back(block.startAddress);
    TellBlock(job, block.startAddress, BlockAction::WouldProgram, 1);
    return true;
  }
  return ProgramWithRetries(job, block);
}

// After count reads of the block at address, no two alike: true when
// another is to come, false (the command ending) once the retries are used.
bool ReadAgain(Job& job, uint32_t address, unsigned count) {
  if (count >= 2 + static_cast<unsigned>(job.settings.retries)) {
    ++job.result.counts.failed;
    TellBlock(job, address, BlockAction::Failed, count);
    WrongAnswer(job, "no two of the " + std::to_string(count) + " reads of " + BlockName(address) +
                         " agree: the line or the unit garbles its read-back");
    return false;
  }
  if (count < 2) return true;
  ++job.result.counts.retries;
  TellBlock(job, address, BlockAction::Retried, count);
  TellProgress(job, UnitPhase::Retry);
  return true;
}

// The block at address as read, or with --confirm as two reads agree on
// it; false when the command ends here.
bool ReadAgreed(Job& job, uint32_t address, BlockBuffer* block) {
  std::vector<std::array<uint8_t, kBlockSize>> reads;
  for (;;) {
    BlockReadBack back;
    if (!ReadBlock(job, address, &back)) return false;
    const auto count = static_cast<unsigned>(reads.size()) + 1;
    if (!job.settings.confirm || std::find(reads.begin(), reads.end(), back.bytes) != reads.end()) {
      block->startAddress = address;
      block->bytes = back.bytes;
      TellBlock(job, address, BlockAction::Read, count);
      return true;
    }
    reads.push_back(back.bytes);
    if (!ReadAgain(job, address, count)) return false;
  }
}

// Clears what an earlier command left in result, so its counts and lists start empty, and sets the
// timeout that ResetUntilAnswered later puts back.
Job StartJob(StationLink& station, const UnitCommandSettings& settings, UnitCommandView& view,
             UnitCommandResult& result, uint64_t blocks, UnitPhase working) {
  station.timeoutMs = settings.timeoutMs;
  result = UnitCommandResult{};
  result.counts.blocks = blocks;
  Job job{station, StationUnitLink(station), settings, view, result, working, Clock::now(), {}};
  job.progress.blocksTotal = blocks;
  return job;
}

// Takes the outcome from result.status alone, so a failure must be recorded there before this is
// called.
void Finished(Job& job) {
  TellProgress(job, job.result.status == kExitDone ? UnitPhase::Done : UnitPhase::Failed);
}

}  // namespace

void TellUnitEvent(UnitCommandView& view, StationEvent event) {
  if (view.holding) return view.held.push_back(std::move(event));
  TellEvent(*view.outlet, std::move(event));
}

void TellHeldEvents(UnitCommandView& view) {
  std::vector<StationEvent> held;
  held.swap(view.held);
  for (StationEvent& event : held) TellEvent(*view.outlet, std::move(event));
}

namespace {

int NoDescriptor(void*) { return -1; }
short NoEvents(void*) { return 0; }
void TellHeld(void* context) { TellHeldEvents(*static_cast<UnitCommandView*>(context)); }
void NothingToService(void*, short) {}

}  // namespace

WaitSource HeldEventsSource(UnitCommandView& view) {
  view.holding = true;
  return WaitSource{&view, NoDescriptor, NoEvents, TellHeld, NothingToService, nullptr, nullptr, false};
}

StationEvent UnitEventOf(const UnitCommandView& view, EventKind kind) {
  StationEvent event;
  event.kind = kind;
  event.flow = view.unit.flow;
  event.port = view.unit.port;
  event.device = view.unit.device;
  event.unit = view.unit.unit;
  event.units = view.unit.units;
  event.station = view.unit.station;
  event.serial = view.unit.serial;
  return event;
}

void WriteUnit(StationLink& station, const BlockLayout& image, const UnitCommandSettings& settings,
               UnitCommandView& view, UnitCommandResult& result) {
  Job job = StartJob(station, settings, view, result, image.blocks.size(), UnitPhase::Writing);
  job.image = &image;
  result.counts.dryRun = settings.dryRun;
  if (Handshake(job) != kExitDone) return Finished(job);
  if (result.noUnit) return;
  for (const BlockBuffer& block : job.image->blocks) {
    if (!WriteBlock(job, block)) return Finished(job);
    BlockDone(job);
  }
  return Finished(job);
}

Departure AwaitDeparture(StationLink& station, const UnitCommandSettings& settings, int goneAfterMs) {
  Clock::time_point lastAnswer = Clock::now();
  for (;;) {
    if (!KeepWaiting(settings.arrival)) return Departure::Stopped;
    const Clock::time_point next = Clock::now() + std::chrono::milliseconds(settings.arrival.probeMs);
    const ResetReply reset = Probe(station, settings);
    if (reset.status == 0) {
      lastAnswer = Clock::now();
    } else if (reset.status != kLinkTimedOut) {
      return Departure::PortFailed;
    } else if (Clock::now() - lastAnswer >= std::chrono::milliseconds(goneAfterMs)) {
      return Departure::Gone;
    }
    if (!KeepWaiting(settings.arrival)) return Departure::Stopped;
    PauseUntil(station, next);
  }
}

void VerifyUnit(StationLink& station, const BlockLayout& image, const UnitCommandSettings& settings,
                UnitCommandView& view, UnitCommandResult& result) {
  Job job = StartJob(station, settings, view, result, image.blocks.size(), UnitPhase::Verifying);
  if (Handshake(job) != kExitDone) return Finished(job);
  for (const BlockBuffer& block : image.blocks) {
    BlockReadBack read;
    if (!ReadBlock(job, block.startAddress, &read)) return Finished(job);
    BlockMask mask;
    const bool same = KeepsUnitBytes(job, block, &mask) ? SameWhereGiven(block, read.bytes, mask)
                                                        : read.bytes == block.bytes;
    if (!same) {
      ++job.result.counts.different;
      job.result.different.push_back(block.startAddress);
    }
    TellBlock(job, block.startAddress, same ? BlockAction::Same : BlockAction::Different, 1);
    BlockDone(job);
  }
  if (job.result.counts.different != 0) {
    WrongAnswer(job, std::to_string(job.result.counts.different) + " of " +
                         std::to_string(image.blocks.size()) + " blocks differ from the file");
  }
  return Finished(job);
}

void ReadUnit(StationLink& station, uint32_t address, uint64_t length, const UnitCommandSettings& settings,
              UnitCommandView& view, UnitCommandResult& result, BlockLayout* read) {
  const uint64_t blocks = BlocksCovering(address, length);
  Job job = StartJob(station, settings, view, result, blocks, UnitPhase::Reading);
  read->blocks.clear();
  read->entryAddress = 0;
  if (Handshake(job) != kExitDone) return Finished(job);
  const uint32_t first = address - address % kBlockSize;
  for (uint64_t index = 0; index < blocks; ++index) {
    BlockBuffer block;
    if (!ReadAgreed(job, static_cast<uint32_t>(first + index * kBlockSize), &block)) return Finished(job);
    read->blocks.push_back(block);
    BlockDone(job);
  }
  return Finished(job);
}

uint64_t BlocksCovering(uint32_t address, uint64_t length) {
  const uint64_t end = uint64_t{address} + length;
  return (end + kBlockSize - 1) / kBlockSize - address / kBlockSize;
}

}  // namespace qbxflash
