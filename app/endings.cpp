/*
 * Ends the interactive run: closes the port and files where there are any, then leaves by
 * std::exit with 0, or with 1 after a fatal error. EndProgrammingRun turns a run's outcome into
 * one of these endings. std::exit does not unwind the stack, so a RunState held in a calling
 * function is not destroyed, and what must be closed is closed explicitly first.
 */
#include <cstdlib>

#include "app/run_control.h"
#include "console/console_feed.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/console_waits.h"
#include "console/key_traps.h"
#include "console/number_format.h"
#include "image/firmware_file.h"
#include "link/serial_link.h"
#include "terminal/download_file.h"

namespace qbxflash {

namespace {

// Nothing may fire while the program closes down.
void DisableTraps(KeyTraps& traps) {
  EnableTrap(traps, TrapKey::F1, false);
  EnableTrap(traps, TrapKey::F10, false);
  EnableTrap(traps, TrapKey::F2, false);
}

// The firmware file, a download in progress and the port; the port's status.
uint16_t CloseWhatIsOpen(RunState& run) {
  // The port goes last so that its status can be returned directly.
  CloseFirmwareFile(run.firmware);
  CloseDownloadFile(run.terminal.downloads);
  return ClosePort(run.serial);
}

}  // namespace

void AbortProgram(RunState& run) {
  DisableTraps(run.traps);
  const uint16_t status = CloseWhatIsOpen(run);
  if (status != 0) PrintLine(KitErrorText(status, " cleaning up serial port"));
  PrintLine("Program aborted.");
  std::exit(0);
}

// ClosePortAndTerminate closes the firmware file again, so CloseFirmwareFile has to accept one
// that is already closed.
void TerminateProgram(RunState& run) {
  PrintLine("Closing the Input file.");
  CloseFirmwareFile(run.firmware);
  PrintLine("Closing the serial port.");
  ClosePortAndTerminate(run);
}

void ClosePortAndTerminate(RunState& run) {
  EnableTrap(run.traps, TrapKey::F1, false);
  const uint16_t status = ClosePort(run.serial);
  if (status != 0) PrintLine(KitErrorText(status, " cleaning up serial port."));
  PrintLine("Program terminated.");
  CloseFirmwareFile(run.firmware);
  std::exit(0);
}

void FatalError(RunState& run, const std::string& cause) {
  // Any key ends the program here, F1 too; an ending signal as well.
  DisableTraps(run.traps);
  PrintLine(cause);
  // The port and files stay open until the wait ends. The loop polls before it blocks, so a key
  // already waiting ends it at once.
  PrintLine("Hit any key to return to system");
  while (PollKey().kind == KeyKind::None && !AbortRequested()) WaitForActivity(-1);
  CloseWhatIsOpen(run);
  std::exit(1);
}

void EndWithoutPort() { std::exit(0); }

// No case needs a break, since each function called ends in std::exit. An outcome without a case
// ends as an abort.
void EndProgrammingRun(RunState& run, RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Terminate: TerminateProgram(run);
    case RunOutcome::Abort: AbortProgram(run);
    case RunOutcome::PastEnd: FatalError(run, kInputPastEnd);
    case RunOutcome::ClosePortAndTerminate: ClosePortAndTerminate(run);
  }
  AbortProgram(run);
}

}  // namespace qbxflash
