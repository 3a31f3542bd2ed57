#pragma once
// write, verify and read from the command line: the file, the port, the
// unit's command, what it comes to on standard output and in the report,
// and the exit status.
#include "app/station_command_line.h"

namespace qbxflash {

int RunUnitCommand(const StationCommandLine& line);

}  // namespace qbxflash
