#pragma once
// write, verify and read from the command line: the file, the port, the
// unit's command, what it comes to on standard output and in the report,
// and the exit status.
#include <cstdint>
#include <string>

#include "app/command_files.h"
#include "app/command_sinks.h"
#include "app/station_command_line.h"
#include "console/key_traps.h"
#include "image/firmware_image.h"
#include "station/report_file.h"
#include "station/station_events.h"
#include "station/unit_command.h"

namespace qbxflash {

// One unit, or several at once when write or verify names several ports.
int RunUnitCommand(const StationCommandLine& line);

// What one unit's command and several units' share.
StationFlow FlowOf(StationCommand command);
UnitCommandSettings SettingsOf(const StationOptions& options);
// The command's run id, new, and the station and the rest as the options
// give them.
PlantFields PlantFieldsOf(const StationOptions& options);
// The signals and F1; false when the console cannot be set up, told on
// standard error and in *reason.
bool StartUnitConsole(KeyTraps& traps, std::string* reason);
// What every command that serves units does before its firmware: the
// console, the files it writes made ready, and the broker's sink. kExitDone,
// or the status to end with, its reason in *reason.
int StartUnitCommand(const StationCommandLine& line, KeyTraps& traps, CommandFiles* files,
                     CommandSinks& sinks, EventOutlet& outlet, std::string* reason);
// A report begun now: the command, its file, the port ("" for several) and
// the rate.
StationReport StartedReport(StationFlow flow, const std::string& file, const std::string& port, long baud);
// FILE, read and checked in the format options ask for (or its first
// bytes tell), its blocks at most options.maxSize bytes (0: the default of
// prepare's --max-size); kExitDone, or kExitUsage told on standard error
// and in *reason (a file that cannot be read, is none of the formats, is
// not sound, is too large or does not fit in memory), or the ending
// signal's status when one stops the reading.
int LoadUnitImage(const std::string& file, const StationOptions& options, FirmwareImage* image,
                  std::string* reason);
// A port as the messages name it: "COM2 (/dev/ttyS1)", and a path that is
// its own device once: "/dev/ttyUSB0".
std::string PortAndDevice(const std::string& port, const std::string& device);
// For a port that did not open and was not asked for: where to find the
// right one.
std::string DefaultPortHint(const std::string& port);
// Why the port did not open, told on standard error: the port, the
// system's reason and, for the default port, DefaultPortHint.
std::string PortNotOpened(const StationOptions& options, const std::string& port, const std::string& device,
                          const std::string& reason);

}  // namespace qbxflash
