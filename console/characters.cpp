/*
 * Converts characters by fixed ASCII ranges, so the locale has no effect.
 */
#include "console/characters.h"

// 'B' gives 11, but 'b' gives -1 unless upper-cased first.
int HexDigitValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int UpperCaseChar(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return text;
}
