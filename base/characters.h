#pragma once
// Upper-casing as every part of qbxflash does it (file names, prompt keys,
// hex lines): a to z and nothing else, whatever the locale.
#include <string>

namespace qbxflash {

// Turns a to z into A to Z and nothing else.
std::string UpperCase(std::string text);
int UpperCaseChar(int c);

}  // namespace qbxflash
