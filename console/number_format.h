#pragma once
// The console's numeric formats, shared by every message of the program.
#include <cstdint>
#include <string>

namespace qbxflash {

// Sign position (blank or '-'), the decimal digits, one trailing blank: " 22 ".
std::string FormatNumber(long value);
// A serial kit failure as the console shows it: "Error #", the status in
// the numeric format, then the phrase naming the operation.
std::string KitErrorText(long status, const std::string& phrase);

}  // namespace qbxflash
