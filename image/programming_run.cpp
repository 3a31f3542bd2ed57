#include "image/programming_run.h"

#include "device/block_commands.h"

RunOutcome ProgrammingRun() {
  const BlockOperations unitCommands{ProgramBlock, VerifyBlock};
  return AssembleBlocks(FirmwareReader(), unitCommands);
}
