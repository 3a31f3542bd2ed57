// Where the program decides: every stage reports how it went, and this is
// where that becomes one of the endings.
#include "app/run_control.h"
#include "console/key_traps.h"
#include "device/unit_handshake.h"
#include "image/programming_run.h"
#include "link/unit_link.h"

namespace {

[[noreturn]] void EndRun(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Terminate:
      TerminateProgram();
    case RunOutcome::Abort:
      AbortProgram();
    case RunOutcome::ClosePortAndTerminate:
      ClosePortAndTerminate();
  }
  AbortProgram();
}

[[noreturn]] void RunStages() {
  RunStartUp();
  const UnitLink link = SerialUnitLink(operatorSettings.portChoice, operatorSettings.baudChoice);
  if (PrepareUnit(link) != PrepareOutcome::Ready) AbortProgram();
  EndRun(ProgrammingRun(link));
}

}  // namespace

void RunProgram() {
  try {
    RunStages();
  } catch (const RunAbandoned&) {
    AbortProgram();
  }
}
