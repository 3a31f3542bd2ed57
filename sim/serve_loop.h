// Runs the unit on the pty until told to stop: moves bytes between the master
// side and the unit's state machine, paces them like a real line, and fires
// unsolicited bytes on SIGUSR1, a line on standard input or a timer. Until
// --power-on-after has passed the unit is off and hears nothing.
#pragma once

#include "sim/options.h"
#include "sim/pty_port.h"
#include "sim/unit_state.h"

namespace qbxsim {

// Returns when SIGINT/SIGTERM arrive or, with --once, when the client that
// opened the slave has closed it. The unit (and its FLASH) is left for the caller.
void ServeUnit(const SimConfig& config, PtyPort& port, int signalFd, UnitState& unit);

}  // namespace qbxsim
