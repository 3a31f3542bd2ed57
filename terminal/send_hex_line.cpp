/*
 * Prompts for one line, parses it into the caller's value list and hands that list to
 * SendValueList. The list outlives the call, which is what lets an empty line repeat the previous
 * values.
 */
#include "terminal/send_hex_line.h"

#include <string>

#include "console/console_output.h"
#include "console/prompts.h"

namespace qbxflash {

namespace {

const char kRefusedText[] = "Nothing sent: a value is one or two hex digits, one space between values.";

bool Refused(const ParsedHexLine& parsed, BadLinePolicy policy) {
  if (policy != BadLinePolicy::Refuse) return false;
  return parsed.result == ParseResult::Malformed || parsed.badCharacter;
}

}  // namespace

SendOutcome SendHexLine(const UnitLink& link, ValueList& list, BadLinePolicy policy) {
  EndLine();
  const std::string typed = InlinePrompt("Send: ");
  Print(" --> ");
  EndLine();
  // An empty line sends the values of the most recent parse again.
  if (!typed.empty()) {
    const ParsedHexLine parsed = ParseHexLine(typed, LineOrigin::Typed);
    // Checked before KeepParsedValues, so a refused line leaves the old values for the next empty
    // line.
    if (Refused(parsed, policy)) {
      for (const std::string& report : parsed.reports) PrintLine(report);
      PrintLine(kRefusedText);
      return SendOutcome::Success;
    }
    KeepParsedValues(list, parsed);
    if (parsed.result == ParseResult::Malformed) return SendOutcome::Malformed;
    // Ends before SendValueList, yet as Success, unlike a malformed line.
    if (parsed.result == ParseResult::TooLong) return SendOutcome::Success;
  }
  return SendValueList(link, list, true) ? SendOutcome::Success : SendOutcome::SendFailure;
}

}  // namespace qbxflash
