#pragma once
// The files a command word writes or reads besides the unit's port, looked
// at before the port is opened: whatever can be known to go wrong with
// them then ends the command before any time is spent on the unit.
#include <string>

#include "app/station_command_line.h"
#include "station/report_file.h"

namespace qbxflash {

struct CommandFiles {
  ReportPlace report;  // --report's, made ready: its target is "" when none is written
};

// kExitDone, or kExitUsage told on standard error: two of FILE, OUT, the
// report and the log are one file (nothing is written then, no report
// either), the report cannot be written, or read's OUT cannot be. An
// earlier report is removed here, so a command that fails later leaves no
// report that is not its own.
int PrepareCommandFiles(const StationCommandLine& line, CommandFiles* files);

}  // namespace qbxflash
