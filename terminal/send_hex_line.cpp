#include "terminal/send_hex_line.h"

#include <string>

#include "app/run_control.h"
#include "console/console_output.h"
#include "console/prompts.h"
#include "terminal/hex_line.h"

SendOutcome SendHexLine() {
  EndLine();
  const std::string typed = InlinePrompt("Send: ");
  Print(" --> ");
  EndLine();
  // An empty line sends the values of the most recent parse again.
  if (!typed.empty()) {
    ParseResult result = ParseHexLine(typed, LineOrigin::Typed);
    if (result == ParseResult::Malformed) ClosePortAndTerminate();
    if (result == ParseResult::TooLong) return SendOutcome::Success;
  }
  return SendValueList(true) ? SendOutcome::Success : SendOutcome::SendFailure;
}
