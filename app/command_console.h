#pragma once
// The console of a command word: the signal handlers, the run's key traps
// with F1 armed, and the operator's terminal raw when standard input is
// one, so that Ctrl-C, SIGTERM and F1 end the command at its next step
// boundary and the terminal comes back on every way out.
#include "console/key_traps.h"

namespace qbxflash {

// False, told on standard error, when the handlers cannot be set up. The
// terminal is only made raw once every way out can give it back; whether
// the console's keys are read is the command's to say (StartConsoleInput).
bool StartCommandConsole(KeyTraps& traps);

// Nothing may fire once the command closes down, and the console's traps
// must not outlive the run that holds them.
void StopCommandConsole(KeyTraps& traps);

}  // namespace qbxflash
