/*
 * Rewrites bytes for display, keeping printable ones and turning others into \x and two digits: A
 * and a newline become A\x0A.
 */
#include "base/visible_text.h"

#include <cstdint>

#include "base/hex_text.h"

namespace qbxflash {

bool IsPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

void AppendVisibleByte(std::string& text, char c) {
  // Where char is signed, 0xE9 would otherwise be negative.
  const unsigned char u = static_cast<unsigned char>(c);
  if (IsPrintableAscii(u)) {
    text += c;
    return;
  }
  text += "\\x";
  AppendHexByte(text, static_cast<uint8_t>(u));
}

std::string VisibleText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) AppendVisibleByte(shown, c);
  return shown;
}

}  // namespace qbxflash
