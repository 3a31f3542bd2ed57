#pragma once
// Hex lines: text of one- or two-digit hex byte values separated by single
// spaces, turned into the value list that the terminal sends to the unit.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/unit_link.h"

namespace qbxflash {

constexpr int kValueListSize = 20;

// The terminal's value list, kept for the whole run: an empty typed line
// sends it again. Each parse refills it through KeepParsedValues.
struct ValueList {
  std::array<uint8_t, kValueListSize> values{};
  int valueCount = 0;
};

enum class LineOrigin { Typed, File };

enum class ParseResult {
  Parsed,     // all values to be sent
  Malformed,  // the values before the bad token are still valid
  TooLong,    // more values than ValueList holds; none kept
};

struct ParsedHexLine {
  ParseResult result = ParseResult::Parsed;
  std::array<uint8_t, kValueListSize> values{};
  int count = 0;
  // A character that is not a hex digit was read as 0.
  bool badCharacter = false;
  // The console lines the parse reports, in order: bad characters, then a
  // refused line as its origin requires.
  std::vector<std::string> reports;
};

// Upper case, leading and trailing spaces removed, one space appended.
std::string PrepareHexLine(std::string_view text);

// Tokenizes the line; prints nothing. Ending the program for a typed
// malformed line is the caller's part.
ParsedHexLine ParseHexLine(std::string_view text, LineOrigin origin);

// One byte from its high and low digit; a character that is not an
// upper-case hex digit counts as 0 and adds a report line.
uint8_t HexTokenValue(char high, char low, std::vector<std::string>& reports);

// Prints the parse's reports and makes its values the terminal's value list.
void KeepParsedValues(ValueList& list, const ParsedHexLine& parsed);

// Sends the list's values. With stopOnFailure, stops at the first byte that
// could not be queued; returns false when any byte failed.
bool SendValueList(const UnitLink& link, const ValueList& list, bool stopOnFailure);

}  // namespace qbxflash
