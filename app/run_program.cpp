// Where the program decides: every stage reports how it went, and this is
// where that becomes one of the endings.
#include "app/run_control.h"
#include "console/key_traps.h"
#include "device/unit_handshake.h"
#include "image/programming_run.h"
#include "link/unit_link.h"

namespace {

[[noreturn]] void RunStages() {
  RunStartUp();
  const UnitLink link = SerialUnitLink(operatorSettings.portName.c_str(), operatorSettings.baudText.c_str());
  if (PrepareUnit(link) != PrepareOutcome::Ready) AbortProgram();
  EndProgrammingRun(ProgrammingRun(link));
}

}  // namespace

void RunProgram() {
  try {
    RunStages();
  } catch (const RunAbandoned&) {
    AbortProgram();
  }
}
