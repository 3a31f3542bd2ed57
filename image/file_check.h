#pragma once
// The check of a firmware file on disk, read through its descriptor.
#include <string>

#include "srecord/run_check.h"

namespace qbxflash {

// Called every few hundred characters the check reads, so a program that
// checks a file before it goes on keeps looking at its console meanwhile;
// it may end the check by throwing.
using CheckPace = void (*)();

// The file open at fd, from its start; the descriptor's position is left
// alone. False, with the system's reason, when the file cannot be read.
bool CheckSRecordFile(const std::string& name, int fd, CheckReport* report, std::string* error,
                      CheckPace pace = nullptr);

}  // namespace qbxflash
