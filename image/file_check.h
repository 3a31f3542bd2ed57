#pragma once
// The check of a firmware file on disk, read through its descriptor.
#include <string>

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
// The same for a file of either format the station commands take: an
// S-record file as above, an Intel HEX file (':' as its first character)
// for what write sends of it alone.
bool CheckFirmwareFile(const std::string& name, int fd, CheckReport* report, std::string* error,
                       CheckPace pace = nullptr);

}  // namespace qbxflash
