#pragma once
// The check of a firmware file on disk, read through its descriptor.
#include <string>

#include "formats/format_table.h"
#include "formats/run_check.h"

namespace qbxflash {

// Called every few hundred characters the check reads, so a program that
// checks a file before it goes on keeps looking at its console meanwhile;
// it may end the check by throwing.
using CheckPace = void (*)();

// The file open at fd, from its start; the descriptor's position is left
// alone. False, with the system's reason, when the file cannot be read.
bool CheckSRecordFile(const std::string& name, int fd, CheckReport* report, std::string* error,
                      CheckPace pace = nullptr);
// The same for a file of any format the station commands take, asked for
// or told by its first bytes (formats/format_table.h): an S-record file as
// above, another for what write sends of it alone. False too when the file
// is none of the formats or --base does not suit it: error is then the
// whole complaint, naming the file, and *refused (when given) is set.
bool CheckFirmwareFile(const std::string& name, int fd, CheckReport* report, std::string* error,
                       CheckPace pace = nullptr, const FormatRequest& request = {}, bool* refused = nullptr);

}  // namespace qbxflash
