#pragma once
// Which file a firmware name stands for. The names come from a DOS file
// system, which ignored case: when no file of exactly the name is in the
// current directory, the one file there whose name matches it ignoring case
// is taken.
#include <string>

namespace qbxflash {

// True with the file to open in path. False, with the name in path and
// why in reason, when there is no such file or several match.
bool FindFirmwareFile(const std::string& name, std::string* path, std::string* reason);

}  // namespace qbxflash
