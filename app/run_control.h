#pragma once
// The program's run: its settings, the run flag of the hex terminal, the
// continue/quit prompt and the endings.
#include <cstdint>
#include <string>

#include "image/block_assembly.h"

struct OperatorSettings {
  int16_t portChoice = 0;
  int16_t baudChoice = 0;
  std::string portName;  // "COM2:"
  std::string baudText;  // "19200"
  std::string firmwareName;
};

extern OperatorSettings operatorSettings;
extern bool keepRunning;

void RunStartUp();
void StopTerminal();
void WaitContinueOrQuit();
[[noreturn]] void AbortProgram();
[[noreturn]] void TerminateProgram();
[[noreturn]] void ClosePortAndTerminate();
// A fatal error of the file or console layer: the cause, "Hit any key to
// return to system", one key, the port released, exit status 1.
[[noreturn]] void FatalError(const std::string& cause);
// The ending the programming run's outcome calls for.
[[noreturn]] void EndProgrammingRun(RunOutcome outcome);
