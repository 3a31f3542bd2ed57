#pragma once
// The console's numeric formats, shared by every message of the program.
#include <cstdint>
#include <string>

// Sign position (blank or '-'), the decimal digits, one trailing blank: " 22 ".
std::string FormatNumber(long value);
// Upper-case hexadecimal without leading zeros: "1A", "0", "FFFFFF00".
std::string FormatHex(uint32_t value);
// Exactly two upper-case hexadecimal digits: "05".
std::string FormatHexByte(uint8_t value);
// A serial kit failure as the console shows it: "Error #", the status in
// the numeric format, then the phrase naming the operation.
std::string KitErrorText(long status, const std::string& phrase);
