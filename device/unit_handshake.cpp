#include "device/unit_handshake.h"

#include <string>

#include "app/run_control.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "device/expect_reply.h"
#include "link/serial_link.h"

namespace {

constexpr int kResetAnswerProgramMode = 0x12;
constexpr int kResetAnswerAlreadyInMode = 0x2E;

void SendCommand(int first, int second) {
  SendUnitByte(first);
  SendUnitByte(second);
}

// The unit's closing message of each answer: 92 04 and one byte never looked at.
void ReadClosingMessage() {
  ExpectReply(0x92, "Error #03 -- ", false);
  ExpectReply(0x04, "Error #04 -- ", false);
  ReceiveByte();
}

// The reset answer's second byte decides whether program mode is still to
// be asked for.
bool ResetAnswerWantsProgramMode() {
  const int answer = ReceiveByte();
  if (answer == kResetAnswerProgramMode) return true;
  if (answer == kResetAnswerAlreadyInMode) return false;
  PrintLine("Error #02 -- " + FormatHex(static_cast<uint32_t>(answer)));
  WaitContinueOrQuit();
  return true;
}

}  // namespace

void PrepareUnit() {
  PrintLine("Flushing serial buffers, please wait.");
  TickDelay(20);
  FlushPort();
  PrintLine("Resetting the QBX-305.");
  SendCommand(0xF1, 0xA5);
  TickDelay(8);
  ExpectReply(0x91, "Error #01 -- ", false);
  if (ResetAnswerWantsProgramMode()) {
    ReadClosingMessage();
    SendCommand(0xE1, 0x96);
    TickDelay(2);
    ExpectReply(0x91, "Error #05 -- ", false);
    ExpectReply(0x2E, "Error #06 -- ", false);
  }
  ReadClosingMessage();
}
