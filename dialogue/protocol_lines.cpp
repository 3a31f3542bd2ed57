#include "dialogue/protocol_lines.h"

#include <string>

#include "base/hex_text.h"
#include "console/console_output.h"
#include "device/block_commands.h"

namespace qbxflash {

namespace {

// "Error #01 -- " to "Error #10 -- ": the check's number, two digits.
std::string ErrorText(ReplyCheck check) {
  const int number = static_cast<int>(check);
  return std::string("Error #") + static_cast<char>('0' + number / 10) +
         static_cast<char>('0' + number % 10) + " -- ";
}

// The reply bytes after the first of a block command, and the verify
// reply's first, each come on a line of their own below the progress text.
bool LineBreakFirst(ReplyCheck check) {
  return check == ReplyCheck::ProgramCommand || check == ReplyCheck::VerifyHeader ||
         check == ReplyCheck::VerifyCommand;
}

void ShowEvent(void*, const ProtocolEvent& event) {
  switch (event.kind) {
    case ProtocolEventKind::CommandStarting:
      if (event.command == kVerifyCommand) Print("Verify block       ");
      return;
    case ProtocolEventKind::CommandSent:
      if (event.command != kProgramCommand) return;
      PrintLine("**-----**");
      Print("Program block " + FormatHex(event.address) + " ");
      return;
    case ProtocolEventKind::ReplyWrong:
      if (LineBreakFirst(event.check)) EndLine();
      PrintLine(ErrorText(event.check) + FormatHex(event.received));
      return;
  }
}

}  // namespace

ProtocolWatch ConsoleProtocolWatch() { return {nullptr, ShowEvent}; }

}  // namespace qbxflash
