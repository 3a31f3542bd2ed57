#pragma once
// The program's run: its settings, its stages and the endings. Only app/
// ends the program: the lower layers report what happened and return.
#include <cstdint>
#include <string>

#include "image/programming_run.h"

struct OperatorSettings {
  int16_t portChoice = 0;
  int16_t baudChoice = 0;
  std::string portName;  // "COM2:"
  std::string baudText;  // "19200"
  std::string firmwareName;
};

extern OperatorSettings operatorSettings;

// Start-up, unit preparation and the programming run, each outcome turned
// into the ending it calls for; F1 (RunAbandoned) from anywhere is caught
// here once and aborts. Never returns.
[[noreturn]] void RunProgram();

// Key traps, banner, unit off, port and rate, the port opened, the firmware
// file opened, unit on. Returns only when all of that went through.
void RunStartUp();

[[noreturn]] void AbortProgram();
[[noreturn]] void TerminateProgram();
[[noreturn]] void ClosePortAndTerminate();
// A fatal error of the file or console layer: the cause, "Hit any key to
// return to system", one key, the port released, exit status 1.
[[noreturn]] void FatalError(const std::string& cause);
// After a port that did not open, its error line already shown.
[[noreturn]] void EndWithoutPort();
// The ending the programming run's outcome calls for.
[[noreturn]] void EndProgrammingRun(RunOutcome outcome);
