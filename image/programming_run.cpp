#include "image/programming_run.h"

#include "device/block_commands.h"

RunOutcome ProgrammingRun(const UnitLink& link) {
  const BlockOperations unitCommands{
      [&link](const BlockBuffer& block) { return ProgramBlock(block, link); },
      [&link](const BlockBuffer& block) { return VerifyBlock(block, link); },
  };
  SRecordReader reader = FirmwareReader();
  return AssembleBlocks(reader, unitCommands);
}
