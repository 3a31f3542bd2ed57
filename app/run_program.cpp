// Where the program decides: every stage reports how it went, and this is
// where that becomes one of the endings.
#include "app/run_control.h"
#include "console/key_traps.h"
#include "dialogue/prepare_unit.h"
#include "dialogue/programming_run.h"
#include "link/serial_unit_link.h"

namespace qbxflash {

namespace {

[[noreturn]] void RunStages(RunState& run) {
  RunStartUp(run);
  const UnitLink link = SerialUnitLink(run.serial);
  if (PrepareUnit(link) != PrepareOutcome::Ready) AbortProgram(run);
  EndProgrammingRun(run, ProgrammingRun({link, run.terminal}, run.firmware));
}

}  // namespace

void RunProgram(RunState& run) {
  try {
    RunStages(run);
  } catch (const RunAbandoned&) {
    AbortProgram(run);
  }
}

}  // namespace qbxflash
