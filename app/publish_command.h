#pragma once
// qbxflash publish: the events that wait in the spool sent to the broker.
#include "app/station_command_line.h"

namespace qbxflash {

// 0 when the spool is empty at the end, 1 when events remain, 2 for a
// usage error, 4 when the broker could not be reached.
int RunPublishCommand(const StationCommandLine& line);

}  // namespace qbxflash
