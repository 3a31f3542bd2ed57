#pragma once
// write and verify on several units at once, each on its own port: the
// file read and checked once, each unit driven on a thread of its own with
// its own handshakes, retries and timeouts, as if it were alone.
#include "app/station_command_line.h"

namespace qbxflash {

int RunRackCommand(const StationCommandLine& line);

}  // namespace qbxflash
