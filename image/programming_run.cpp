#include "image/programming_run.h"

#include "app/run_control.h"
#include "device/block_commands.h"
#include "image/block_assembly.h"

void ProgrammingRun() {
  const BlockOperations unitCommands{ProgramBlock, VerifyBlock};
  if (AssembleBlocks(unitCommands) == RunOutcome::Abort) AbortProgram();
  TerminateProgram();
}
