/*
 * Converts between byte lists and hex text. Parsing takes one run of digits per byte, split at
 * blanks, tabs or commas, and one bad run rejects the whole text; empty text gives an empty list,
 * not a failure.
 */
#include "sim/hex_bytes.h"

#include "base/hex_text.h"

namespace qbxsim {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

}  // namespace

std::optional<Bytes> ParseHexBytes(std::string_view text) {
  Bytes bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    int value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && !IsSeparator(text[i]); ++i, ++digits) {
      const int digit = HexDigitValue(text[i]);
      // A third digit is refused, so "123" fails while "1,2f" gives 1 and 2 * 16 + 15 = 47.
      if (digit < 0 || digits == 2) return std::nullopt;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

std::string FormatHex(const std::uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0) text += ' ';
    qbxflash::AppendHexByte(text, data[i]);
  }
  return text;
}

std::string FormatHex(const Bytes& bytes) { return FormatHex(bytes.data(), bytes.size()); }

}  // namespace qbxsim
