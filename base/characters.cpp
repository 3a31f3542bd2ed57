/*
 * Upper-cases by ASCII range; going through unsigned char leaves bytes from 0x80 up unchanged.
 */
#include "base/characters.h"

namespace qbxflash {

int UpperCaseChar(int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace qbxflash
