/*
 * Leads the operator through the steps that must come before programming, asking and opening in
 * turn, with run.settings filled as the answers arrive. The port is opened as soon as its number
 * and rate are known, and the firmware file after it, so a port that fails ends the program before
 * a file name is asked for. Bad menu answers are asked again. A port or file that does not open,
 * or a quit at a pause, goes to an ending that does not return, so no step has to test the one
 * before it.
 */
#include <string>

#include "app/file_steps.h"

#include "app/run_control.h"
#include "base/characters.h"
#include "base/diagnostics.h"
#include "console/console_output.h"
#include "console/key_traps.h"
#include "console/prompts.h"
#include "image/firmware_file.h"
#include "image/firmware_name.h"
#include "link/port_tables.h"
#include "link/serial_link.h"

namespace qbxflash {

namespace {

const char* const kBanner[] = {
    "",
    "This will program the FLASH on the QBX-305 interface unit.",
    " It will ...",
    "     Reset the QBX-305.",
    "     Put the QBX-305 into program mode.",
    "     Read and format the S19 records to 256 byte blocks.",
    "     Send the blocks to the QBX-305 for programming into the FLASH.",
    "     Verify the FLASH memory.",
    "",
    "Press <F1> to emergency abort this application.",
    "",
    "",
    "Please follow the instructions.",
    "",
    "***--->  Turn OFF the QBX-305 unit.",
};

// A 0 from the prompt becomes 2 before the range check, so it selects COM2. A number outside 1 to
// kPortChoices, such as -1, brings the whole menu back.
int16_t AskPortChoice() {
  for (;;) {
    PrintLine();
    PrintLine("Communications setup.");
    PrintLine("Valid com ports are 1, 2, 3, and 4.");
    int16_t choice = NumericPrompt("Enter the com port number [default 2]:");
    if (choice == 0) choice = 2;
    if (choice >= 1 && choice <= kPortChoices) return choice;
    PrintLine("Invalid port selection.");
  }
}

int16_t AskBaudChoice() {
  for (;;) {
    PrintLine("Baud rates available:");
    for (int row = 1; row <= kBaudChoices; ++row) {
      PrintLine("  <" + std::to_string(row) + "> = " + BaudTableEntry(row).baudText);
    }
    int16_t choice = NumericPrompt("  Baud rate selection: [default 2]");
    if (choice == 0) choice = 2;
    if (choice >= 1 && choice <= kBaudChoices) return choice;
    PrintLine("Invalid rate selection.");
  }
}

// The extension is added here, so "305v12" becomes "305v12.S19" and an empty answer "main305.S19".
std::string AskFirmwareName() {
  PrintLine();
  std::string name = TextPrompt("Enter the name of the Firmware file (similar to 305v12):");
  if (name.empty()) name = "main305";
  return name + ".S19";
}

void ContinueOrAbort(RunState& run) {
  if (WaitContinueOrQuit() == ContinueOrQuit::Quit) AbortProgram(run);
}

void OpenSerialPort(RunState& run) {
  OperatorSettings& settings = run.settings;
  settings.portName = PortTableEntry(settings.portChoice).portName;
  settings.baudText = BaudTableEntry(settings.baudChoice).baudText;
  if (OpenPort(run.serial, settings.comPorts, settings.portChoice, settings.baudChoice) != 0)
    EndWithoutPort();
  PrintLine("Serial port opened.");
}

// The console names the file as the operator's answer made it, also when
// the file on disk has its name in another case.
// Diagnostics on standard error follow what the screen already shows.
void OpenFirmware(RunState& run) {
  FlushConsoleOutput();
  std::string path, reason;
  // A failed search is told but does not end the start-up: the open below is still tried, and its
  // failure is the fatal one.
  if (!FindFirmwareFile(run.settings.firmwareName, &path, &reason)) {
    Diagnose(reason);
  }
  if (!OpenFirmwareFile(run.firmware, path, &reason)) FatalError(run, reason);
  PrintLine("Firmware file " + run.settings.firmwareName + " is open.");
  FlushConsoleOutput();
  ReportFirmwareCheck(path, run.firmware.fd);
}

}  // namespace

void RunStartUp(RunState& run) {
  EnableTrap(run.traps, TrapKey::F1, true);
  // Bound before it is enabled, so that F10 is not live without its handler.
  BindTrap(run.traps, TrapKey::F10, StopTerminal, &run.terminal);
  EnableTrap(run.traps, TrapKey::F10, true);
  ClearScreen();
  for (const char* line : kBanner) PrintLine(line);
  ContinueOrAbort(run);
  OperatorSettings& settings = run.settings;
  settings.portChoice = AskPortChoice();
  settings.baudChoice = AskBaudChoice();
  OpenSerialPort(run);
  // Must follow OpenSerialPort, which fills both texts from the tables; before it they are still
  // empty.
  run.terminal.portName = settings.portName;
  run.terminal.baudText = settings.baudText;
  settings.firmwareName = UpperCase(AskFirmwareName());
  OpenFirmware(run);
  PrintLine();
  PrintLine("***--->  Turn ON the QBX-305 unit.");
  ContinueOrAbort(run);
}

}  // namespace qbxflash
