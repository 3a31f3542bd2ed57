#pragma once
// Hex lines: text of one- or two-digit hex byte values separated by single
// spaces, turned into the value list that the terminal sends to the unit.
#include <array>
#include <string>
#include <string_view>

constexpr int kValueListSize = 20;

// Both kept for the whole run: an empty typed line sends them again.
extern std::array<int, kValueListSize> ValueList;
extern int valueCount;

enum class LineOrigin { Typed, File };

enum class ParseResult {
  Parsed,     // ValueList holds valueCount values, all to be sent
  Malformed,  // valueCount values before the bad token are still valid
  TooLong,    // more values than ValueList holds; valueCount is 0
};

// Upper case, leading and trailing spaces removed, one space appended.
std::string PrepareHexLine(std::string_view text);

// Refills ValueList from the start and sets valueCount. Reports a malformed
// or too long line as its origin requires; ending the program for a typed
// malformed line is the caller's part.
ParseResult ParseHexLine(std::string_view text, LineOrigin origin);

// One byte from its high and low digit; a character that is not an
// upper-case hex digit is reported and counts as 0.
int HexTokenValue(char high, char low);

// Sends ValueList up to valueCount. With stopOnFailure, stops at the first
// byte that could not be queued; returns false when any byte failed.
bool SendValueList(bool stopOnFailure);
