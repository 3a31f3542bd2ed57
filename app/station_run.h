#pragma once
// qbxflash station: a line's station that serves unit after unit by itself.
#include "app/station_command_line.h"

namespace qbxflash {

// The exit status: 0 every unit done, 1 a unit failed, 2 a usage error or
// an unsound file, 130/143 units abandoned.
int RunStationWord(const StationCommandLine& line);

}  // namespace qbxflash
