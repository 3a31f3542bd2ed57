#pragma once
// qbxflash terminal: the hex terminal on its own, on the port the command
// line names, with every byte both ways logged when --log asks for it.
#include <string>

#include "app/station_command_line.h"

namespace qbxflash {

// The exit status: 0 when F10 or Ctrl-] left the terminal, 1 after a
// malformed typed line, 2 when the log cannot be opened or written, 3 when
// the port cannot be opened or fails, 130 or 143 after Ctrl-C, F1 or
// SIGTERM (link/station_link.h AbandonedExitStatus).
int RunTerminalCommand(const StationCommandLine& line);

// The port as the header names it: a COM port as the dialogue names it
// ("COM2:", either case given), any other port as given.
std::string TerminalPortName(const std::string& port);

}  // namespace qbxflash
