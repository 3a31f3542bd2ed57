#pragma once
// What a command word's --help and usage errors show: its usage lines, what
// it does, its options from the option table, its exit statuses.
#include <string>

#include "app/station_command_line.h"

namespace qbxflash {

// "usage: qbxflash write FILE [options]\n" and the lines after it.
std::string StationUsageLines(StationCommand command);

std::string StationHelpText(StationCommand command);

// "--port P, -p P": an option as the help and the manual name it.
std::string OptionHeading(const char* name, char letter, const char* value);

}  // namespace qbxflash
