#include "terminal/hex_line.h"

#include <string>

#include "console/console_output.h"
#include "console/number_format.h"
#include "link/serial_link.h"

std::array<int, kValueListSize> ValueList{};
int valueCount = 0;

namespace {

const char kTooLongText[] = "Line too long: at most 20 values.";

// The character at 0-based index i of the prepared line, or 0 past its end.
char At(const std::string& line, size_t i) { return i < line.size() ? line[i] : '\0'; }

// A typed line is on the screen already: one line says what became of it.
// A download line is shown after its report.
void ReportRefusedLine(const std::string& prepared, LineOrigin origin, const std::string& typedText,
                       const std::string& fileText) {
  if (origin == LineOrigin::Typed) {
    PrintLine(typedText);
    return;
  }
  PrintLine();
  PrintLine(fileText);
  PrintLine("Input string = " + prepared);
}

// A character that is not a hex digit is reported and counts as 0.
int DigitValue(char c) {
  const int value = HexDigitValue(static_cast<unsigned char>(c));
  if (value >= 0) return value;
  PrintLine(std::string("Not a valid character:  ") + c);
  return 0;
}

}  // namespace

std::string PrepareHexLine(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  std::string prepared;
  if (first != std::string_view::npos) {
    prepared = UpperCase(std::string(text.substr(first, last - first + 1)));
  }
  prepared += ' ';
  return prepared;
}

ParseResult ParseHexLine(std::string_view text, LineOrigin origin) {
  const std::string line = PrepareHexLine(text);
  size_t p = 0;
  int n = 0;
  ParseResult result = ParseResult::Parsed;
  // Only the space after a token decides its length; the token's own first
  // character is never tested, so a doubled space starts the next token.
  while (true) {
    char high = '0';
    char low = '\0';
    if (At(line, p + 1) == ' ') {
      low = line[p];
      p += 2;
    } else if (At(line, p + 2) == ' ') {
      high = line[p];
      low = line[p + 1];
      p += 3;
    } else {
      ReportRefusedLine(line, origin, "Error on input string.", "Error on input string. Ignored.");
      result = ParseResult::Malformed;
      break;
    }
    ValueList[n++] = HexTokenValue(high, low);
    if (p + 1 >= line.size()) break;
    // Text remains but the list is full: sending only part of what the
    // operator wrote would put a different command on the wire.
    if (n == kValueListSize) {
      ReportRefusedLine(line, origin, std::string(kTooLongText) + " Nothing sent.",
                        std::string(kTooLongText) + " Ignored.");
      valueCount = 0;
      return ParseResult::TooLong;
    }
  }
  valueCount = n;
  return result;
}

int HexTokenValue(char high, char low) {
  int value = 16 * DigitValue(high);
  return value + DigitValue(low);
}

bool SendValueList(bool stopOnFailure) {
  bool allSent = true;
  for (int i = 0; i < valueCount; ++i) {
    if (SendByte(ValueList[i]) != 0) {
      allSent = false;
      if (stopOnFailure) break;
    }
  }
  return allSent;
}
