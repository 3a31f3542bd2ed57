#include "device/block_commands.h"

#include <array>
#include <string>

#include "base/hex_text.h"
#include "console/characters.h"
#include "console/console_input.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "device/expect_reply.h"
#include "terminal/hex_terminal.h"

namespace {

constexpr uint8_t kCommandHeader = 0x57;
constexpr uint8_t kReplyHeader = 0x61;
constexpr uint8_t kProgramCommand = 0x3A;
constexpr uint8_t kVerifyCommand = 0x37;

// Through the link's block operations where it has them.
void SendAll(const UnitLink& link, const uint8_t* values, int count) {
  if (link.sendUnitBytes) {
    link.sendUnitBytes(values, count);
    return;
  }
  for (int i = 0; i < count; ++i) link.sendUnitByte(values[i]);
}

void ReceiveAll(const UnitLink& link, uint8_t* out, int count) {
  if (link.receiveBytes) {
    link.receiveBytes(out, count);
    return;
  }
  for (int i = 0; i < count; ++i) out[i] = link.receiveByte();
}

// Header, command, A3 A2 A1 A0 and the block length 256 (01 00), with no
// pause between the bytes.
void SendBlockCommand(const UnitLink& link, uint8_t command, uint32_t startAddress) {
  const uint8_t bytes[] = {kCommandHeader,
                           command,
                           static_cast<uint8_t>(startAddress >> 24),
                           static_cast<uint8_t>(startAddress >> 16),
                           static_cast<uint8_t>(startAddress >> 8),
                           static_cast<uint8_t>(startAddress),
                           0x01,
                           0x00};
  SendAll(link, bytes, static_cast<int>(sizeof bytes));
}

}  // namespace

BlockOutcome ProgramBlock(const BlockBuffer& block, const UnitLink& link) {
  bool success = true;
  SendBlockCommand(link, kProgramCommand, block.startAddress);
  PrintLine("**-----**");
  Print("Program block " + FormatHex(block.startAddress) + " ");
  SendAll(link, block.bytes.data(), kBlockSize);
  if (!ExpectReply(link, kReplyHeader, "Error #07 -- ", false)) success = false;
  if (!ExpectReply(link, kProgramCommand, "Error #08 -- ", true)) success = false;
  if (success) {
    PrintLine("- success.");
    return BlockOutcome::Done;
  }
  EndLine();
  PrintLine("Errors encountered during Program Block command.");
  return BlockFailurePrompt(link);
}

BlockOutcome VerifyBlock(const BlockBuffer& block, const UnitLink& link) {
  Print("Verify block       ");
  bool success = true;
  int mismatches = 0;
  SendBlockCommand(link, kVerifyCommand, block.startAddress);
  if (!ExpectReply(link, kReplyHeader, "Error #09 -- ", true)) success = false;
  if (!ExpectReply(link, kVerifyCommand, "Error #10 -- ", true)) success = false;
  if (!success) {
    EndLine();
    PrintLine("Errors encountered during Verify Block command.");
    return BlockFailurePrompt(link);
  }
  std::array<uint8_t, kBlockSize> readBack;
  ReceiveAll(link, readBack.data(), kBlockSize);
  for (int i = 0; i < kBlockSize; ++i) {
    if (readBack[static_cast<size_t>(i)] != block.bytes[static_cast<size_t>(i)]) ++mismatches;
  }
  if (mismatches == 0) {
    PrintLine("- success.");
    return BlockOutcome::Done;
  }
  EndLine();
  PrintLine("Error(s) encountered during verification: " + FormatNumber(mismatches));
  return BlockFailurePrompt(link);
}

BlockOutcome BlockFailurePrompt(const UnitLink& link) {
  for (;;) {
    PrintLine("Press <C> to continue.");
    PrintLine("Press <T> to abort to the terminal.");
    PrintLine("Press <Q> to abort this program.");
    for (bool again = false; !again;) {
      const Key key = WaitKey();
      if (key.kind != KeyKind::Char) continue;
      const int choice = UpperCaseChar(key.code);
      if (choice == 'C') return BlockOutcome::Done;
      if (choice == 'Q') return BlockOutcome::Quit;
      if (choice == 'T') {
        if (RunHexTerminal(link) == TerminalOutcome::MalformedLine) return BlockOutcome::MalformedLine;
        again = true;
      }
    }
  }
}
