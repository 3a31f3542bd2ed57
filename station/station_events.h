#pragma once
// What the command words write, run, verify and read, tell on standard
// output: with --json one JSON object per line for each event, otherwise a
// few lines of plain text. Every line is built whole and written in one
// write(), so the lines of units served at once never mix inside a line.
#include <cstdint>
#include <string>
#include <string_view>

#include "station/json_line.h"

namespace qbxflash {

enum class StationFlow { Write, Verify, Read };

// "write", "verify", "read": the command word, as the report names it.
const char* FlowName(StationFlow flow);

enum class BlockAction { Programmed, Skipped, Retried, Failed, Same, Different, Read, WouldProgram };

// "programmed", "skipped", ...: the block event's "action".
const char* ActionName(BlockAction action);

// The counts of the result event and the report.
struct StationCounts {
  uint64_t blocks = 0;  // the command's blocks, done or not
  uint64_t programmed = 0;
  uint64_t skipped = 0;    // held the file's bytes already: not programmed
  uint64_t retries = 0;    // tries after the first, over all blocks
  uint64_t failed = 0;     // no try went through
  uint64_t different = 0;  // verify: the unit holds other bytes than the file
  // write --dry-run: nothing is programmed; wouldProgram counts the blocks
  // that would have been.
  bool dryRun = false;
  uint64_t wouldProgram = 0;
};

// The counts as the result event and the report give them, "blocks" to
// "different", and a dry run's "dry_run" and "would_program".
void AddCounts(JsonLine& line, const StationCounts& counts);

// "1 block", "12 blocks".
std::string BlockCount(uint64_t count);
// "1 try", "3 tries".
std::string TryCount(unsigned attempts);

// How a unit's command ended: done, failed, or stopped by Ctrl-C, F1 or an
// ending signal before it could finish.
enum class UnitEnding { Done, Failed, Stopped };

// How a unit's command with this exit status ended: 0 done, above 128 an
// ending signal's (or F1's) stop, else failed.
UnitEnding EndingOf(int status);

// The event lines, without a line end. A port that is not empty is added
// as "port" after "event", which tells the units of one run apart; the
// start event names its port always, with the command, the file (read:
// OUT) and the rate, so that a line read alone says what ran where.
std::string StartEvent(StationFlow flow, std::string_view file, std::string_view port, long baud);
// The handshakes are done; alreadyInProgramMode: the unit answered the
// reset as a unit left in program mode by a run that did not finish.
std::string UnitEvent(bool alreadyInProgramMode, std::string_view port = {});
// attempts: the tries so far, 1 for a block that went through at once.
std::string BlockEvent(uint32_t address, BlockAction action, unsigned attempts, std::string_view port = {});
// reason: what went wrong, as standard error says it; "" when ok.
std::string ResultEvent(const StationCounts& counts, bool ok, int status, double seconds,
                        std::string_view reason, std::string_view port = {});

// The plain-text lines, without a line end: what is done, to which port,
// at which rate, and how many blocks.
std::string StartText(StationFlow flow, std::string_view file, std::string_view port, long baud,
                      uint64_t blocks);
// A block worth a line of its own (retried, failed, different, would be
// programmed); "" for one
// that went as it should, which the plain text does not tell one by one.
// why, when not empty, says what was wrong with the try (retried, failed).
std::string BlockText(uint32_t address, BlockAction action, unsigned attempts, std::string_view why = {});
// "Done: ...", "Failed: ..." or "Interrupted: ...", the counts and the time
// taken. done: the blocks gone through (programmed or skipped, compared,
// read), which an interrupted command tells of.
std::string ResultText(StationFlow flow, const StationCounts& counts, UnitEnding ending, double seconds,
                       uint64_t done);

// The line and its line end in one write(). Best effort: a script that
// closed its end of the pipe gets no more lines.
void WriteLineWhole(int fd, const std::string& line);

}  // namespace qbxflash
