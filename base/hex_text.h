#pragma once
// Hexadecimal digits and numbers as every part of qbxflash writes and reads
// them: upper case, the firmware file's digits and the console's numbers.
#include <array>
#include <cstdint>
#include <string>

namespace qbxflash {

namespace hex_text_detail {

// Every character of a firmware file passes a digit lookup: a table has no
// branch to mispredict on random data.
constexpr std::array<int8_t, 256> MakeHexDigitTable() {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    table[static_cast<size_t>(c)] = static_cast<int8_t>(value);
  }
  return table;
}

inline constexpr std::array<int8_t, 256> kHexDigitTable = MakeHexDigitTable();

}  // namespace hex_text_detail

// The value of an upper-case hexadecimal digit, -1 for any other character.
inline int HexDigitValue(int c) {
  if (c < 0 || c > 255) return -1;
  return hex_text_detail::kHexDigitTable[static_cast<size_t>(c)];
}

// Upper-case hexadecimal without leading zeros: "1A", "0", "FFFFFF00".
std::string FormatHex(uint64_t value);
// Exactly two upper-case hexadecimal digits: "05".
std::string FormatHexByte(uint8_t value);
// The same two digits appended to text, for writers of long hex lines.
void AppendHexByte(std::string& text, uint8_t value);

}  // namespace qbxflash
