// Runs the unit on the pty until told to stop: moves bytes between the master
// side and the unit's state machine, paces them like a real line, and fires
// unsolicited bytes on SIGUSR1, a line on standard input or a timer. Until
// --power-on-after has passed the unit is off and hears nothing. Lines on
// standard input also take the unit out of its slot and put a new one in.
#pragma once

#include "sim/options.h"
#include "sim/pty_port.h"
#include "sim/unit_slot.h"

namespace qbxsim {

// Returns when SIGINT/SIGTERM arrive or, with --once, when the client that
// opened the slave has closed it. The slot (and its unit's FLASH) is left for
// the caller. False when a unit taken out could not leave its FLASH file (told
// on standard error).
bool ServeSlot(const SimConfig& config, PtyPort& port, int signalFd, UnitSlot& slot);

}  // namespace qbxsim
