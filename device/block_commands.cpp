#include "device/block_commands.h"

#include <string>

#include "app/run_control.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "device/expect_reply.h"
#include "link/serial_link.h"
#include "terminal/hex_terminal.h"

namespace {

constexpr int kCommandHeader = 0x57;
constexpr int kReplyHeader = 0x61;
constexpr int kProgramCommand = 0x3A;
constexpr int kVerifyCommand = 0x37;

// Header, command, A3 A2 A1 A0 and the block length 256 (01 00), with no
// pause between the bytes.
void SendBlockCommand(int command, uint32_t startAddress) {
  SendUnitByte(kCommandHeader);
  SendUnitByte(command);
  for (int shift = 24; shift >= 0; shift -= 8) SendUnitByte((startAddress >> shift) & 0xFF);
  SendUnitByte(0x01);
  SendUnitByte(0x00);
}

}  // namespace

void ProgramBlock(const BlockBuffer& block) {
  bool success = true;
  SendBlockCommand(kProgramCommand, block.startAddress);
  PrintLine("**-----**");
  Print("Program block " + FormatHex(block.startAddress) + " ");
  for (int16_t value : block.bytes) SendUnitByte(value);
  if (!ExpectReply(kReplyHeader, "Error #07 -- ", false)) success = false;
  if (!ExpectReply(kProgramCommand, "Error #08 -- ", true)) success = false;
  if (success) {
    PrintLine("- success.");
    return;
  }
  EndLine();
  PrintLine("Errors encountered during Program Block command.");
  BlockFailurePrompt();
}

void VerifyBlock(const BlockBuffer& block) {
  Print("Verify block       ");
  bool success = true;
  int16_t mismatches = 0;
  SendBlockCommand(kVerifyCommand, block.startAddress);
  if (!ExpectReply(kReplyHeader, "Error #09 -- ", true)) success = false;
  if (!ExpectReply(kVerifyCommand, "Error #10 -- ", true)) success = false;
  if (!success) {
    EndLine();
    PrintLine("Errors encountered during Verify Block command.");
    BlockFailurePrompt();
    return;
  }
  for (int16_t expected : block.bytes) {
    if (ReceiveByte() != expected) ++mismatches;
  }
  if (mismatches == 0) {
    PrintLine("- success.");
    return;
  }
  EndLine();
  PrintLine("Error(s) encountered during verification: " + FormatNumber(mismatches));
  BlockFailurePrompt();
}

void BlockFailurePrompt() {
  for (;;) {
    PrintLine("Press <C> to continue.");
    PrintLine("Press <T> to abort to the terminal.");
    PrintLine("Press <Q> to abort this program.");
    for (bool again = false; !again;) {
      Key key = WaitKey();
      if (key.kind != KeyKind::Char) continue;
      int choice = UpperCaseChar(key.code);
      if (choice == 'C') return;
      if (choice == 'Q') AbortProgram();
      if (choice == 'T') {
        RunHexTerminal();
        again = true;
      }
    }
  }
}
