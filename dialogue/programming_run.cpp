#include "dialogue/programming_run.h"

#include <string>

#include "base/visible_text.h"
#include "console/console_output.h"
#include "formats/run_events.h"

namespace qbxflash {

namespace {

// The digits and record types in these lines are the file's own bytes.
void PrintEvent(void*, const RunEvent& event) {
  for (const std::string& line : RunEventLines(event)) PrintLine(VisibleText(line));
}

// The unit's block commands; the outcome of the one that ends the run is
// kept for the ending.
struct UnitCommands {
  const BlockDialogue& dialogue;
  BlockOutcome stop = BlockOutcome::Done;
};

bool ProgramOnUnit(void* context, const BlockBuffer& block) {
  UnitCommands& commands = *static_cast<UnitCommands*>(context);
  commands.stop = ProgramBlock(block, commands.dialogue);
  return commands.stop == BlockOutcome::Done;
}

bool VerifyOnUnit(void* context, const BlockBuffer& block) {
  UnitCommands& commands = *static_cast<UnitCommands*>(context);
  commands.stop = VerifyBlock(block, commands.dialogue);
  return commands.stop == BlockOutcome::Done;
}

}  // namespace

GridReader FirmwareGridReader(FileSource& firmware) { return {SourceOf(firmware), {nullptr, PrintEvent}}; }

RunOutcome ProgrammingRun(const BlockDialogue& dialogue, FileSource& firmware) {
  GridReader reader = FirmwareGridReader(firmware);
  UnitCommands commands{dialogue};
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
  return stop == BlockOutcome::Quit ? RunOutcome::Abort : RunOutcome::ClosePortAndTerminate;
}

}  // namespace qbxflash
