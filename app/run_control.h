#pragma once
// The program's run: its settings, its stages and the endings. Only app/
// ends the program: the lower layers report what happened and return.
#include <cstdint>
#include <string>

#include "console/key_traps.h"
#include "dialogue/programming_run.h"
#include "image/file_source.h"
#include "link/port_tables.h"
#include "link/serial_link.h"
#include "terminal/hex_terminal.h"

namespace qbxflash {

struct OperatorSettings {
  int16_t portChoice = 0;
  int16_t baudChoice = 0;
  std::string portName;  // "COM2:"
  std::string baudText;  // "19200"
  std::string firmwareName;
  ComPortMap comPorts;  // --com N=DEVICE
};

// Everything the operator's run holds, from the start-up to its ending,
// which closes what of it is open.
struct RunState {
  KeyTraps traps;             // F1 and F10 for the whole run, F2 in the hex terminal
  OperatorSettings settings;  // set once at start-up, read-only afterwards
  SerialLink serial;          // the unit's port, open from start-up to the ending
  FileSource firmware;        // the firmware file, likewise
  HexTerminal terminal;       // kept across visits, as is its value list
};

// Start-up, unit preparation and the programming run, each outcome turned
// into the ending it calls for; F1 (RunAbandoned) from anywhere is caught
// here once and aborts. Never returns.
[[noreturn]] void RunProgram(RunState& run);

// Key traps, banner, unit off, port and rate, the port opened, the firmware
// file opened, unit on. Returns only when all of that went through.
void RunStartUp(RunState& run);

[[noreturn]] void AbortProgram(RunState& run);
[[noreturn]] void TerminateProgram(RunState& run);
[[noreturn]] void ClosePortAndTerminate(RunState& run);
// A fatal error of the file or console layer: the cause, "Hit any key to
// return to system", one key, the port released, exit status 1.
[[noreturn]] void FatalError(RunState& run, const std::string& cause);
// After a port that did not open, its error line already shown.
[[noreturn]] void EndWithoutPort();
// The ending the programming run's outcome calls for.
[[noreturn]] void EndProgrammingRun(RunState& run, RunOutcome outcome);

}  // namespace qbxflash
