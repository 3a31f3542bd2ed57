/*
 * Joins block assembly to the unit: blocks built from the firmware file's records go to two
 * callbacks that program and verify them over the link. Both callbacks leave their result in one
 * shared UnitCommands, and once assembly returns, that result and the way assembly ended give the
 * run's outcome.
 */
#include "image/programming_run.h"

#include <string>

#include "console/console_output.h"
#include "image/firmware_file.h"

namespace {

void PrintEvent(void*, const RunEvent& event) {
  for (const std::string& line : RunEventLines(event)) PrintLine(line);
}

// The unit's block commands; the outcome of the one that ends the run is
// kept for the ending.
struct UnitCommands {
  const UnitLink& link;
  BlockOutcome stop = BlockOutcome::Done;
};

bool ProgramOnUnit(void* context, const BlockBuffer& block) {
  UnitCommands& commands = *static_cast<UnitCommands*>(context);
  // The bool returned says only done or not done; the outcome itself stays in commands, so that
  // RunOutcomeOf can tell Quit from other stops.
  commands.stop = ProgramBlock(block, commands.link);
  return commands.stop == BlockOutcome::Done;
}

bool VerifyOnUnit(void* context, const BlockBuffer& block) {
  UnitCommands& commands = *static_cast<UnitCommands*>(context);
  commands.stop = VerifyBlock(block, commands.link);
  return commands.stop == BlockOutcome::Done;
}

}  // namespace

GridReader FirmwareGridReader() { return {SourceOf(FirmwareSource()), {nullptr, PrintEvent}}; }

RunOutcome ProgrammingRun(const UnitLink& link) {
  GridReader reader = FirmwareGridReader();
  UnitCommands commands{link};
  const AssemblyEnd end = AssembleBlocks(reader, {&commands, ProgramOnUnit, VerifyOnUnit});
  return RunOutcomeOf(end, commands.stop);
}

RunOutcome RunOutcomeOf(AssemblyEnd end, BlockOutcome stop) {
  switch (end) {
    case AssemblyEnd::LastRecord: return RunOutcome::Terminate;
    case AssemblyEnd::Misaligned: return RunOutcome::Abort;
    case AssemblyEnd::PastEnd: return RunOutcome::PastEnd;
    case AssemblyEnd::Stopped: break;
  }
  // Reached only for Stopped, the one ending in which stop counts.
  return stop == BlockOutcome::Quit ? RunOutcome::Abort : RunOutcome::ClosePortAndTerminate;
}
