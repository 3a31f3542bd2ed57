#include <cstdlib>

#include "app/run_control.h"
#include "console/console_feed.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/event_wait.h"
#include "console/key_traps.h"
#include "console/number_format.h"
#include "image/firmware_file.h"
#include "link/serial_link.h"
#include "terminal/download_file.h"

void WaitContinueOrQuit() {
  PrintLine("   --->  Press <C> to continue or <Q> to quit.");
  for (;;) {
    const Key key = WaitKey();
    if (key.kind != KeyKind::Char) continue;
    const int upper = UpperCaseChar(key.code);
    if (upper == 'C') return;
    if (upper == 'Q') AbortProgram();
  }
}

namespace {

// The firmware file, a download in progress and the port; the port's status.
uint16_t CloseWhatIsOpen() {
  CloseFirmwareFile();
  CloseDownloadFile();
  return ClosePort();
}

}  // namespace

void AbortProgram() {
  // Nothing may fire again while the program closes down.
  EnableTrap(TrapKey::F1, false);
  const uint16_t status = CloseWhatIsOpen();
  if (status != 0) PrintLine(KitErrorText(status, " cleaning up serial port"));
  PrintLine("Program aborted.");
  std::exit(0);
}

void TerminateProgram() {
  PrintLine("Closing the Input file.");
  CloseFirmwareFile();
  PrintLine("Closing the serial port.");
  ClosePortAndTerminate();
}

void ClosePortAndTerminate() {
  EnableTrap(TrapKey::F1, false);
  const uint16_t status = ClosePort();
  if (status != 0) PrintLine(KitErrorText(status, " cleaning up serial port."));
  PrintLine("Program terminated.");
  CloseFirmwareFile();
  std::exit(0);
}

void FatalError(const std::string& cause) {
  // Any key ends the program here, F1 too; an ending signal as well.
  EnableTrap(TrapKey::F1, false);
  EnableTrap(TrapKey::F10, false);
  EnableTrap(TrapKey::F2, false);
  PrintLine(cause);
  PrintLine("Hit any key to return to system");
  while (PollKey().kind == KeyKind::None && !AbortRequested()) WaitForActivity(-1);
  CloseWhatIsOpen();
  std::exit(1);
}

void EndProgrammingRun(RunOutcome outcome) {
  if (outcome == RunOutcome::Abort) AbortProgram();
  if (outcome == RunOutcome::PastEnd) FatalError(kInputPastEnd);
  TerminateProgram();
}
