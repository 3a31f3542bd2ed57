#include "station/station_events.h"

#include "base/hex_text.h"
#include "base/write_all.h"
#include "station/decimal_text.h"
#include "station/json_line.h"

namespace qbxflash {

namespace {

JsonLine EventLine(std::string_view event, std::string_view port) {
  JsonLine line;
  AddString(line, "event", event);
  // A run on one unit passes no port, and its events then have no "port" key at all rather than an
  // empty one.
  if (!port.empty()) AddString(line, "port", port);
  return line;
}

// "1 block", "12 blocks".
std::string Count(uint64_t count, const char* one, const char* many) {
  // Zero takes the plural: "0 retries".
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

std::string Retries(uint64_t count) { return Count(count, "retry", "retries"); }

// "9 of 12 blocks".
std::string OfBlocks(uint64_t count, uint64_t blocks) {
  return std::to_string(count) + " of " + BlockCount(blocks);
}

std::string Address(uint32_t address) { return "0x" + FormatHex(address); }

// A dry run's write: what it would have done.
std::string DryRunText(const StationCounts& counts, bool ok) {
  const std::string would = " would be programmed, " + std::to_string(counts.skipped) + " skipped";
  if (ok) return "Dry run done: " + BlockCount(counts.wouldProgram) + would;
  return "Dry run failed: " + OfBlocks(counts.wouldProgram, counts.blocks) + would + ", " +
         std::to_string(counts.failed) + " failed";
}

// For a run that went well. Verify and read can name the total of blocks, as success means that
// all of them went through; a write has to split them into programmed and skipped.
std::string DoneText(StationFlow flow, const StationCounts& counts) {
  switch (flow) {
    case StationFlow::Write:
      return BlockCount(counts.programmed) + " programmed, " + std::to_string(counts.skipped) + " skipped";
    case StationFlow::Verify: return BlockCount(counts.blocks) + " the same";
    case StationFlow::Read: return BlockCount(counts.blocks) + " read";
  }
  return {};
}

std::string FailedText(StationFlow flow, const StationCounts& counts, uint64_t done) {
  const std::string failed = std::to_string(counts.failed) + " failed";
  switch (flow) {
    case StationFlow::Write:
      return OfBlocks(counts.programmed, counts.blocks) + " programmed, " + std::to_string(counts.skipped) +
             " skipped, " + failed;
    case StationFlow::Verify: return OfBlocks(counts.different, counts.blocks) + " different, " + failed;
    case StationFlow::Read: return OfBlocks(done, counts.blocks) + " read, " + failed;
  }
  return {};
}

// What a command stopped halfway had got through.
std::string InterruptedText(StationFlow flow, const StationCounts& counts, uint64_t done) {
  switch (flow) {
    case StationFlow::Write:
      return OfBlocks(counts.programmed, counts.blocks) + " programmed, " + std::to_string(counts.skipped) +
             " skipped";
    case StationFlow::Verify:
      return OfBlocks(done, counts.blocks) + " compared, " + std::to_string(counts.different) + " different";
    case StationFlow::Read: return OfBlocks(done, counts.blocks) + " read";
  }
  return {};
}

std::string EndingText(StationFlow flow, const StationCounts& counts, UnitEnding ending, uint64_t done) {
  switch (ending) {
    case UnitEnding::Done: return "Done: " + DoneText(flow, counts);
    case UnitEnding::Failed: return "Failed: " + FailedText(flow, counts, done);
    case UnitEnding::Stopped: return "Interrupted: " + InterruptedText(flow, counts, done);
  }
  return {};
}

// ": why" after a block's line, when there is a why.
std::string Because(std::string_view why) { return why.empty() ? std::string() : ": " + std::string(why); }

}  // namespace

std::string BlockCount(uint64_t count) { return Count(count, "block", "blocks"); }

UnitEnding EndingOf(int status) {
  if (status == 0) return UnitEnding::Done;
  return status > 128 ? UnitEnding::Stopped : UnitEnding::Failed;
}

std::string TryCount(unsigned attempts) { return Count(attempts, "try", "tries"); }

// The words end up in the report as the value of "command", so changing one changes what its
// readers see.
const char* FlowName(StationFlow flow) {
  switch (flow) {
    case StationFlow::Write: return "write";
    case StationFlow::Verify: return "verify";
    case StationFlow::Read: return "read";
  }
  // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new flow is not handled.
  return "";
}

const char* ActionName(BlockAction action) {
  switch (action) {
    case BlockAction::Programmed: return "programmed";
    case BlockAction::Skipped: return "skipped";
    case BlockAction::Retried: return "retried";
    case BlockAction::Failed: return "failed";
    case BlockAction::Same: return "same";
    case BlockAction::Different: return "different";
    case BlockAction::Read: return "read";
    case BlockAction::WouldProgram: return "would-program";
  }
  return "";
}

void AddCounts(JsonLine& line, const StationCounts& counts) {
  AddUnsigned(line, "blocks", counts.blocks);
  AddUnsigned(line, "programmed", counts.programmed);
  AddUnsigned(line, "skipped", counts.skipped);
  AddUnsigned(line, "retries", counts.retries);
  AddUnsigned(line, "failed", counts.failed);
  AddUnsigned(line, "different", counts.different);
  if (!counts.dryRun) return;
  AddBool(line, "dry_run", true);
  AddUnsigned(line, "would_program", counts.wouldProgram);
}

std::string StartEvent(StationFlow flow, std::string_view file, std::string_view port, long baud) {
  JsonLine line = EventLine("start", port);
  AddString(line, "command", FlowName(flow));
  AddString(line, "file", file);
  AddSigned(line, "baud", baud);
  return JsonText(line);
}

std::string UnitEvent(bool alreadyInProgramMode, std::string_view port) {
  JsonLine line = EventLine("unit", port);
  AddBool(line, "already_in_program_mode", alreadyInProgramMode);
  return JsonText(line);
}

std::string BlockEvent(uint32_t address, BlockAction action, unsigned attempts, std::string_view port) {
  JsonLine line = EventLine("block", port);
  // A plain number here, while BlockText shows the same address in hex with "0x".
  AddUnsigned(line, "address", address);
  AddString(line, "action", ActionName(action));
  AddUnsigned(line, "attempts", attempts);
  return JsonText(line);
}

std::string ResultEvent(const StationCounts& counts, bool ok, int status, double seconds,
                        std::string_view reason, std::string_view port) {
  JsonLine line = EventLine("result", port);
  AddBool(line, "ok", ok);
  AddSigned(line, "status", status);
  AddCounts(line, counts);
  AddDouble(line, "seconds", seconds);
  AddString(line, "reason", reason);
  return JsonText(line);
}

std::string StartText(StationFlow flow, std::string_view file, std::string_view port, long baud,
                      uint64_t blocks) {
  const std::string line = std::string(port) + " at " + std::to_string(baud) + " bit/s";
  switch (flow) {
    case StationFlow::Write:
      return "Writing " + std::string(file) + " to " + line + ": " + BlockCount(blocks) + ".";
    case StationFlow::Verify:
      return "Verifying " + std::string(file) + " on " + line + ": " + BlockCount(blocks) + ".";
    case StationFlow::Read:
      // A read goes the other way, so the port is the source and the file comes last.
      return "Reading " + BlockCount(blocks) + " from " + line + " into " + std::string(file) + ".";
  }
  return {};
}

std::string BlockText(uint32_t address, BlockAction action, unsigned attempts, std::string_view why) {
  switch (action) {
    case BlockAction::Retried:
      return "Block " + Address(address) + ": retrying after " + TryCount(attempts) + Because(why) + ".";
    case BlockAction::Failed:
      return "Block " + Address(address) + " failed after " + TryCount(attempts) + Because(why) + ".";
    case BlockAction::Different: return "Block " + Address(address) + " differs from the file.";
    case BlockAction::WouldProgram: return "Block " + Address(address) + " would be programmed.";
    default: return {};
  }
}

std::string ResultText(StationFlow flow, const StationCounts& counts, UnitEnding ending, double seconds,
                       uint64_t done) {
  if (counts.dryRun && ending != UnitEnding::Stopped) {
    return DryRunText(counts, ending == UnitEnding::Done) + ", " + Retries(counts.retries) + " in " +
           FixedDecimal(seconds < 0 ? 0 : seconds, 1) + " s.";
  }
  const std::string time = FixedDecimal(seconds < 0 ? 0 : seconds, 1);
  return EndingText(flow, counts, ending, done) + ", " + Retries(counts.retries) + " in " + time + " s.";
}

// The line end is joined on before the call: written separately, another thread's line could come
// between the two. The result of the write is dropped, so a caller does not learn of a failure.
void WriteLineWhole(int fd, const std::string& line) { WriteAll(fd, line + '\n'); }

}  // namespace qbxflash
