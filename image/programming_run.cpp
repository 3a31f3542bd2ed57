#include "image/programming_run.h"

RunOutcome ProgrammingRun(const BlockDialogue& dialogue) {
  const BlockOperations unitCommands{
      [&dialogue](const BlockBuffer& block) { return ProgramBlock(block, dialogue); },
      [&dialogue](const BlockBuffer& block) { return VerifyBlock(block, dialogue); },
  };
  SRecordReader reader = FirmwareReader();
  return AssembleBlocks(reader, unitCommands);
}
