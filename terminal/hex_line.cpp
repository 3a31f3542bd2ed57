#include "terminal/hex_line.h"

#include "base/characters.h"
#include "base/hex_text.h"
#include "console/console_output.h"

namespace qbxflash {

namespace {

const char kTooLongText[] = "Line too long: at most 20 values.";

// The character at 0-based index i of the prepared line, or 0 past its end.
char At(const std::string& line, size_t i) { return i < line.size() ? line[i] : '\0'; }

// A typed line is on the screen already: one line says what became of it.
// A download line is shown after its report.
void ReportRefusedLine(ParsedHexLine& parsed, const std::string& prepared, LineOrigin origin,
                       const std::string& typedText, const std::string& fileText) {
  if (origin == LineOrigin::Typed) {
    parsed.reports.push_back(typedText);
    return;
  }
  parsed.reports.emplace_back();
  parsed.reports.push_back(fileText);
  parsed.reports.push_back("Input string = " + prepared);
}

// A character that is not a hex digit is reported and counts as 0.
uint8_t DigitValue(char c, std::vector<std::string>& reports) {
  const int value = HexDigitValue(static_cast<unsigned char>(c));
  if (value >= 0) return static_cast<uint8_t>(value);
  reports.push_back(std::string("Not a valid character:  ") + c);
  return 0;
}

}  // namespace

std::string PrepareHexLine(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  std::string prepared;
  if (first != std::string_view::npos) {
    prepared = UpperCase(std::string(text.substr(first, last - first + 1)));
  }
  prepared += ' ';
  return prepared;
}

ParsedHexLine ParseHexLine(std::string_view text, LineOrigin origin) {
  const std::string line = PrepareHexLine(text);
  ParsedHexLine parsed;
  size_t p = 0;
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
      ReportRefusedLine(parsed, line, origin, "Error on input string.", "Error on input string. Ignored.");
      parsed.result = ParseResult::Malformed;
      return parsed;
    }
    const size_t reported = parsed.reports.size();
    parsed.values[static_cast<size_t>(parsed.count++)] = HexTokenValue(high, low, parsed.reports);
    if (parsed.reports.size() != reported) parsed.badCharacter = true;
    if (p + 1 >= line.size()) return parsed;
    // Text remains but the list is full: sending only part of what the
    // operator wrote would put a different command on the wire.
    if (parsed.count == kValueListSize) {
      ReportRefusedLine(parsed, line, origin, std::string(kTooLongText) + " Nothing sent.",
                        std::string(kTooLongText) + " Ignored.");
      parsed.count = 0;
      parsed.result = ParseResult::TooLong;
      return parsed;
    }
  }
}

uint8_t HexTokenValue(char high, char low, std::vector<std::string>& reports) {
  const uint8_t value = static_cast<uint8_t>(16 * DigitValue(high, reports));
  return static_cast<uint8_t>(value + DigitValue(low, reports));
}

void KeepParsedValues(ValueList& list, const ParsedHexLine& parsed) {
  for (const std::string& report : parsed.reports) PrintLine(report);
  list.values = parsed.values;
  list.valueCount = parsed.count;
}

bool SendValueList(const UnitLink& link, const ValueList& list, bool stopOnFailure) {
  bool allSent = true;
  for (int i = 0; i < list.valueCount; ++i) {
    if (link.sendByte(link.context, list.values[static_cast<size_t>(i)]) != 0) {
      allSent = false;
      if (stopOnFailure) break;
    }
  }
  return allSent;
}

}  // namespace qbxflash
