#pragma once
// What the console makes of single characters: upper-casing (file names,
// prompt keys, hex lines) and hexadecimal digits.
#include <string>

// The value of an upper-case hexadecimal digit, -1 for any other character.
int HexDigitValue(int c);
// Turns a to z into A to Z and nothing else.
std::string UpperCase(std::string text);
int UpperCaseChar(int c);
