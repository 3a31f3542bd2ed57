/*
 * Writes numbers and bytes as hex digits, four bits at a time through one table.
 */
#include "base/hex_text.h"

namespace qbxflash {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

std::string FormatHex(uint64_t value) {
  char text[17];
  int at = static_cast<int>(sizeof text);
  // Fills from the end: 0x1A puts A at text[16], then 1 at text[15]. Testing last gives zero its
  // one digit.
  do {
    text[--at] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return std::string(text + at, sizeof text - static_cast<size_t>(at));
}

std::string FormatHexByte(uint8_t value) {
  std::string text;
  AppendHexByte(text, value);
  return text;
}

void AppendHexByte(std::string& text, uint8_t value) {
  text += kDigits[value >> 4];
  text += kDigits[value & 0xF];
}

}  // namespace qbxflash
