#include "terminal/send_hex_line.h"

#include <string>

#include "console/console_output.h"
#include "console/prompts.h"

namespace qbxflash {

SendOutcome SendHexLine(const UnitLink& link, ValueList& list) {
  EndLine();
  const std::string typed = InlinePrompt("Send: ");
  Print(" --> ");
  EndLine();
  // An empty line sends the values of the most recent parse again.
  if (!typed.empty()) {
    const ParsedHexLine parsed = ParseHexLine(typed, LineOrigin::Typed);
    KeepParsedValues(list, parsed);
    if (parsed.result == ParseResult::Malformed) return SendOutcome::Malformed;
    if (parsed.result == ParseResult::TooLong) return SendOutcome::Success;
  }
  return SendValueList(link, list, true) ? SendOutcome::Success : SendOutcome::SendFailure;
}

}  // namespace qbxflash
