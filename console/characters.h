#pragma once
// What the console makes of single characters: upper-casing (file names,
// prompt keys, hex lines).
#include <string>

// Turns a to z into A to Z and nothing else.
std::string UpperCase(std::string text);
int UpperCaseChar(int c);
