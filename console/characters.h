#pragma once
// What the console makes of single characters: upper-casing (file names,
// prompt keys, hex lines) and hexadecimal digits.
#include <array>
#include <cstdint>
#include <string>

namespace characters_detail {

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

}  // namespace characters_detail

// The value of an upper-case hexadecimal digit, -1 for any other character.
inline int HexDigitValue(int c) {
  if (c < 0 || c > 255) return -1;
  return characters_detail::kHexDigitTable[static_cast<size_t>(c)];
}
// Turns a to z into A to Z and nothing else.
std::string UpperCase(std::string text);
int UpperCaseChar(int c);
