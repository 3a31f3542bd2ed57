#pragma once
// The console's numeric formats, shared by every message of the program.
#include <cstdint>
#include <string>

// Sign position (blank or '-'), the decimal digits, one trailing blank: " 22 ".
std::string FormatNumber(long value);
// Upper-case hexadecimal without leading zeros: "1A", "0", "FFFFFF00".
std::string FormatHex(uint32_t value);
// Exactly two upper-case hexadecimal digits: "05".
std::string FormatHexByte(int value);
// A serial kit failure as the console shows it: "Error #", the status in
// the numeric format, then the phrase naming the operation.
std::string KitErrorText(long status, const std::string& phrase);
// The value of an upper-case hexadecimal digit, -1 for any other character.
int HexDigitValue(int c);
// Turns a to z into A to Z and nothing else.
std::string UpperCase(std::string text);
int UpperCaseChar(int c);
