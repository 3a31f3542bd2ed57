#include "device/unit_handshake.h"

#include <string>

#include "base/hex_text.h"
#include "console/console_output.h"
#include "console/number_format.h"
#include "console/prompts.h"
#include "device/expect_reply.h"

namespace {

constexpr uint8_t kResetAnswerProgramMode = 0x12;
constexpr uint8_t kResetAnswerAlreadyInMode = 0x2E;

void SendCommand(const UnitLink& link, uint8_t first, uint8_t second) {
  link.sendUnitByte(first);
  link.sendUnitByte(second);
}

// The unit's closing message of each answer: 92 04 and one byte never looked at.
void ReadClosingMessage(const UnitLink& link) {
  ExpectReply(link, 0x92, "Error #03 -- ", false);
  ExpectReply(link, 0x04, "Error #04 -- ", false);
  link.receiveByte();
}

enum class ResetAnswer { WantsProgramMode, InProgramMode, Quit };

// The reset answer's second byte decides whether program mode is still to
// be asked for; any other value asks the operator first.
ResetAnswer ReadResetAnswer(const UnitLink& link) {
  const uint8_t answer = link.receiveByte();
  if (answer == kResetAnswerProgramMode) return ResetAnswer::WantsProgramMode;
  if (answer == kResetAnswerAlreadyInMode) return ResetAnswer::InProgramMode;
  PrintLine("Error #02 -- " + FormatHex(answer));
  if (WaitContinueOrQuit() == ContinueOrQuit::Quit) return ResetAnswer::Quit;
  return ResetAnswer::WantsProgramMode;
}

}  // namespace

PrepareOutcome PrepareUnit(const UnitLink& link) {
  PrintLine("Flushing serial buffers, please wait.");
  link.tickDelay(kFlushPauseTicks);
  if (link.flush() != 0) return PrepareOutcome::FlushFailed;
  PrintLine("Resetting the QBX-305.");
  SendCommand(link, 0xF1, 0xA5);
  link.tickDelay(kResetPauseTicks);
  ExpectReply(link, 0x91, "Error #01 -- ", false);
  const ResetAnswer answer = ReadResetAnswer(link);
  if (answer == ResetAnswer::Quit) return PrepareOutcome::Quit;
  if (answer == ResetAnswer::WantsProgramMode) {
    ReadClosingMessage(link);
    SendCommand(link, 0xE1, 0x96);
    link.tickDelay(kModePauseTicks);
    ExpectReply(link, 0x91, "Error #05 -- ", false);
    ExpectReply(link, 0x2E, "Error #06 -- ", false);
  }
  ReadClosingMessage(link);
  return PrepareOutcome::Ready;
}
